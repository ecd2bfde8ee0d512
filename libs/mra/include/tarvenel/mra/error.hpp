#pragma once
// The gateway client's one error type, and the check of the store's environment against what
// the gateway really did.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "tarvenel/mra/types.hpp"

namespace tarvenel::mra {

struct FiscalError {
    struct Unreachable {
        std::string text;
    };
    struct Status {
        std::uint16_t status = 0;
        std::string body;  // already cut to 2000 characters
    };
    struct Unreadable {
        std::string text;  // the reader's text, "; body was ", the body cut to 500 characters
    };
    struct NoInvoiceId {};
    struct NotSettled {
        std::string gateway_id;
        std::optional<std::string> last_state;
        std::optional<std::string> last_error;
        std::uint64_t elapsed_ms = 0;
    };
    using Kind = std::variant<Unreachable, Status, Unreadable, NoInvoiceId, NotSettled>;

    Kind kind;

    FiscalError(Kind k) : kind(std::move(k)) {}
    template <class V>
    FiscalError(V v) requires std::is_constructible_v<Kind, V> : kind(std::move(v)) {}

    // Every failure of the HTTP layer becomes Unreachable with its text.
    static FiscalError from_http_error(std::string_view http_text);

    template <class V>
    bool is() const {
        return std::holds_alternative<V>(kind);
    }
    template <class V>
    const V& as() const {
        return std::get<V>(kind);
    }

    std::string message() const;
};

enum class MismatchKind : std::uint8_t { ProductionSimulated, TestFiscalised };

std::optional<MismatchKind> environment_mismatch(FiscalEnvironment environment, bool simulated);
void environment_mismatch_text(MismatchKind kind, std::string& out);
std::string environment_mismatch_text(MismatchKind kind);

}  // namespace tarvenel::mra
