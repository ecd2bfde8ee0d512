// Reading recorded documents back: a bill for showing or reprinting, and what is left to return
// of a bill before a credit note is issued against it. Nothing here locks: the binding check of
// a return is made when the credit note is recorded.

#include <chrono>

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "fiscal/config.hpp"
#include "sales/bills.hpp"

namespace tarvenel::store::sales {
namespace {

// The outer joins keep a document that has no fiscal entry, cashier, till, reversed document or
// customer; an inner join would make it look unknown. A null second parameter switches the tenant
// filter off. The aliases keep the columns apart that share a name, such as the document's own
// number and that of the document it reverses.
constexpr std::string_view BILL_HEADER = R"(
SELECT d.id, d.number, d.kind, d.issued_at, d.currency, d.taxable_minor, d.tax_minor, d.gross_minor,
       d.round_off_minor, d.payable_minor, f.state AS fiscal_state, f.authority_ref, f.qr_payload,
       u.display_name AS cashier, t.code AS till_code, r.number AS reverses, c.id AS customer_id,
       c.name AS customer_name, c.buyer_type, c.tan, c.brn, c.address, c.phone, c.email,
       (SELECT environment FROM fiscal_config WHERE store_id = d.store_id) AS environment
  FROM sale_document d
  LEFT JOIN fiscal_entry f ON f.document_id = d.id
  LEFT JOIN app_user u ON u.id = d.cashier_id
  LEFT JOIN till t ON t.id = d.till_id
  LEFT JOIN sale_document r ON r.id = d.reverses_id
  LEFT JOIN customer c ON c.id = d.customer_id
 WHERE d.number = $1 AND ($2::uuid IS NULL OR d.tenant_id = $2)
 LIMIT 1)";

// Beside each line, what its receipt shows again: the rule it was priced with, its tax
// components, and the treatment of its item's tax class in force on the store's day of the sale
// (as the fiscal invoice reads it).
constexpr std::string_view BILL_LINES = R"(
SELECT l.line_no, l.description, l.qty_milli, l.uom, l.unit_price_minor, l.discount_minor, l.taxable_minor,
       l.tax_minor, l.gross_minor, l.promotion_code, COALESCE(v.treatment, 'standard') AS treatment,
       COALESCE((SELECT jsonb_agg(jsonb_build_object('component', t.component, 'rate_bps', t.rate_bps,
                                                     'amount_minor', t.amount_minor)
                                  ORDER BY t.component COLLATE "C")
                   FROM sale_line_tax t WHERE t.line_id = l.id), '[]')::text AS taxes,
       l.manual_discount_minor
  FROM sale_line l
  JOIN sale_document d ON d.id = l.document_id
  JOIN store s ON s.id = d.store_id
  JOIN item i ON i.id = l.item_id
  LEFT JOIN LATERAL (
        SELECT r.treatment FROM tax_rate_version r
         WHERE r.tax_class_id = i.tax_class_id
           AND r.valid_from <= (d.issued_at AT TIME ZONE s.timezone)::date
           AND (r.valid_to IS NULL OR r.valid_to >= (d.issued_at AT TIME ZONE s.timezone)::date)
         LIMIT 1) v ON TRUE
 WHERE l.document_id = $1
 ORDER BY l.line_no)";

// What was handed over, its reference and the card's last digits: the receipt's tenders and change.
constexpr std::string_view BILL_TENDERS =
    "SELECT method, amount_minor, tendered_minor, reference, masked FROM tender WHERE document_id = $1 ORDER BY id";

// The kind filter means that the number of a credit note or proforma finds no row here and is
// answered as an unknown bill, although load_bill would show it.
constexpr std::string_view RETURNABLE_BILL = R"(
SELECT id, number, issued_at, currency FROM sale_document
 WHERE number = $1 AND kind IN ('tax_invoice', 'bill_of_supply') AND ($2::uuid IS NULL OR tenant_id = $2)
 LIMIT 1)";

constexpr std::string_view RETURNABLE_LINES = R"(
SELECT l.id, l.line_no, i.sku, l.description, l.uom, l.qty_milli, l.unit_price_minor, l.taxable_minor, l.tax_minor,
       l.gross_minor,
       COALESCE((SELECT sum(cl.qty_milli) FROM sale_line cl JOIN sale_document cd ON cd.id = cl.document_id
                  WHERE cd.reverses_id = l.document_id AND cd.kind = 'credit_note'
                    AND cl.reverses_line_no = l.line_no), 0)::bigint AS returned_milli
  FROM sale_line l JOIN item i ON i.id = l.item_id
 WHERE l.document_id = $1
 ORDER BY l.line_no)";

// The components of every line in one read rather than one per line.
constexpr std::string_view RETURNABLE_TAXES = R"(
SELECT t.line_id, t.component, t.rate_bps, t.amount_minor
  FROM sale_line_tax t JOIN sale_line l ON l.id = t.line_id
 WHERE l.document_id = $1
 ORDER BY t.line_id, t.component COLLATE "C")";

}  // namespace

// Finds the header by number first, then reads lines and tenders by the document id taken from it.
// Those two queries carry no tenant filter of their own, so the tenant rule rests on the header
// query and must stay ahead of them.
Bill load_bill(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view number) {
    const auto header = pool.query_opt(BILL_HEADER, {number, tenant});
    // A number that belongs to another tenant ends here too, with the same answer as one that does
    // not exist.
    if (!header) throw ApiError::not_found("document", std::string(number));
    const db::Row& h = *header;
    const Uuid id = h.get<Uuid>("id");
    using Text = std::optional<std::string>;

    Bill bill;
    bill.number = h.get<std::string>("number");
    bill.kind = h.get<std::string>("kind");
    bill.issued_at = h.get<Instant>("issued_at");
    bill.currency = h.get<std::string>("currency");
    bill.taxable_minor = h.get<std::int64_t>("taxable_minor");
    bill.tax_minor = h.get<std::int64_t>("tax_minor");
    bill.gross_minor = h.get<std::int64_t>("gross_minor");
    bill.round_off_minor = h.get<std::int64_t>("round_off_minor");
    bill.payable_minor = h.get<std::int64_t>("payable_minor");
    // These six columns come from outer joins and are null when the joined row is absent, so they
    // are read as optional, unlike the document's own columns above.
    bill.fiscal_state = h.get<Text>("fiscal_state");
    bill.authority_ref = h.get<Text>("authority_ref");
    bill.qr_payload = h.get<Text>("qr_payload");
    bill.cashier = h.get<Text>("cashier");
    bill.till_code = h.get<Text>("till_code");
    bill.reverses = h.get<Text>("reverses");
    // The customer's id tells whether the join found a row. Address, buyer type and name are read
    // as plain text, which holds only inside this branch; without a customer the member stays
    // empty.
    if (!h.is_null("customer_id")) {
        bill.customer = BillCustomer{.address = h.get<std::string>("address"),
                                     .brn = h.get<Text>("brn"),
                                     .buyer_type = h.get<std::string>("buyer_type"),
                                     .email = h.get<Text>("email"),
                                     .id = h.get<Uuid>("customer_id"),
                                     .name = h.get<std::string>("customer_name"),
                                     .phone = h.get<Text>("phone"),
                                     .tan = h.get<Text>("tan")};
    }
    // A store without fiscal settings is in development, as its settings page says.
    bill.receipt_warning = fiscal::receipt_warning(h.get<Text>("environment").value_or(std::string()));

    // The treatment depends on the store's local day: a sale at 20:00 UTC in a zone five and a
    // half hours ahead falls on the next day and takes the rate version valid then. An item whose
    // tax class has no version for that day is shown as standard.
    for (const auto& row : pool.query(BILL_LINES, {id})) {
        BillLine line;
        line.line_no = row.get<std::int32_t>("line_no");
        line.description = row.get<std::string>("description");
        line.qty_milli = row.get<std::int64_t>("qty_milli");
        line.uom = row.get<std::string>("uom");
        line.unit_price_minor = row.get<std::int64_t>("unit_price_minor");
        line.discount_minor = row.get<std::int64_t>("discount_minor");
        line.taxable_minor = row.get<std::int64_t>("taxable_minor");
        line.tax_minor = row.get<std::int64_t>("tax_minor");
        line.gross_minor = row.get<std::int64_t>("gross_minor");
        line.promotion_code = row.get<Text>("promotion_code");
        line.treatment = row.get<std::string>("treatment");
        // The query packs a line's components into one JSON text, which saves a read per line. A
        // line without tax yields an empty array, so there is always an array to parse. The keys
        // built in the query must stay the same as those in the record of BillTax.
        line.taxes = read_json<std::vector<BillTax>>(row.get<std::string>("taxes"));
        line.manual_discount_minor = row.get<std::optional<std::int64_t>>("manual_discount_minor");
        bill.lines.push_back(std::move(line));
    }
    // Ordering by tender id keeps the sequence the same from one reprint to the next.
    for (const auto& row : pool.query(BILL_TENDERS, {id})) {
        bill.tenders.push_back({.amount_minor = row.get<std::int64_t>("amount_minor"),
                                .masked = row.get<Text>("masked"),
                                .method = row.get<std::string>("method"),
                                .reference = row.get<Text>("reference"),
                                .tendered_minor = row.get<std::optional<std::int64_t>>("tendered_minor")});
    }
    return bill;
}

// Only reads, in spite of its name: it takes the bill, its lines with the quantities already
// returned, and their taxes, then derives the age and the flag. The money figures of a line stay
// those of the whole line as sold. With 3000 sold and 1000 returned, 2000 is returnable, but
// taxable, tax and gross are not reduced.
ReturnableBill write_returnable_bill(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view number) {
    const auto bill = pool.query_opt(RETURNABLE_BILL, {number, tenant});
    if (!bill) throw ApiError::not_found("bill", std::string(number));
    const Uuid id = bill->get<Uuid>("id");
    // The values follow the order in which ReturnableBill declares its members, so a change there
    // must be made here too. Age and flag are worked out once the lines are known.
    ReturnableBill out{bill->get<std::string>("number"),
                       bill->get<Instant>("issued_at"),
                       bill->get<std::string>("currency"),
                       0,
                       false,
                       {}};

    // Runs parallel to out.lines: the id at an index belongs to the line at the same index. The
    // reply does not carry line ids, yet the tax rows below can be matched only by them, so both
    // lists must grow together.
    std::vector<Uuid> line_ids;
    for (const auto& row : pool.query(RETURNABLE_LINES, {id})) {
        ReturnableLine line;
        line_ids.push_back(row.get<Uuid>("id"));
        line.line_no = row.get<std::int32_t>("line_no");
        line.sku = row.get<std::string>("sku");
        line.description = row.get<std::string>("description");
        line.uom = row.get<std::string>("uom");
        line.qty_milli = row.get<std::int64_t>("qty_milli");
        line.unit_price_minor = row.get<std::int64_t>("unit_price_minor");
        line.taxable_minor = row.get<std::int64_t>("taxable_minor");
        line.tax_minor = row.get<std::int64_t>("tax_minor");
        line.gross_minor = row.get<std::int64_t>("gross_minor");
        line.returned_milli = row.get<std::int64_t>("returned_milli");
        // The result never goes below zero: 2000 sold with 2500 recorded as returned gives 0, not
        // -500.
        const Wide left = Wide{line.qty_milli} - line.returned_milli;
        line.returnable_milli = left > 0 ? static_cast<std::int64_t>(left) : 0;
        out.lines.push_back(std::move(line));
    }
    // These rows are ordered by line id while the lines are ordered by number, so each row looks
    // up its line instead of relying on position. Within a line the components keep the query's
    // order, CGST before SGST.
    for (const auto& row : pool.query(RETURNABLE_TAXES, {id})) {
        const Uuid line_id = row.get<Uuid>("line_id");
        for (std::size_t i = 0; i < line_ids.size(); ++i) {
            if (line_ids[i] == line_id) {
                out.lines[i].taxes.push_back({row.get<std::string>("component"), row.get<std::int32_t>("rate_bps"),
                                              row.get<std::int64_t>("amount_minor")});
                break;
            }
        }
    }
    // A bill without lines starts as false here; otherwise the loop below would leave it marked as
    // fully returned with nothing to check. One line with anything left is enough to make the flag
    // false.
    out.fully_returned = !out.lines.empty();
    for (const auto& line : out.lines) out.fully_returned = out.fully_returned && line.returnable_milli == 0;
    // Counts full periods of 24 hours, not calendar days: 47 hours are 169200 seconds, and
    // dividing by 86400 gives 1. The division drops the remainder towards zero, so an issue time
    // one hour ahead of the server's clock still gives 0.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - out.issued_at);
    out.age_days = elapsed.count() / 86400;
    return out;
}

}  // namespace tarvenel::store::sales
