/*
 * Gives report tests a running shop and short calls that insert rows by SQL, so that a test can
 * state amounts and instants exactly. The fixture starts the server on the shop's state, points a
 * client at it and signs the owner in; tests then write through the pool and read through route()
 * or body(). document() does most of the writing and sale() is a shorthand over it, while shifts,
 * purchases, ledger entries and stock have inserts of their own. Amounts are stored as given, with
 * few sums made here, so keeping header, lines, taxes and tenders in agreement is up to the
 * caller.
 */
#pragma once
// A shop whose store is R1, behind its own server, and the rows the reports read written straight
// into the tables: documents with their lines, tax components, tenders and fiscal state; shifts;
// purchases and their returns; ledger entries; stock movements. Nothing here goes through another
// module's routes: the reports are what is tested.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_client.hpp"
#include "shop.hpp"

namespace tarvenel::test::reports {

namespace db = store::db;

// The rate is in hundredths of a percent, so 1500 is 15% and 1000 taxable would carry 150. The
// amount is not worked out from the rate: both are written as given, which lets a test store a
// rate with zero tax.
struct Tax {
    std::int32_t rate_bps = 1500;
    std::int64_t amount = 0;
    std::string component = "VAT";
};

// The line's tax is stored apart from its components, and nothing here checks that they add up. A
// line with components of 150 and 100 has to state 250 itself.
struct Line {
    Uuid item;
    std::int64_t taxable = 0;
    std::int64_t tax = 0;
    std::vector<Tax> taxes = {};  // none: a line without a tax component
    // In thousandths, so the default is one whole unit.
    std::int64_t qty_milli = 1000;
};

// Written as one tender row. Its amount is not compared with the document's gross.
struct Pay {
    std::string method;
    std::int64_t amount = 0;
};

// Designated initialisers must follow the order of these fields, so moving one breaks the tests
// that name them. The header's taxable and tax are not summed from the lines, which is how a test
// can write a document with totals and no lines at all.
struct Doc {
    std::string kind = "tax_invoice";
    // Has no usable default: an empty text does not cast to a timestamp, so the insert would fail.
    std::string at;  // a timestamptz text, e.g. "2024-03-05 12:00+00"
    std::int64_t taxable = 0;
    std::int64_t tax = 0;
    std::vector<Line> lines = {};
    std::vector<Pay> pays = {};
    std::optional<Uuid> till = std::nullopt;   // lane 01 when absent
    std::optional<Uuid> store = std::nullopt;  // R1 when absent
    std::optional<Uuid> cashier = std::nullopt;
    std::optional<Uuid> reverses = std::nullopt;
    std::optional<std::string> fiscal = std::nullopt;  // "pending" or "acked"; none: no fiscal record
    // This and the failure reason reach the database only when a fiscal state is given, since they
    // belong to that record.
    bool held = false;
    std::optional<std::string> failure = std::nullopt;
};

class ReportsShop : public ::testing::Test {
  protected:
    // Members are built in the order declared, and each needs the one before: the server takes the
    // shop's state, the client the server's port, and signing in needs both running. Reordering
    // them would break the setup.
    Shop shop = fresh_shop("R1");
    TestHttpServer server{shop.state};
    ApiClient api{server.port()};
    std::string token = api.sign_in(shop.code, "marie", "sunrise2024");
    // One counter for documents, suppliers, purchases, returns and ledger entries, so numbers do
    // not repeat within a test but may skip: after a supplier has taken 1, the first document is
    // 000002.
    int serial = 0;

    db::Pool& pool() { return shop.pool; }

    Answer get(std::string_view target, const Token& as) const { return api.get(target, as); }
    // GET /v1/stores/R1/{path} (or a whole target starting with "/") as the owner.
    Answer route(std::string_view path) const {
        // A leading slash is the only sign of a whole target, so a path inside R1 must be given
        // without one.
        return api.get(path.starts_with('/') ? std::string(path) : fmt::format("/v1/stores/R1/{}", path), token);
    }
    nlohmann::ordered_json body(std::string_view path) const {
        const Answer a = route(path);
        EXPECT_EQ(a.status, 200) << path << ": " << a.body;
        // The check above records a failure without stopping the test, so a refused request gives
        // null here. Its body is not parsed, as it need not be JSON.
        return a.status == 200 ? a.json() : nlohmann::ordered_json();
    }

    void set_zone(std::string_view zone) {
        // The name is stored unchecked, which lets tests set a zone the database does not know.
        // Later calls of today() and local() follow the new zone, while instants already written
        // stay as they are.
        pool().execute("UPDATE store SET timezone = $1 WHERE id = $2", {zone, shop.store_id});
    }
    std::string zone() {
        return pool().query_one("SELECT timezone FROM store WHERE id = $1", {shop.store_id}).get<std::string>(0);
    }
    // The date today in a zone (the store's when none is named), as the database reads it.
    std::string today(std::optional<std::string> in = std::nullopt) {
        // Converts the current instant to the zone's wall clock before cutting it down to a date;
        // casting first would give the date of the database session's zone. The store's zone is
        // looked up even when another is named, because the argument of value_or() is evaluated
        // either way.
        return pool()
            .query_one("SELECT to_char((now() AT TIME ZONE $1)::date, 'YYYY-MM-DD')", {in.value_or(zone())})
            .get<std::string>(0);
    }
    // The instant of a local date and time in a zone (the store's when none is named), as a
    // timestamptz text.
    std::string local(std::string_view date, std::string_view time = "12:00",
                      std::optional<std::string> in = std::nullopt) {
        // Reads the text as wall-clock time in the zone and turns it into an instant: 2024-02-20
        // 01:30 in a zone four hours ahead is 21:30 UTC on the 19th. The text returned carries an
        // offset, so casting it back gives the same instant.
        return pool()
            .query_one("SELECT (($1 || ' ' || $2)::timestamp AT TIME ZONE $3)::text", {date, time, in.value_or(zone())})
            .get<std::string>(0);
    }

    Uuid category(std::string_view code, std::string_view name) {
        // The id is made here rather than by the database, so it can be returned without reading
        // the row back.
        const Uuid id = Uuid::v7();
        pool().execute("INSERT INTO item_category (id, tenant_id, code, name) VALUES ($1, $2, $3, $4)",
                       {id, shop.tenant_id, code, name});
        return id;
    }
    Uuid item(std::string_view sku, std::optional<Uuid> category_id = std::nullopt,
              std::optional<std::int64_t> reorder_level = std::nullopt) {
        // The name follows from the SKU, so expected answers can spell it out: SOAP becomes "Item
        // SOAP".
        return shop.add_item({.sku = std::string(sku),
                              .name = "Item " + std::string(sku),
                              .category = category_id,
                              .reorder_level_milli = reorder_level});
    }
    Uuid cashier(std::string_view login, std::string_view name) {
        return shop.add_user({std::string(login), std::string(name), std::nullopt, std::string("cashier")});
    }

    // A document and its rows; the number is R1-01-24-nnnnnn unless given.
    Uuid document(const Doc& d, std::optional<std::string> number = std::nullopt) {
        const Uuid id = Uuid::v7();
        // The counter moves on even when a number is given, since the fallback is built before
        // value_or() chooses.
        const std::string no = number.value_or(fmt::format("R1-01-24-{:06}", ++serial));
        // The one total worked out for the header, and written as the payable amount too: 2000 +
        // 300 = 2300. The fiscal year stays '24' whatever the date of issue.
        const std::int64_t gross = d.taxable + d.tax;
        pool().execute(
            "INSERT INTO sale_document (id, tenant_id, store_id, till_id, cashier_id, kind, number, fiscal_year, "
            "issued_at, reverses_id, currency, taxable_minor, tax_minor, gross_minor, payable_minor) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, '24', $8::timestamptz, $9, 'MUR', $10, $11, $12, $12)",
            {id, shop.tenant_id, d.store.value_or(shop.store_id), d.till.value_or(shop.lane("01")), d.cashier, d.kind,
             no, d.at, d.reverses, d.taxable, d.tax, gross});
        std::int32_t line_no = 0;
        for (const auto& l : d.lines) {
            const Uuid line_id = Uuid::v7();
            // The casts are needed because the parameters are also added together, and PostgreSQL
            // cannot choose an operator for two parameters of unknown type. The unit price is 0,
            // so the line's money comes only from the amounts given.
            pool().execute(
                "INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, "
                "unit_price_minor, taxable_minor, tax_minor, gross_minor) "
                "VALUES ($1, $2, $3, $4, 'line', $5, 'each', 0, $6::bigint, $7::bigint, $6::bigint + $7::bigint)",
                {line_id, id, ++line_no, l.item, l.qty_milli, l.taxable, l.tax});
            for (const auto& t : l.taxes) {
                pool().execute(
                    "INSERT INTO sale_line_tax (line_id, component, rate_bps, amount_minor) VALUES ($1, $2, $3, $4)",
                    {line_id, t.component, t.rate_bps, t.amount});
            }
        }
        // The tax per rate and the lines per item that the bill writer stores beside the lines.
        pool().execute("SELECT tarvenel_fill_document_rates(), tarvenel_fill_document_items()");
        for (const auto& p : d.pays) {
            pool().execute(
                "INSERT INTO tender (id, document_id, method, amount_minor, currency) VALUES ($1, $2, $3, $4, 'MUR')",
                {Uuid::v7(), id, p.method, p.amount});
        }
        if (d.fiscal) {
            // Only an acknowledged record gets an authority reference, made from the document's
            // number; in any other state it is null.
            const bool acked = *d.fiscal == "acked";
            pool().execute(
                "INSERT INTO fiscal_entry (document_id, tenant_id, jurisdiction, state, payload, payload_hash, "
                "issued_at, "
                "authority_ref, held_by_authority, failure_reason) "
                "VALUES ($1, $2, 'MU', $3, '{}', $4, $5::timestamptz, $6, $7, $8)",
                {id, shop.tenant_id, *d.fiscal, "hash-" + id.str(), d.at,
                 acked ? std::optional<std::string>("IRN-" + no) : std::nullopt, d.held, d.failure});
        }
        return id;
    }
    // A document of one line carrying one VAT component at 1500, paid in cash in full.
    Uuid sale(std::string_view kind, std::string_view at, std::int64_t taxable, std::int64_t tax, const Uuid& item_id,
              std::optional<Uuid> reverses = std::nullopt) {
        // Header, line, tax component and tender all come from the same two amounts, so they
        // agree: 1000 and 150 give a cash tender of 1150. A tax of 0 still writes a component at
        // 1500, with amount 0.
        return document({.kind = std::string(kind),
                         .at = std::string(at),
                         .taxable = taxable,
                         .tax = tax,
                         .lines = {{item_id, taxable, tax, {{1500, tax}}}},
                         .pays = {{"cash", taxable + tax}},
                         .reverses = reverses});
    }

    Uuid shift(const Uuid& till, std::string_view cashier_name, std::string_view opened_at, std::int64_t float_minor,
               std::optional<std::string> closed_at = std::nullopt) {
        const Uuid id = Uuid::v7();
        // A closed shift gets declared and expected amounts of 0, while an open one leaves both
        // null along with its closing time.
        pool().execute(
            "INSERT INTO shift (id, tenant_id, store_id, till_id, cashier_name, opened_at, opening_float_minor, "
            "currency, closed_at, declared_minor, expected_minor) VALUES ($1, $2, $3, $4, $5, $6::timestamptz, $7, "
            "'MUR', $8::timestamptz, CASE WHEN $8 IS NOT NULL THEN 0::bigint END, "
            "CASE WHEN $8 IS NOT NULL THEN 0::bigint END)",
            {id, shop.tenant_id, shop.store_id, till, cashier_name, opened_at, float_minor, closed_at});
        return id;
    }

    Uuid supplier(std::string_view name, std::optional<Uuid> tenant = std::nullopt) {
        const Uuid id = Uuid::v7();
        // The code comes from the shared counter, so two suppliers of one test never clash on it.
        pool().execute("INSERT INTO supplier (id, tenant_id, code, name) VALUES ($1, $2, $3, $4)",
                       {id, tenant.value_or(shop.tenant_id), fmt::format("S{}", ++serial), name});
        return id;
    }
    // A purchase of that status; received ones at `received_at`.
    Uuid purchase(const Uuid& supplier_id, std::string_view status, std::optional<std::string> received_at,
                  std::int64_t gross, std::int64_t tax, std::optional<Uuid> store = std::nullopt) {
        const Uuid id = Uuid::v7();
        // Unlike document(), this takes the gross with tax included and works out the taxable
        // part: 1150 with 150 tax is stored as 1000. A purchase not yet received passes no time
        // and stores null.
        pool().execute(
            "INSERT INTO purchase (id, tenant_id, store_id, supplier_id, number, status, received_at, currency, "
            "taxable_minor, tax_minor, gross_minor) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7::timestamptz, 'MUR', $8::bigint - $9::bigint, $9::bigint, $8::bigint)",
            {id, shop.tenant_id, store.value_or(shop.store_id), supplier_id, fmt::format("PO-R1-{:06}", ++serial),
             status, received_at, gross, tax});
        return id;
    }
    void purchase_return(const Uuid& purchase_id, const Uuid& supplier_id, std::string_view returned_at,
                         std::int64_t gross) {
        // The same amount goes in as taxable and as gross, so a return carries no tax of its own.
        // The caller must pass the supplier of the purchase, as it is not looked up here.
        pool().execute(
            "INSERT INTO purchase_return (id, tenant_id, store_id, purchase_id, supplier_id, number, returned_at, "
            "reason, currency, taxable_minor, gross_minor) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7::timestamptz, 'damaged', 'MUR', $8, $8)",
            {Uuid::v7(), shop.tenant_id, shop.store_id, purchase_id, supplier_id, fmt::format("PR-R1-{:06}", ++serial),
             returned_at, gross});
    }

    void ledger(std::string_view direction, std::string_view date, std::int64_t tax, bool voided = false) {
        // The row is selected from the tenant's category, so if that code does not exist nothing
        // is inserted and no error is raised. Net is always 1000, so a tax of 150 gives a gross of
        // 1150. Any direction other than income uses the RENT category.
        pool().execute(
            "INSERT INTO ledger_entry (id, tenant_id, store_id, category_id, direction, number, entry_date, currency, "
            "net_minor, tax_minor, gross_minor, voided_at, voided_reason) "
            "SELECT $1, $2, $3, c.id, $4, $5, $6::date, 'MUR', 1000, $7::bigint, 1000 + $7::bigint, "
            "CASE WHEN $8::boolean THEN now() END, CASE WHEN $8::boolean THEN 'typo' END "
            "FROM ledger_category c WHERE c.tenant_id = $2 AND c.code = $9",
            {Uuid::v7(), shop.tenant_id, shop.store_id, direction, fmt::format("L-R1-{:06}", ++serial), date, tax,
             voided, direction == "income" ? "RENTIN" : "RENT"});
    }

    // Stock on hand of an item in the store: one movement in or out.
    void stock(const Uuid& item_id, std::int64_t on_hand_milli) {
        // The quantity is stored without a sign and the kind of movement gives the direction:
        // -2500 becomes a sale of 2500, while 0 counts as a restock of nothing. A second call for
        // the same item adds another movement and does not replace the first.
        pool().execute(
            "INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom) "
            "VALUES ($1, $2, $3, $4, $5, $6, 'each')",
            {Uuid::v7(), shop.tenant_id, shop.store_id, item_id,
             on_hand_milli >= 0 ? "customer_return_restock" : "sale",
             on_hand_milli >= 0 ? on_hand_milli : -on_hand_milli});
    }
};

}  // namespace tarvenel::test::reports
