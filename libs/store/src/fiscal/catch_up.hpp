#pragma once
// Catching up a store's waiting documents: the documents the gateway accepted earlier are only
// polled, the others that can be built go out together in one request, and every verdict is
// awaited and recorded in turn.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.hpp"
#include "db/db.hpp"
#include "fiscal/claims.hpp"
#include "fiscal/records.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/mra/client.hpp"

namespace tarvenel::store::fiscal {

struct CatchUpQuery {
    std::optional<std::string> test_case;
};

constexpr auto json_record(const CatchUpQuery*) {
    return json::record("CatchUpQuery", json::optional("test_case", &CatchUpQuery::test_case));
}

// One catch-up reads at most this many waiting documents, oldest first, and stops once this many
// are bound for the gateway (polled or sent): a backlog goes out in slices a gateway accepts and
// a request can wait through, and the next catch-up takes the next slice.
inline constexpr std::int64_t CATCH_UP_READ_LIMIT = 1000;
inline constexpr std::size_t CATCH_UP_GATEWAY_LIMIT = 50;

struct CatchUpResult {
    std::int64_t pending = 0;  // the whole queue when the catch-up began
    std::int64_t fiscalised = 0;
    bool batched = true;
    std::vector<FiscalOutcome> documents;
};

constexpr auto json_record(const CatchUpResult*) {
    return json::record("CatchUpResult", json::required("pending", &CatchUpResult::pending),
                        json::required("fiscalised", &CatchUpResult::fiscalised),
                        json::required("batched", &CatchUpResult::batched),
                        json::required("documents", &CatchUpResult::documents));
}

// The certification label of a transmission: none for an absent or blank text, else TC1 to TC7
// in any letter case (kept upper-cased), never in production. bad_request otherwise.
std::optional<std::string> certification_label(const std::optional<std::string>& test_case,
                                               mra::FiscalEnvironment environment);

// A document that is only polled, under the gateway id stored for it.
struct PollEntry {
    std::string number;
    std::string kind;
    Uuid id;
    std::string gateway_ref;
    std::optional<DocumentClaim> claim;
};

// A document of the batch; its invoice sits at the same position of CatchUpWork::invoices.
struct BatchDocument {
    std::string number;
    Uuid id;
    std::string kind;
    std::optional<DocumentClaim> claim;
};

struct CatchUpWork {
    mra::GatewayClient client;
    mra::FiscalEnvironment environment = mra::FiscalEnvironment::development;
    db::Database& db;
    std::vector<PollEntry> polls;
    std::vector<BatchDocument> batch;
    std::vector<mra::EInvoice> invoices;
    std::vector<FiscalOutcome> outcomes;  // the documents that could not be loaded or built
    std::int64_t pending = 0;
};

// The polls, the one submission, the acceptances, then one verdict wait per document, each
// claim released once its document's outcome is recorded. Holds no database connection while it
// talks to the gateway.
CatchUpResult submit_batch_task(CatchUpWork work);

CatchUpResult catch_up_store(db::Database& db, const AppState& state, const std::optional<Uuid>& tenant,
                             std::string_view code, const CatchUpQuery& query);

}  // namespace tarvenel::store::fiscal
