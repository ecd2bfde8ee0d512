// Recording a bill: one transaction that either stores every row of the bill or none. The
// statements are few and do not grow with the bill: the lines, their taxes and the tenders go in
// as JSON record sets, the items are found in one lookup, and the returned lines of a credit note
// are locked together. Locks are taken in one order by every bill: the till, its series, the
// returned lines (ascending, so two notes never deadlock), the customer, the store's device.

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "parties/credit.hpp"
#include "sales/bills.hpp"
#include "sales/record_statements.hpp"
#include "stock/movement_writer.hpp"

namespace tarvenel::store::sales {
namespace {

using statements::APPEND_OUTBOX;
using statements::FIND_TILL;
using statements::INSERT_DOCUMENT;
using statements::INSERT_ROWS;
using statements::LineRow;
using statements::LOCK_SERIES;
using statements::LOCK_TILL;
using statements::NewDocument;
using statements::TaxRow;
using statements::TenderRow;

constexpr std::string_view FIND_REVERSED = R"(
SELECT id, kind, customer_id FROM sale_document WHERE tenant_id = $1 AND number = $2)";

// The lock and the sum are two statements: a sum taken in the locking statement comes from the
// snapshot before the lock wait, and misses the return that held the lock.
constexpr std::string_view LOCK_RETURNED_LINES = R"(
SELECT line_no, qty_milli, description, item_id
  FROM sale_line WHERE document_id = $1 AND line_no = ANY($2::integer[])
 ORDER BY line_no FOR UPDATE)";

constexpr std::string_view RETURNED_SO_FAR = R"(
SELECT cl.reverses_line_no, sum(cl.qty_milli)::bigint
  FROM sale_line cl JOIN sale_document cd ON cd.id = cl.document_id
 WHERE cd.reverses_id = $1 AND cd.kind = 'credit_note' AND cl.reverses_line_no = ANY($2::integer[])
 GROUP BY cl.reverses_line_no)";

constexpr std::string_view SHIFT_FOREIGN_KEY = "sale_document_shift_id_fkey";
constexpr std::string_view CLIENT_REF_INDEX = "sale_document_client_ref";

struct Place {
    Uuid tenant_id;
    Uuid store_id;
    Uuid till_id;
    InvoiceSettings settings;
};

// The document of an earlier post of the bill, as every statement that looks for one names it.
RecordedBill repeat_of(const db::Row& row) {
    return {row.get<Uuid>("document_id"), row.get<std::string>("document_number"),
            row.get<std::optional<std::string>>("fiscal_state"), true};
}

bool is_kind(const BillSubmission& bill, DocumentKind kind) { return bill.kind == kind_text(kind); }

// A note takes back or corrects what a sale took; documents that took no money and moved no
// goods, and a credit note (which itself took back), have nothing to reverse.
void check_reversible(const BillSubmission& bill, std::string_view reversed_kind) {
    const bool note = is_kind(bill, DocumentKind::credit_note) || is_kind(bill, DocumentKind::debit_note);
    if (!note) return;
    const bool not_a_sale =
        reversed_kind == kind_text(DocumentKind::proforma) || reversed_kind == kind_text(DocumentKind::training);
    const bool note_of_note =
        is_kind(bill, DocumentKind::credit_note) && reversed_kind == kind_text(DocumentKind::credit_note);
    if (not_a_sale || note_of_note) {
        throw ApiError::bad_request(
            fmt::format("document {} is a {}; it cannot be reversed", *bill.reverses_number, reversed_kind));
    }
}

struct OriginalLine {
    std::int64_t qty_milli = 0;
    std::string description;
    Uuid item_id;
    Wide returned = 0;   // by earlier credit notes
    Wide requested = 0;  // by the lines of this note so far
};

// Every returned line is checked against what is left of it: locked, then summed afresh, and the
// lines of this note that name one original line are added together.
void check_returns(db::Transaction& tx, const BillSubmission& bill, const Uuid& reversed_id,
                   const std::map<std::string, Uuid>& items) {
    std::set<std::int64_t> named;
    for (const auto& line : bill.lines) {
        if (!line.reverses_line_no) {
            throw ApiError::bad_request("every credit note line must name the original line it reverses");
        }
        named.insert(*line.reverses_line_no);
    }
    const std::vector<std::int64_t> line_nos(named.begin(), named.end());
    std::map<std::int64_t, OriginalLine> originals;
    for (const auto& row : tx.query(LOCK_RETURNED_LINES, {reversed_id, line_nos})) {
        originals[row.get<std::int32_t>(0)] =
            OriginalLine{row.get<std::int64_t>(1), row.get<std::string>(2), row.get<Uuid>(3), 0, 0};
    }
    for (const auto& row : tx.query(RETURNED_SO_FAR, {reversed_id, line_nos})) {
        const auto original = originals.find(row.get<std::int32_t>(0));
        if (original != originals.end()) original->second.returned = row.get<std::int64_t>(1);
    }
    std::size_t n = 0;
    for (const auto& line : bill.lines) {
        ++n;
        const std::int32_t o = *line.reverses_line_no;
        const auto found = originals.find(o);
        if (found == originals.end()) {
            throw ApiError::not_found("original line", fmt::format("{}", o));
        }
        OriginalLine& original = found->second;
        const auto item = items.find(line.sku);
        if (item != items.end() && item->second != original.item_id) {
            throw ApiError::bad_request(
                fmt::format("line {}: {} is not the item of line {} of {}", n, line.sku, o, *bill.reverses_number));
        }
        original.requested += line.qty_milli;
        const Wide remaining = Wide{original.qty_milli} - original.returned;
        if (original.requested > remaining) {
            throw ApiError::unbalanced(fmt::format("line {} ({}): {} left to return, {} requested", o,
                                                   original.description, quantity_text(remaining),
                                                   quantity_text(original.requested)));
        }
        if (line.qty_milli <= 0)
            throw ApiError::bad_request(fmt::format("line {}: a return quantity must be positive", o));
    }
}

// The sale on account is held against the customer's limit after the lines are written and
// before the tenders are, so the balance read does not hold this bill.
void check_on_account(db::Transaction& tx, const BillSubmission& bill, const std::optional<Uuid>& customer_id) {
    const Wide on_account = account_tender_total(bill.tenders);
    if (on_account <= 0) return;
    if (!customer_id) throw ApiError::bad_request("a sale on account needs a customer on the bill");
    if (on_account > bill.payable_minor) throw ApiError::bad_request("more was put on account than the bill comes to");
    if (is_kind(bill, DocumentKind::tax_invoice) || is_kind(bill, DocumentKind::debit_note)) {
        parties::check_credit_limit(parties::customer_credit(tx, *customer_id), static_cast<std::int64_t>(on_account));
    }
}

struct LineRows {
    std::vector<LineRow> lines;
    std::vector<TaxRow> taxes;
};

LineRows line_rows(const BillSubmission& bill, const std::vector<Uuid>& item_ids,
                   const std::map<Uuid, std::optional<Uuid>>& categories) {
    LineRows out;
    for (std::size_t i = 0; i < bill.lines.size(); ++i) {
        const auto& line = bill.lines[i];
        const Uuid line_id = Uuid::v7();
        out.lines.push_back({.id = line_id,
                             .line_no = static_cast<std::int32_t>(i + 1),
                             .item_id = item_ids[i],
                             .category_id = categories.at(item_ids[i]),
                             .description = line.description,
                             .qty_milli = line.qty_milli,
                             .uom = line.uom,
                             .unit_price_minor = line.unit_price_minor,
                             .discount_minor = line.discount_minor,
                             .taxable_minor = line.taxable_minor,
                             .tax_minor = line.tax_minor,
                             .gross_minor = line.gross_minor,
                             .reverses_line_no = line.reverses_line_no,
                             .return_disposition = line.return_disposition,
                             .promotion_code = line.promotion_code,
                             .manual_discount_minor = line.manual_discount_minor});
        for (const auto& tax : line.taxes) {
            out.taxes.push_back({line_id, tax.component, tax.rate_bps, tax.amount_minor});
        }
    }
    return out;
}

std::vector<TenderRow> tender_rows(const BillSubmission& bill) {
    std::vector<TenderRow> out;
    for (const auto& t : bill.tenders) {
        out.push_back({Uuid::v7(), t.method, t.amount_minor, t.currency, t.tendered_minor, t.tendered_currency,
                       t.reference, t.masked, t.idempotency_key});
    }
    return out;
}

// A record set as the statement reads it.
template <class R>
nlohmann::json record_set(const std::vector<R>& rows) {
    return json::to_value<nlohmann::json>(rows);
}

// The stock a line moves: a sale takes it, a credit note brings it back (or writes it off), a
// debit note, proforma or training document moves none.
std::optional<std::pair<stock::MovementKind, std::optional<std::string>>> movement_of(const BillSubmission& bill,
                                                                                      const LineSubmission& line) {
    using stock::MovementKind;
    if (is_kind(bill, DocumentKind::credit_note)) {
        if (line.return_disposition == "damaged") return {{MovementKind::customer_return_damaged, "returned damaged"}};
        if (line.return_disposition == "expired") return {{MovementKind::customer_return_damaged, "returned expired"}};
        return {{MovementKind::customer_return_restock, std::nullopt}};
    }
    if (is_kind(bill, DocumentKind::debit_note) || is_kind(bill, DocumentKind::proforma) ||
        is_kind(bill, DocumentKind::training)) {
        return std::nullopt;
    }
    return {{MovementKind::sale, std::nullopt}};
}

// `item_ids` holds the item of each line, in the lines' order, as the bill read them.
void move_stock(db::Transaction& tx, const BillSubmission& bill, const Place& place, const Uuid& document_id,
                const std::string& number, const std::vector<Uuid>& item_ids) {
    std::vector<stock::NewMovement> movements;
    for (std::size_t i = 0; i < bill.lines.size(); ++i) {
        const auto& line = bill.lines[i];
        const auto movement = movement_of(bill, line);
        if (!movement) continue;
        stock::NewMovement m;
        m.tenant_id = place.tenant_id;
        m.store_id = place.store_id;
        m.sku = line.sku;
        m.item_id = item_ids[i];
        m.kind = std::string(stock::kind_text(movement->first));
        m.qty_milli = line.qty_milli;
        m.uom = line.uom;
        m.currency = bill.currency;
        m.reference = number;
        m.reason = movement->second;
        m.document_id = document_id;
        m.shift_id = bill.shift_id;
        movements.push_back(std::move(m));
    }
    stock::stock_movements_insert(tx, movements);
}

// The same submission through another till got past both duplicate checks and committed first.
struct ClientRefTaken {};

RecordedBill record_in(db::Transaction& tx, const Session& session, const BillSubmission& bill) {
    // One read for the till and the items of every line; a missing item is answered after the
    // document's insert, whose own refusals (an unknown shift or customer) come first.
    std::vector<std::string> skus;
    for (const auto& line : bill.lines) skus.push_back(line.sku);
    const db::Result found = tx.query(FIND_TILL, {bill.store_code, bill.till_code, bill.client_ref, session.tenant_id,
                                                  skus, bill.shift_id, bill.customer_id});
    if (found.empty()) throw ApiError::not_found("till", fmt::format("{}/{}", bill.store_code, bill.till_code));
    const db::Row head = found[0];
    const Place place{
        head.get<Uuid>("tenant_id"),
        head.get<Uuid>("store_id"),
        head.get<Uuid>("till_id"),
        {head.get<std::optional<std::string>>("invoice_prefix"), head.get<std::int32_t>("invoice_digits")}};
    if (!head.is_null("document_id")) return repeat_of(head);
    std::map<std::string, Uuid> items;
    std::map<Uuid, std::optional<Uuid>> categories;
    // The columns of the rows per item, looked up once for all of them.
    const int till_col = head.column("till_id");
    const int sku_col = head.column("sku");
    const int item_col = head.column("item_id");
    const int category_col = head.column("category_id");
    for (const auto& row : found) {
        // Only the items of the till the bill is recorded at, should a store's code match twice.
        if (row.is_null(sku_col) || row.get<Uuid>(till_col) != place.till_id) continue;
        items.emplace(row.get<std::string>(sku_col), row.get<Uuid>(item_col));
        categories.emplace(row.get<Uuid>(item_col), row.get<std::optional<Uuid>>(category_col));
    }

    tx.query(LOCK_TILL, {place.till_id});
    const db::Row series =
        tx.query_one(LOCK_SERIES, {place.till_id, bill.fiscal_year, place.tenant_id, bill.client_ref});
    if (!series.is_null("document_id")) return repeat_of(series);

    const BillNumber number = assign_bill_number(series.get<std::int32_t>("next_sequence"), bill.store_code,
                                                 bill.till_code, bill.fiscal_year, bill.number, place.settings);
    const Uuid document_id = Uuid::v7();

    std::optional<Uuid> reverses_id;
    std::optional<Uuid> customer_id = bill.customer_id;
    if (bill.reverses_number) {
        const auto reversed = tx.query_opt(FIND_REVERSED, {place.tenant_id, *bill.reverses_number});
        if (!reversed) throw ApiError::not_found("document", *bill.reverses_number);
        check_reversible(bill, reversed->get<std::string>(1));
        reverses_id = reversed->get<Uuid>(0);
        if (is_kind(bill, DocumentKind::credit_note)) check_returns(tx, bill, *reverses_id, items);
        if (!customer_id) customer_id = reversed->get<std::optional<Uuid>>(2);
    }

    if (bill.shift_id && head.is_null("shift_id")) throw ApiError::not_found("shift", bill.shift_id->str());
    if (bill.customer_id && head.is_null("customer_id")) {
        throw ApiError::not_found("customer", bill.customer_id->str());
    }
    const NewDocument document{.id = document_id,
                               .tenant_id = place.tenant_id,
                               .store_id = place.store_id,
                               .till_id = place.till_id,
                               .cashier_id = session.user_id,
                               .customer_id = customer_id,
                               .kind = bill.kind,
                               .number = number.number,
                               .fiscal_year = bill.fiscal_year,
                               .issued_at = bill.issued_at,
                               .reverses_id = reverses_id,
                               .customer_reg_id = bill.customer_reg_id,
                               .currency = bill.currency,
                               .taxable_minor = bill.taxable_minor,
                               .tax_minor = bill.tax_minor,
                               .gross_minor = bill.gross_minor,
                               .round_off_minor = bill.round_off_minor,
                               .payable_minor = bill.payable_minor,
                               .client_ref = bill.client_ref,
                               .shift_id = bill.shift_id,
                               .sequence = number.sequence,
                               .device_id = Uuid::v7()};
    try {
        tx.query(INSERT_DOCUMENT, document.params());
    } catch (const db::DbError& e) {
        if (e.is_foreign_key_violation() && e.constraint() == SHIFT_FOREIGN_KEY) {
            throw ApiError::not_found("shift", bill.shift_id ? bill.shift_id->str() : std::string());
        }
        if (e.is_unique_violation() && e.constraint() == CLIENT_REF_INDEX) throw ClientRefTaken{};
        throw;
    }

    std::vector<Uuid> item_ids;
    for (const auto& line : bill.lines) {
        const auto item = items.find(line.sku);
        if (item == items.end()) throw ApiError::not_found("item", line.sku);
        item_ids.push_back(item->second);
    }
    const LineRows rows = line_rows(bill, item_ids, categories);
    const bool credit_rule = account_tender_total(bill.tenders) > 0;
    // Without an amount on account nothing stands between the lines and the tenders.
    const bool fiscal = bill.fiscal.has_value();
    const nlohmann::json no_rows = nlohmann::json::array();
    tx.query(INSERT_ROWS, {document_id, record_set(rows.lines), record_set(rows.taxes),
                           credit_rule ? no_rows : record_set(tender_rows(bill)), place.store_id, bill.issued_at,
                           bill.kind, place.tenant_id, fiscal ? db::Param(bill.fiscal->jurisdiction) : db::Param(),
                           fiscal ? db::Param(bill.fiscal->payload) : db::Param(),
                           fiscal ? db::Param(bill.fiscal->payload_hash) : db::Param(), fiscal});
    if (credit_rule) {
        check_on_account(tx, bill, customer_id);
        tx.query(INSERT_ROWS,
                 {document_id, no_rows, no_rows, record_set(tender_rows(bill)), place.store_id, bill.issued_at,
                  bill.kind, place.tenant_id, db::Param(), db::Param(), db::Param(), false});
    }

    move_stock(tx, bill, place, document_id, number.number, item_ids);

    const statements::OutboxDocument payload{bill.client_ref, bill.payable_minor, bill.currency, bill.issued_at};
    // The outbox row raises the store's one sequence, which every bill waits for in turn: the
    // commit goes with it, so that the row is held for no round trip more than it must be.
    tx.query_then_commit(APPEND_OUTBOX, {place.store_id, document_id, json::to_value<nlohmann::json>(payload)});
    return {document_id, number.number, fiscal ? std::optional<std::string>("pending") : std::nullopt, false};
}

}  // namespace

RecordedBill record_bill(db::Database& pool, const Session& session, const BillSubmission& bill) {
    check_bill_till(session, bill);
    check_bill(bill);
    try {
        auto tx = pool.begin();
        return record_in(tx, session, bill);
    } catch (const ClientRefTaken&) {
        // The transaction is gone; the document that won is committed and visible to a new read.
    }
    auto stored = pool.query_opt(
        "SELECT d.id AS document_id, d.number AS document_number, f.state AS fiscal_state FROM sale_document d LEFT "
        "JOIN fiscal_entry f ON f.document_id = d.id "
        "JOIN store s ON s.tenant_id = d.tenant_id WHERE s.code = $1 AND d.client_ref = $2 "
        "AND ($3::uuid IS NULL OR s.tenant_id = $3) LIMIT 1",
        {bill.store_code, bill.client_ref, session.tenant_id});
    if (!stored) throw ApiError::database("a repeated client reference vanished");
    return repeat_of(*stored);
}

}  // namespace tarvenel::store::sales
