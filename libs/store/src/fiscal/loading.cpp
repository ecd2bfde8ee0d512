/*
 * Builds the document that goes to the gateway from the sale, its lines, tender, buyer and tax
 * rates. find_bill_row gives the row that load_fiscal_document starts from, and the latter also
 * writes: through pin_document it gives the document a counter and a previous note hash and keeps
 * both in fiscal_counter. Later loads in the same environment read the pin back, which keeps the
 * payload, and the key derived from it, from changing between attempts. Checks that can refuse the
 * document's currency or lines come before the pin, so such a refusal uses up no number.
 */
#include "fiscal/loading.hpp"

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "tarvenel/money/currency.hpp"

namespace tarvenel::store::fiscal {

// Ends before the WHERE clause, so each user appends its own filter and numbers its parameters
// from $1. The left joins keep a bill that has no fiscal entry, cashier or customer; its columns
// from those tables are then NULL.
const std::string_view BILL_ROW_SELECT = R"sql(
        SELECT d.id, d.store_id, d.kind, d.issued_at, d.currency, d.reverses_id, d.number, s.code AS store_code,
               f.state, f.authority_ref, f.qr_payload, f.failure_reason, f.gateway_ref,
               COALESCE(u.employee_code, u.login) AS cashier,
               c.name AS buyer_name, c.tan AS buyer_tan, c.brn AS buyer_brn, c.nic AS buyer_nic,
               c.address AS buyer_addr, c.buyer_type
          FROM sale_document d
          JOIN store s ON s.id = d.store_id
          LEFT JOIN fiscal_entry f ON f.document_id = d.id
          LEFT JOIN app_user u ON u.id = d.cashier_id
          LEFT JOIN customer c ON c.id = d.customer_id)sql";

// Reads by column name, so the order of the select list is free but its aliases, such as
// store_code and buyer_addr, must match the names here.
BillRow read_bill_row(const db::Row& row) {
    using opt = std::optional<std::string>;
    BillRow b;
    b.id = row.get<Uuid>("id");
    b.store_id = row.get<Uuid>("store_id");
    b.kind = row.get<std::string>("kind");
    b.issued_at = row.get<Instant>("issued_at");
    b.currency = row.get<std::string>("currency");
    b.reverses_id = row.get<std::optional<Uuid>>("reverses_id");
    b.number = row.get<std::string>("number");
    b.store_code = row.get<std::string>("store_code");
    // NULL when the document has no fiscal entry yet, which is why callers compare it as an
    // optional with "acked".
    b.state = row.get<opt>("state");
    b.authority_ref = row.get<opt>("authority_ref");
    b.qr_payload = row.get<opt>("qr_payload");
    b.failure_reason = row.get<opt>("failure_reason");
    b.gateway_ref = row.get<opt>("gateway_ref");
    b.cashier = row.get<opt>("cashier");
    b.buyer_name = row.get<opt>("buyer_name");
    b.buyer_tan = row.get<opt>("buyer_tan");
    b.buyer_brn = row.get<opt>("buyer_brn");
    b.buyer_nic = row.get<opt>("buyer_nic");
    b.buyer_addr = row.get<opt>("buyer_addr");
    b.buyer_type = row.get<opt>("buyer_type");
    return b;
}

std::optional<BillRow> find_bill_row(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view number) {
    // A null tenant switches the tenant filter off. The cast tells the database the parameter's
    // type, which it could not work out from IS NULL alone.
    auto row = db.query_opt(std::string(BILL_ROW_SELECT) +
                                "\n         WHERE d.number = $1 AND ($2::uuid IS NULL OR d.tenant_id = $2) LIMIT 1",
                            {number, tenant});
    if (!row) return std::nullopt;
    return read_bill_row(*row);
}

namespace {

mra::VatTreatment treatment_of(std::string_view text) {
    if (text == "zero_rated") return mra::VatTreatment::zero_rated;
    if (text == "exempt") return mra::VatTreatment::exempt;
    if (text == "non_taxable") return mra::VatTreatment::out_of_scope;
    // "standard" and any text not listed above end here, so an unknown treatment is handled as
    // taxable and not as exempt.
    return mra::VatTreatment::standard_rated;
}

mra::DocumentKind kind_of(std::string_view text) {
    if (text == "debit_note") return mra::DocumentKind::debit_note;
    if (text == "credit_note") return mra::DocumentKind::credit_note;
    if (text == "proforma") return mra::DocumentKind::proforma;
    if (text == "training") return mra::DocumentKind::training;
    // Any kind not listed above, not just a plain sale, is filed as an invoice; a new kind of
    // document needs its own line here.
    return mra::DocumentKind::invoice;
}

// The note hash of the store's latest acknowledged document in this environment: a production
// document must never quote a sandbox filing as its predecessor.
std::optional<std::string> latest_note_hash(db::Database& pool, const Uuid& store_id, std::string_view environment) {
    // Entries without a note hash are passed over. An IRN recorded by hand stores NULL there, so
    // the chain continues from the latest acknowledged document before it that has a hash.
    auto row = pool.query_opt(R"sql(
        SELECT f.note_hash
          FROM fiscal_entry f
          JOIN sale_document d ON d.id = f.document_id
         WHERE d.store_id = $1 AND f.state = 'acked' AND f.note_hash IS NOT NULL AND f.environment = $2
         ORDER BY f.acked_at DESC
         LIMIT 1)sql",
                              {store_id, environment});
    if (!row) return std::nullopt;
    return row->get<std::string>(0);
}

// What is fixed for a document at its first load. The environment is absent on rows written before
// it was kept, and pin_document treats that as a different environment.
struct Pin {
    int64_t counter = 0;
    std::optional<std::string> previous_note_hash;
    std::optional<std::string> environment;
};

Pin read_pin(const db::Row& row) {
    // Reads by position: every query handed to this must return the counter, the previous note
    // hash and the environment in that order.
    return {row.get<int64_t>(0), row.get<std::optional<std::string>>(1), row.get<std::optional<std::string>>(2)};
}

// The counter and the previous note hash the document goes out under in `environment`.
Pin pin_document(db::Database& pool, const Uuid& store_id, const Uuid& document_id, std::string_view environment) {
    // A document that was loaded before keeps its counter: a retry must not take a new number, or
    // its payload and key would change.
    auto existing = pool.query_opt(
        "SELECT counter, previous_note_hash, pinned_environment FROM fiscal_counter WHERE document_id = $1",
        {document_id});
    Pin pin;
    if (existing) {
        pin = read_pin(*existing);
    } else {
        // Read before the insert below, whose conflict branch sets the counter to itself. That
        // looks idle but is needed: with DO NOTHING, RETURNING would give no row when another load
        // had pinned the document first.
        auto hash = latest_note_hash(pool, store_id, environment);
        // Increment and read are one statement, so the row lock keeps two documents from getting
        // the same number: from 41, one gets 42 and the other 43.
        auto next = pool.query_opt(
            "UPDATE fiscal_config SET last_invoice_counter = last_invoice_counter + 1 WHERE store_id = $1 "
            "RETURNING last_invoice_counter",
            {store_id});
        if (!next)
            throw ApiError::bad_request("this store has no MRA settings, so a document cannot be numbered for it");
        // A concurrent first load of the same document may have pinned it in between: its row wins
        // and the number just taken is never used (a gap, never a reuse).
        pin = read_pin(pool.query_one(R"sql(
            INSERT INTO fiscal_counter (document_id, store_id, counter, previous_note_hash, pinned_environment)
            VALUES ($1, $2, $3, $4, $5)
            ON CONFLICT (document_id) DO UPDATE SET counter = fiscal_counter.counter
            RETURNING counter, previous_note_hash, pinned_environment)sql",
                                      {document_id, store_id, next->get<int64_t>(0), hash, environment}));
    }
    // An absent environment also compares as different, so older rows go through this branch once
    // and are then stamped.
    if (pin.environment != environment) {
        // A document first loaded in another environment (or before pins were kept) follows this
        // environment's chain from now on; its counter stays.
        pin.previous_note_hash = latest_note_hash(pool, store_id, environment);
        // The new hash can change the payload and with it the key, so a load must not run while
        // another request is sending the same document.
        pin = read_pin(pool.query_one(R"sql(
            UPDATE fiscal_counter SET previous_note_hash = $2, pinned_environment = $3
             WHERE document_id = $1
            RETURNING counter, previous_note_hash, pinned_environment)sql",
                                      {document_id, pin.previous_note_hash, environment}));
    }
    return pin;
}

}  // namespace

mra::FiscalDocument load_fiscal_document(const Uuid& store_id, const BillRow& row, mra::FiscalEnvironment environment,
                                         db::Database& pool) {
    // Only these two currencies go on to the parser; any other is refused here, before anything is
    // read or written.
    auto currency = row.currency == "MUR" || row.currency == "INR" ? money::parse_currency(row.currency) : std::nullopt;
    if (!currency) throw ApiError::bad_request("no fiscal connector handles " + row.currency);

    mra::FiscalDocument doc;
    doc.number = row.number;
    doc.currency = *currency;
    doc.issued_at = row.issued_at;
    doc.kind = kind_of(row.kind);

    // The rate in force on the store's own calendar day of the sale: a sale just after local
    // midnight belongs to the new day, whatever the database's time zone.
    auto lines = pool.query(R"sql(
        SELECT l.description, l.qty_milli, l.gross_minor, l.discount_minor, i.sku,
               COALESCE(v.treatment, 'standard') AS treatment, COALESCE(v.rate_bps, 0) AS rate_bps
          FROM sale_line l
          JOIN sale_document d ON d.id = l.document_id
          JOIN store s ON s.id = d.store_id
          JOIN item i ON i.id = l.item_id
          LEFT JOIN LATERAL (
                SELECT t.treatment, t.rate_bps
                  FROM tax_rate_version t
                 WHERE t.tax_class_id = i.tax_class_id
                   AND t.valid_from <= (d.issued_at AT TIME ZONE s.timezone)::date
                   AND (t.valid_to IS NULL OR t.valid_to >= (d.issued_at AT TIME ZONE s.timezone)::date)
                 LIMIT 1) v ON TRUE
         WHERE l.document_id = $1
         ORDER BY l.line_no)sql",
                            {row.id});
    // Comes before the pin, so an empty document does not use up a number.
    if (lines.empty()) throw ApiError::bad_request("this document has no lines to fiscalise");
    for (const auto& l : lines) {
        mra::FiscalLine line;
        line.description = l.get<std::string>("description");
        line.qty_milli = l.get<int64_t>("qty_milli");
        // The line query returns no currency, so gross and discount both take the document's.
        line.gross = money::Money{l.get<int64_t>("gross_minor"), *currency};
        line.discount = money::Money{l.get<int64_t>("discount_minor"), *currency};
        line.sku = l.get<std::optional<std::string>>("sku");
        // An item with no rate version valid on that day arrives as "standard" with a rate_bps of
        // 0, the defaults set in the query.
        line.treatment = treatment_of(l.get<std::string>("treatment"));
        line.rate_bps = l.get<int32_t>("rate_bps");
        doc.lines.push_back(std::move(line));
    }

    // The original is quoted only once it is acknowledged. Until then the reference stays unset,
    // and this function raises no error for it.
    if (row.reverses_id) {
        auto reversed = pool.query_opt(R"sql(
            SELECT d.number FROM sale_document d JOIN fiscal_entry f ON f.document_id = d.id
             WHERE d.id = $1 AND f.state = 'acked')sql",
                                       {*row.reverses_id});
        if (reversed) doc.reference_number = reversed->get<std::string>(0);
    }

    // The first write of the load, placed after the currency and line checks because a number
    // taken from the counter is not given back.
    auto pin = pin_document(pool, store_id, row.id, mra::to_string(environment));
    doc.previous_note_hash = pin.previous_note_hash;
    // Sent as plain decimal text: counter 42 becomes "42", without padding.
    doc.invoice_counter = std::to_string(pin.counter);

    // The document carries a single method, so a split payment is represented by its largest part:
    // 300 in cash and 700 by card gives the card's method. With no tender row it falls back to
    // "cash".
    auto tender =
        pool.query_opt("SELECT method FROM tender WHERE document_id = $1 ORDER BY amount_minor DESC LIMIT 1", {row.id});
    doc.tender_method = tender ? tender->get<std::string>(0) : "cash";
    doc.cashier = row.cashier;
    // The reason is a fixed text chosen by kind, not something read from the sale; the other kinds
    // get none here.
    if (doc.kind == mra::DocumentKind::credit_note) doc.reason = "Goods returned by customer";
    if (doc.kind == mra::DocumentKind::debit_note) doc.reason = "Additional amount charged";
    // A sale without a customer has no name from the left join, and the document then goes out
    // with no buyer at all.
    if (row.buyer_name) {
        mra::Buyer buyer;
        buyer.name = *row.buyer_name;
        buyer.nic = row.buyer_nic;
        buyer.brn = row.buyer_brn;
        buyer.addr = row.buyer_addr;
        // The TAN is passed on only for a buyer of type "VATR"; for any other type a TAN on the
        // customer's record is left out, while the BRN and NIC are still sent.
        if (row.buyer_type == std::optional<std::string>("VATR")) buyer.tan = row.buyer_tan;
        doc.buyer = std::move(buyer);
    }
    return doc;
}

}  // namespace tarvenel::store::fiscal
