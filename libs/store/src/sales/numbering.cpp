// Bill numbers: every till numbers from its own series per fiscal year, so two tills never reach
// for the same number, even offline. The series row is locked for the rest of the bill's
// transaction; a bill that fails leaves it where it stood.

#include <fmt/format.h>

#include <charconv>
#include <regex>

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "sales/bills.hpp"
#include "sales/record_statements.hpp"
#include "tarvenel/money/document_number.hpp"

namespace tarvenel::store::sales {
namespace {

using money::DocumentNumber;
using money::DocumentNumberError;

constexpr std::string_view TILL_SERIES = R"(
SELECT ds.next_sequence FROM document_series ds
  JOIN till t ON t.id = ds.till_id
  JOIN store s ON s.id = t.store_id
 WHERE s.code = $1 AND t.code = $2 AND ds.fiscal_year = $3 AND ($4::uuid IS NULL OR s.tenant_id = $4)
 LIMIT 1)";

// The highest sequence the series table admits; a series cannot move past it.
constexpr std::int64_t SERIES_CEILING = 1'000'000;

// The first character of `text` at `at` (well-formed UTF-8, as every body text is).
char32_t character_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t c = lead & (0x3F >> extra);
    for (int i = 1; i <= extra && at + i < text.size(); ++i) {
        c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    return c;
}

bool number_character(char c) {
    return c == '-' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::int32_t sent_sequence(const std::string& number) {
    if (number.empty()) throw ApiError::bad_request(DocumentNumberError::empty().what());
    if (number.size() > DocumentNumber::max_length) {
        throw ApiError::bad_request(DocumentNumberError::too_long(number.size(), DocumentNumber::max_length).what());
    }
    for (std::size_t i = 0; i < number.size(); ++i) {
        if (!number_character(number[i])) {
            throw ApiError::bad_request(DocumentNumberError::illegal_character(character_at(number, i)).what());
        }
    }
    const auto dash = number.rfind('-');
    const std::string_view digits =
        dash == std::string::npos ? std::string_view(number) : std::string_view(number).substr(dash + 1);
    std::int32_t sequence = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), sequence);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
        throw ApiError::bad_request(fmt::format("cannot read a sequence out of '{}'", number));
    }
    return sequence;
}

// A sent number of the shape the server composes names a till and a year; one naming another
// till would take a number that till composes later, and that till's bills would then fail on
// the tenant's unique number. The prefix is not compared: it may change at any moment, and an
// offline till may still send the old one.
void check_sent_number_owner(const std::string& number, std::string_view till_code, std::string_view fiscal_year) {
    static const std::regex COMPOSED("^[A-Za-z0-9]{1,3}([A-Za-z0-9]{2})-([A-Za-z0-9]{2})-[0-9]+$");
    std::smatch m;
    if (!std::regex_match(number, m, COMPOSED)) return;
    if (m[1].str() != till_code || m[2].str() != fiscal_year) {
        throw ApiError::bad_request(
            fmt::format("number {} does not belong to till {} in {}", number, till_code, fiscal_year));
    }
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

BillNumber assign_bill_number(std::int32_t next, std::string_view store_code, std::string_view till_code,
                              std::string_view fiscal_year, const std::optional<std::string>& number,
                              const InvoiceSettings& settings) {
    BillNumber out;
    if (number) {
        out.sequence = sent_sequence(*number);
        check_sent_number_owner(*number, till_code, fiscal_year);
        // The series table would refuse the raise; refused here, it keeps its place in the order
        // of the bill's errors while the raise itself goes with the document's insert.
        if (std::int64_t{out.sequence} + 1 > SERIES_CEILING) {
            throw ApiError::database(
                fmt::format("series of till {} in {} cannot move past {}", till_code, fiscal_year, out.sequence));
        }
        out.number = *number;
        return out;
    }
    const std::string prefix = settings.prefix ? *settings.prefix : upper(store_code);
    try {
        out.number = DocumentNumber::compose(prefix, till_code, fiscal_year, static_cast<std::uint32_t>(next),
                                             static_cast<unsigned>(settings.digits))
                         .str();
    } catch (const DocumentNumberError& e) {
        throw ApiError::bad_request(e.what());
    }
    out.sequence = next;
    return out;
}

TillSeriesReply load_till_series(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view store_code,
                                 std::string_view till_code, const SeriesQuery& query) {
    auto row = pool.query_opt(TILL_SERIES, {store_code, till_code, query.fiscal_year, tenant});
    return {query.fiscal_year, row ? row->get<std::int32_t>(0) : 1};
}

}  // namespace tarvenel::store::sales
