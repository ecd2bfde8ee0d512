/*
 * Keeps the number formats of office documents and bills, and previews the number each would issue
 * next. Office numbers are counted from the documents already stored, while bill numbers come from
 * a stored series per till and fiscal year. The save functions check the typed values first, then
 * resolve the store, write, and answer with the resulting format. Raising a series is the one
 * change made under a row lock, because bills being recorded advance the same row.
 */
#include "setup/numbering.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::setup {
namespace {

// One office document type: its key, its default prefix, and a query that takes the store's id as
// $1 and answers the next number. The query reads the digits at the end of each number, so
// PO-QBN-000041 leads to 42; a store without documents starts at 1.
struct OfficeDocument {
    std::string_view type;
    std::string_view prefix;
    std::string_view next_sql;
};

// The numbers of each office document type, every one of the store's counted whatever prefix it
// carries, so that a changed prefix continues the count.
constexpr OfficeDocument OFFICE_DOCUMENTS[] = {
    {"purchase", "PO",
     "SELECT COALESCE(max(substring(number from '[0-9]+$')::bigint), 0) + 1 FROM purchase WHERE store_id = $1"},
    {"purchase_return", "PR",
     "SELECT COALESCE(max(substring(number from '[0-9]+$')::bigint), 0) + 1 FROM purchase_return WHERE store_id = $1"},
    {"expense", "EXP",
     "SELECT COALESCE(max(substring(number from '[0-9]+$')::bigint), 0) + 1 FROM ledger_entry WHERE store_id = $1 "
     "AND direction = 'expense'"},
    {"income", "INC",
     "SELECT COALESCE(max(substring(number from '[0-9]+$')::bigint), 0) + 1 FROM ledger_entry WHERE store_id = $1 "
     "AND direction = 'income'"},
};

const OfficeDocument* find_office_document(std::string_view type) {
    for (const auto& d : OFFICE_DOCUMENTS) {
        if (d.type == type) return &d;
    }
    return nullptr;
}

constexpr std::string_view FORMAT_ROW =
    "SELECT prefix, pad FROM numbering_format WHERE tenant_id = $1 AND document_type = $2";

constexpr std::string_view UPSERT_FORMAT = R"(
INSERT INTO numbering_format (tenant_id, document_type, prefix, pad) VALUES ($1, $2, $3, $4)
ON CONFLICT (tenant_id, document_type)
DO UPDATE SET prefix = EXCLUDED.prefix, pad = EXCLUDED.pad, updated_at = now())";

constexpr std::string_view TILL_BY_CODES = R"(
SELECT t.id, t.tenant_id, t.name FROM till t JOIN store s ON s.id = t.store_id
 WHERE s.code = $1 AND t.code = $2 AND ($3::uuid IS NULL OR s.tenant_id = $3))";

// The left join keeps a till that has no series yet, as one row with nulls. A till with several
// fiscal years gives a row for each, newest first.
constexpr std::string_view ACTIVE_TILL_SERIES = R"(
SELECT t.code, t.name, s.fiscal_year, s.next_sequence
  FROM till t LEFT JOIN document_series s ON s.till_id = t.id
 WHERE t.store_id = $1 AND t.active
 ORDER BY t.code, s.fiscal_year DESC NULLS LAST)";

// A typed prefix: trimmed, upper-cased by the full Unicode rules, then it must be 1 to `max`
// bytes of ASCII letters and digits. An empty result is given back for the caller to judge.
std::optional<std::string> normalise_prefix(std::string_view typed, std::size_t max) {
    // Upper-casing comes before the length check because it can lengthen the text: "ß" becomes
    // "SS", two bytes that then pass as letters.
    std::string prefix = unicode::to_upper(unicode::trim(typed));
    if (prefix.empty()) return prefix;
    const bool shaped = prefix.size() <= max && std::all_of(prefix.begin(), prefix.end(), [](char c) {
                            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                        });
    if (!shaped) return std::nullopt;
    return prefix;
}

// The year is taken from the instant as it stands, with no time zone applied: 2026 gives "26" and
// 2005 gives "05".
std::string two_digit_year(Instant at) {
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(at)};
    return fmt::format("{:02}", static_cast<int>(day.year()) % 100);
}

}  // namespace

// An unknown type falls back to DOC here, whereas next_document_number refuses it.
std::string_view default_prefix(std::string_view document_type) {
    const OfficeDocument* d = find_office_document(document_type);
    return d ? d->prefix : "DOC";
}

// The tenant's saved format wins over the default prefix and six digits. load_numbering applies
// the same fallback itself, as it also reports whether the format is custom, so the two must
// change together.
NumberFormat number_format_lookup(db::Executor& db, const Uuid& tenant_id, std::string_view document_type) {
    if (auto row = db.query_opt(FORMAT_ROW, {tenant_id, document_type})) {
        return {row->get<std::string>(0), row->get<int32_t>(1)};
    }
    return {std::string(default_prefix(document_type)), 6};
}

std::string format_office_number(std::string_view prefix, std::string_view store_code, int64_t sequence, int pad) {
    // The inner braces take the pad as the width: PO, QBN, 42 and 6 give PO-QBN-000042. A sequence
    // longer than the pad is written in full.
    return fmt::format("{}-{}-{:0{}}", prefix, store_code, sequence, pad);
}

std::string format_office_number(const NumberFormat& format, std::string_view store_code, int64_t sequence) {
    return format_office_number(format.prefix, store_code, sequence, format.pad);
}

// Works out the next number without reserving it: until a document is stored under it, another
// call answers the same one.
int64_t next_document_number(db::Executor& db, const Uuid& store_id, std::string_view document_type) {
    const OfficeDocument* d = find_office_document(document_type);
    if (!d) throw ApiError::not_found("document type", std::string(document_type));
    return db.query_one(d->next_sql, {store_id}).get<int64_t>(0);
}

std::string bill_number_preview(std::string_view prefix, std::string_view till_code, std::string_view fiscal_year,
                                int64_t sequence, int digits) {
    // QBN, 01, 26, 42 and 6 digits give QBN01-26-000042. A width outside 4 to 6 is pulled to the
    // nearer bound.
    return fmt::format("{}{}-{}-{:0{}}", prefix, till_code, fiscal_year, sequence, std::clamp(digits, 4, 6));
}

namespace numbering {

InvoiceFormat invoice_format(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code) {
    auto row = db.query_opt(
        "SELECT invoice_prefix, invoice_digits FROM store WHERE code = $1 AND ($2::uuid IS NULL OR tenant_id = $2)",
        {code, tenant});
    if (!row) throw ApiError::not_found("store", std::string(code));
    auto prefix = row->get<std::optional<std::string>>(0);
    // A store without a prefix of its own uses its code in upper case; the last member tells the
    // two cases apart.
    return {prefix ? *prefix : unicode::to_upper(code), row->get<int32_t>(1), prefix.has_value()};
}

}  // namespace numbering

InvoiceFormat store_invoice_format(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                   const SaveInvoiceFormat& body) {
    auto prefix = normalise_prefix(body.prefix, 3);
    // Just a malformed prefix is refused. An empty one passes and is stored as NULL below, which
    // returns the store to its code as prefix.
    if (!prefix) {
        throw ApiError::bad_request(
            "a bill prefix is one to three letters or digits — the rest of the sixteen characters is spent on the "
            "lane, the year and the sequence");
    }
    if (body.digits < 4 || body.digits > 6) {
        throw ApiError::bad_request(
            "the sequence is padded to between 4 and 6 digits: fewer runs out inside a year, more does not fit");
    }
    const StoreScope store = store_scope(pool, code, tenant);
    std::optional<std::string> stored;
    if (!prefix->empty()) stored = *prefix;
    pool.execute("UPDATE store SET invoice_prefix = $2, invoice_digits = $3 WHERE id = $1",
                 {store.store_id, stored, body.digits});
    // Read back so that the answer shows the store's code when the prefix was cleared.
    return numbering::invoice_format(pool, tenant, code);
}

DocumentFormat store_number_format(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                   std::string_view document_type, const SaveFormat& body) {
    if (!find_office_document(document_type)) throw ApiError::not_found("document type", std::string(document_type));
    auto prefix = normalise_prefix(body.prefix, 6);
    if (!prefix || prefix->empty())
        throw ApiError::bad_request("a prefix is one to six letters or digits, e.g. PO or INV");
    if (body.pad < 3 || body.pad > 8) throw ApiError::bad_request("the sequence is padded to between 3 and 8 digits");
    const StoreScope store = store_scope(pool, code, tenant);
    // The format is saved for the tenant and so applies to all its stores, while the next number
    // below is counted for this store alone.
    pool.execute(UPSERT_FORMAT, {store.tenant_id, document_type, *prefix, body.pad});
    const int64_t next = next_document_number(pool, store.store_id, document_type);
    return {
        std::string(document_type), *prefix, body.pad, true, next, format_office_number(*prefix, code, next, body.pad)};
}

TillSeries raise_series(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view store_code,
                        std::string_view till_code, const RaiseSeries& body) {
    const std::string& year = body.fiscal_year;
    if (year.size() != 2 || year[0] < '0' || year[0] > '9' || year[1] < '0' || year[1] > '9') {
        throw ApiError::bad_request("the fiscal year is two digits, e.g. 26");
    }
    if (body.next_sequence < 1 || body.next_sequence > 1'000'000) {
        throw ApiError::bad_request("the next number must be between 1 and 1000000");
    }
    auto till = pool.query_opt(TILL_BY_CODES, {store_code, till_code, tenant});
    if (!till) throw ApiError::not_found("till", fmt::format("{}{}", store_code, till_code));
    const Uuid till_id = till->get<Uuid>("id");

    auto tx = pool.begin();
    // Created before the lock so that even a new fiscal year has a row to lock; a bill being
    // recorded takes the same row lock, so the comparison below sees every number issued.
    tx.execute(
        "INSERT INTO document_series (tenant_id, till_id, fiscal_year, next_sequence) VALUES ($1, $2, $3, 1) "
        "ON CONFLICT (till_id, fiscal_year) DO NOTHING",
        {till->get<Uuid>("tenant_id"), till_id, year});
    const int32_t current =
        tx.query_one("SELECT next_sequence FROM document_series WHERE till_id = $1 AND fiscal_year = $2 FOR UPDATE",
                     {till_id, year})
            .get<int32_t>(0);
    // An equal number is accepted and changes nothing. A refusal leaves before the commit.
    if (body.next_sequence < current) {
        throw ApiError::bad_request(fmt::format(
            "till {}{} is already at {:06} for {}; a series only moves up — a lower number would be issued twice",
            store_code, till_code, current, year));
    }
    // The lock from the read above is still held, so no bill can take a number between the
    // comparison and this write. Raising 42 to 500 skips 42 to 499.
    tx.execute("UPDATE document_series SET next_sequence = $3 WHERE till_id = $1 AND fiscal_year = $2",
               {till_id, year, body.next_sequence});
    tx.commit();

    // Read after the commit, so the series is not kept locked for the sake of the preview.
    const InvoiceFormat format = numbering::invoice_format(pool, tenant, store_code);
    return {std::string(till_code), till->get<std::string>("name"), year, body.next_sequence,
            bill_number_preview(format.prefix, till_code, year, body.next_sequence, format.digits)};
}

// Gathers the settings by reading alone: no series is created for a till that lacks one.
NumberingSettings load_numbering(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code) {
    const StoreScope store = store_scope(pool, code, tenant);
    NumberingSettings out;
    out.store_code = std::string(code);
    out.invoice = numbering::invoice_format(pool, tenant, code);
    for (std::string_view type : OFFICE_DOCUMENT_TYPES) {
        DocumentFormat f;
        f.document_type = std::string(type);
        if (auto row = pool.query_opt(FORMAT_ROW, {store.tenant_id, type})) {
            f.prefix = row->get<std::string>(0);
            f.pad = row->get<int32_t>(1);
            f.custom = true;
        } else {
            f.prefix = std::string(default_prefix(type));
            f.pad = 6;
            f.custom = false;
        }
        f.next = next_document_number(pool, store.store_id, type);
        f.preview = format_office_number(f.prefix, code, f.next, f.pad);
        out.formats.push_back(std::move(f));
    }
    const std::string this_year = two_digit_year(now());
    for (const auto& row : pool.query(ACTIVE_TILL_SERIES, {store.store_id})) {
        TillSeries s;
        s.till_code = row.get<std::string>("code");
        s.till_name = row.get<std::string>("name");
        // A till without a series is shown as it would begin: this year, at number 1.
        s.fiscal_year = row.get<std::optional<std::string>>("fiscal_year").value_or(this_year);
        s.next_sequence = row.get<std::optional<int32_t>>("next_sequence").value_or(1);
        s.preview =
            bill_number_preview(out.invoice.prefix, s.till_code, s.fiscal_year, s.next_sequence, out.invoice.digits);
        out.series.push_back(std::move(s));
    }
    return out;
}

}  // namespace tarvenel::store::setup
