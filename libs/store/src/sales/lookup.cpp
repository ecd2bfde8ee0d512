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

constexpr std::string_view BILL_HEADER = R"(
SELECT d.id, d.number, d.kind, d.issued_at, d.currency, d.taxable_minor, d.tax_minor, d.gross_minor,
       d.round_off_minor, d.payable_minor, f.state, f.authority_ref, f.qr_payload, u.display_name, t.code,
       r.number, c.id, c.name, c.buyer_type, c.tan, c.brn, c.address, c.phone, c.email,
       (SELECT environment FROM fiscal_config WHERE store_id = d.store_id)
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
       l.tax_minor, l.gross_minor, l.promotion_code, COALESCE(v.treatment, 'standard'),
       COALESCE((SELECT jsonb_agg(jsonb_build_object('component', t.component, 'rate_bps', t.rate_bps,
                                                     'amount_minor', t.amount_minor)
                                  ORDER BY t.component COLLATE "C")
                   FROM sale_line_tax t WHERE t.line_id = l.id), '[]')::text,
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

constexpr std::string_view RETURNABLE_BILL = R"(
SELECT id, number, issued_at, currency FROM sale_document
 WHERE number = $1 AND kind IN ('tax_invoice', 'bill_of_supply') AND ($2::uuid IS NULL OR tenant_id = $2)
 LIMIT 1)";

constexpr std::string_view RETURNABLE_LINES = R"(
SELECT l.id, l.line_no, i.sku, l.description, l.uom, l.qty_milli, l.unit_price_minor, l.taxable_minor, l.tax_minor,
       l.gross_minor,
       COALESCE((SELECT sum(cl.qty_milli) FROM sale_line cl JOIN sale_document cd ON cd.id = cl.document_id
                  WHERE cd.reverses_id = l.document_id AND cd.kind = 'credit_note'
                    AND cl.reverses_line_no = l.line_no), 0)::bigint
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

Bill load_bill(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view number) {
    const auto header = pool.query_opt(BILL_HEADER, {number, tenant});
    if (!header) throw ApiError::not_found("document", std::string(number));
    const db::Row& h = *header;
    const Uuid id = h.get<Uuid>(0);
    using Text = std::optional<std::string>;

    Bill bill;
    bill.number = h.get<std::string>(1);
    bill.kind = h.get<std::string>(2);
    bill.issued_at = h.get<Instant>(3);
    bill.currency = h.get<std::string>(4);
    bill.taxable_minor = h.get<std::int64_t>(5);
    bill.tax_minor = h.get<std::int64_t>(6);
    bill.gross_minor = h.get<std::int64_t>(7);
    bill.round_off_minor = h.get<std::int64_t>(8);
    bill.payable_minor = h.get<std::int64_t>(9);
    bill.fiscal_state = h.get<Text>(10);
    bill.authority_ref = h.get<Text>(11);
    bill.qr_payload = h.get<Text>(12);
    bill.cashier = h.get<Text>(13);
    bill.till_code = h.get<Text>(14);
    bill.reverses = h.get<Text>(15);
    if (!h.is_null(16)) {
        bill.customer =
            BillCustomer{h.get<std::string>(21), h.get<Text>(20),        h.get<std::string>(18), h.get<Text>(23),
                         h.get<Uuid>(16),        h.get<std::string>(17), h.get<Text>(22),        h.get<Text>(19)};
    }
    // A store without fiscal settings is in development, as its settings page says.
    bill.receipt_warning = fiscal::receipt_warning(h.is_null(24) ? std::string() : h.get<std::string>(24));

    for (const auto& row : pool.query(BILL_LINES, {id})) {
        BillLine line;
        line.line_no = row.get<std::int32_t>(0);
        line.description = row.get<std::string>(1);
        line.qty_milli = row.get<std::int64_t>(2);
        line.uom = row.get<std::string>(3);
        line.unit_price_minor = row.get<std::int64_t>(4);
        line.discount_minor = row.get<std::int64_t>(5);
        line.taxable_minor = row.get<std::int64_t>(6);
        line.tax_minor = row.get<std::int64_t>(7);
        line.gross_minor = row.get<std::int64_t>(8);
        line.promotion_code = row.get<Text>(9);
        line.treatment = row.get<std::string>(10);
        line.taxes = read_json<std::vector<BillTax>>(row.get<std::string>(11));
        line.manual_discount_minor = row.get<std::optional<std::int64_t>>(12);
        bill.lines.push_back(std::move(line));
    }
    for (const auto& row : pool.query(BILL_TENDERS, {id})) {
        bill.tenders.push_back({row.get<std::int64_t>(1), row.get<Text>(4), row.get<std::string>(0), row.get<Text>(3),
                                row.get<std::optional<std::int64_t>>(2)});
    }
    return bill;
}

ReturnableBill write_returnable_bill(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view number) {
    const auto bill = pool.query_opt(RETURNABLE_BILL, {number, tenant});
    if (!bill) throw ApiError::not_found("bill", std::string(number));
    const Uuid id = bill->get<Uuid>(0);
    ReturnableBill out{bill->get<std::string>(1), bill->get<Instant>(2), bill->get<std::string>(3), 0, false, {}};

    std::vector<Uuid> line_ids;
    for (const auto& row : pool.query(RETURNABLE_LINES, {id})) {
        ReturnableLine line;
        line_ids.push_back(row.get<Uuid>(0));
        line.line_no = row.get<std::int32_t>(1);
        line.sku = row.get<std::string>(2);
        line.description = row.get<std::string>(3);
        line.uom = row.get<std::string>(4);
        line.qty_milli = row.get<std::int64_t>(5);
        line.unit_price_minor = row.get<std::int64_t>(6);
        line.taxable_minor = row.get<std::int64_t>(7);
        line.tax_minor = row.get<std::int64_t>(8);
        line.gross_minor = row.get<std::int64_t>(9);
        line.returned_milli = row.get<std::int64_t>(10);
        const Wide left = Wide{line.qty_milli} - line.returned_milli;
        line.returnable_milli = left > 0 ? static_cast<std::int64_t>(left) : 0;
        out.lines.push_back(std::move(line));
    }
    for (const auto& row : pool.query(RETURNABLE_TAXES, {id})) {
        const Uuid line_id = row.get<Uuid>(0);
        for (std::size_t i = 0; i < line_ids.size(); ++i) {
            if (line_ids[i] == line_id) {
                out.lines[i].taxes.push_back(
                    {row.get<std::string>(1), row.get<std::int32_t>(2), row.get<std::int64_t>(3)});
                break;
            }
        }
    }
    out.fully_returned = !out.lines.empty();
    for (const auto& line : out.lines) out.fully_returned = out.fully_returned && line.returnable_milli == 0;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - out.issued_at);
    out.age_days = elapsed.count() / 86400;
    return out;
}

}  // namespace tarvenel::store::sales
