/*
 * Drives shifts over HTTP as the signed-in owner and writes the sales around them straight into
 * the tables, so a test can set up what a report should count without recording bills. A test
 * opens a shift, attaches documents and audit events to it by its id, and then moves cash, closes
 * or asks for the report. The request helpers hand back the raw answer, so refusals can be tested
 * as well; open_shift is the one that expects success. GoogleTest builds a new fixture for each
 * test, so shop, server and document numbers start afresh.
 */
#pragma once
// A shop (store AB, lanes 01 and 02) behind its own server, with what a shift's report counts
// written as the bill recording would write it: sale documents naming the shift, their tenders and
// lines, and audit events.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api_client.hpp"
#include "shop.hpp"

namespace tarvenel::test::shifts {

namespace db = store::db;

// The method is free text, so a test can use any tender name. The currency is not here because
// document() writes MUR for all of them.
struct Tender {
    std::string method;
    std::int64_t amount_minor;
};

class ShiftShop : public ::testing::Test {
  protected:
    // The members are initialised in this order and depend on it: the server needs the shop's
    // state, the client the server's port, the token the client, and the lane and the item the
    // shop. Moving one up would use a member before it exists.
    Shop shop = fresh_shop();
    TestHttpServer server{shop.state};
    ApiClient api{server.port()};
    std::string token = api.sign_in(shop.code, "marie", "sunrise2024");
    Uuid second_lane = shop.add_till("02");
    Uuid item = add_item();
    int numbered = 0;

    db::Pool& pool() { return shop.pool; }

    // The tax class goes in first because the item refers to it by id.
    Uuid add_item() {
        const Uuid tax = Uuid::v7();
        pool().execute("INSERT INTO tax_class (id, tenant_id, code) VALUES ($1, $2, 'VAT15')", {tax, shop.tenant_id});
        return shop.add_item({.sku = "TEA", .name = "Tea", .tax_class = tax});
    }

    // An empty `store` stands for the shop's own code; a test passes another one to see how the
    // route answers.
    Answer open(std::string_view till = "01", std::int64_t float_minor = 1000, std::string_view store = "") {
        return api.post("/v1/shifts",
                        {{"store_code", store.empty() ? shop.code : std::string(store)},
                         {"till_code", till},
                         {"cashier_name", "Anna"},
                         {"opening_float_minor", float_minor}},
                        token);
    }
    // Opens a shift on the lane and answers its id.
    Uuid open_shift(std::string_view till = "01", std::int64_t float_minor = 1000) {
        const Answer a = open(till, float_minor);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that answers an id. After a refusal, at() throws when the body has no shift_id,
        // which ends the test.
        EXPECT_EQ(a.status, 200) << a.body;
        return *Uuid::parse(a.json().at("shift_id").get<std::string>());
    }
    Answer move(const Uuid& shift, const nlohmann::json& body) {
        return api.post("/v1/shifts/" + shift.str() + "/movements", body, token);
    }
    Answer close(const Uuid& shift, const nlohmann::json& body) {
        return api.post("/v1/shifts/" + shift.str() + "/close", body, token);
    }
    // The query is appended as it stands, so it must bring its own question mark.
    Answer report(const Uuid& shift, std::string_view query = "") {
        return api.get("/v1/shifts/" + shift.str() + "/report" + std::string(query), token);
    }

    // A document of the shift (none: of no shift) with its tenders and one line per discount.
    Uuid document(std::optional<Uuid> shift, std::string_view kind, std::initializer_list<Tender> tenders,
                  std::initializer_list<std::int64_t> discounts = {}) {
        std::optional<Uuid> reverses;
        // A credit note has to point at the document it reverses, so one is made first. It belongs
        // to no shift and has no tenders, which keeps it out of the shift's figures, but it does
        // take a number: a credit note made first is 000002, after its invoice 000001.
        if (kind == "credit_note") reverses = document(std::nullopt, "tax_invoice", {});
        const Uuid id = Uuid::v7();
        const std::string number = fmt::format("AB01-26-{:06}", ++numbered);
        // The document is put on lane 01 even when the shift is on another lane; shift_id alone
        // ties it to the shift. Its own totals are zero whatever the tenders add up to.
        pool().execute(
            R"(
INSERT INTO sale_document (id, tenant_id, store_id, till_id, kind, number, fiscal_year, issued_at, reverses_id,
                           currency, taxable_minor, tax_minor, gross_minor, payable_minor, shift_id)
VALUES ($1, $2, $3, $4, $5, $6, '26', now(), $7, 'MUR', 0, 0, 0, 0, $8))",
            {id, shop.tenant_id, shop.store_id, shop.lane("01"), kind, number, reverses, shift});
        for (const auto& t : tenders) {
            pool().execute(
                "INSERT INTO tender (id, document_id, method, amount_minor, currency) VALUES ($1, $2, $3, $4, 'MUR')",
                {Uuid::v7(), id, t.method, t.amount_minor});
        }
        int line = 0;
        // Line numbers start at 1. The other amounts of a line are fixed and do not follow from
        // the discount, so a test can choose any discount it wants to see summed.
        for (const std::int64_t discount : discounts) {
            pool().execute(
                "INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, "
                "unit_price_minor, discount_minor, taxable_minor, tax_minor, gross_minor) "
                "VALUES ($1, $2, $3, $4, 'Tea', 1000, 'each', 100, $5, 100, 0, 100)",
                {Uuid::v7(), id, ++line, item, discount});
        }
        return id;
    }
    // Shift and lane are given separately, and nullopt stores an event that belongs to no shift.
    void audit(std::optional<Uuid> shift, std::string_view action, const Uuid& till) {
        pool().execute(
            "INSERT INTO audit_event (id, tenant_id, store_id, till_id, shift_id, action) "
            "VALUES ($1, $2, $3, $4, $5, $6)",
            {Uuid::v7(), shop.tenant_id, shop.store_id, till, shift, action});
    }
    // A table name cannot be a bound parameter, so it is formatted into the statement: pass
    // literal names. The count covers the whole table.
    int64_t rows(std::string_view table) { return count(pool(), fmt::format("SELECT count(*) FROM {}", table)); }
};

}  // namespace tarvenel::test::shifts
