// The bill routes through the real server: posting, the till of a session, lookup with its key
// order, returnable lines and the till's series.

#include <gtest/gtest.h>

#include <algorithm>

#include "api_client.hpp"
#include "sales_fixture.hpp"

namespace tarvenel::test::sales {
namespace {

// Posts bills built in memory to the bill routes and holds the answers, the log and the stored
// rows against what a till relies on. A bill goes through the program's own JSON writer and is
// parsed again, so a test can also alter the body before it is sent. The fixture signs a cashier
// in and adds two items before each test, and the bills sell those items. Tests that read a bill
// back, return part of it or ask for the next sequence depend on the posts made earlier in the
// same test.
nlohmann::json body_of(const BillSubmission& bill) {
    return nlohmann::json::parse(::tarvenel::json::write(bill).dump());
}

// SetUp signs in without naming a till, and the tests here use that token for till 01. A test
// about a session bound to one till signs in again for a token of its own.
class BillRoutes : public ShopApiTest {
  protected:
    void SetUp() override {
        token = sign_in(shop, "marie", "sunrise2024");
        for (const char* sku : {"TEA-1", "MUG-1"}) {
            // The SKU serves as the name too. The item takes whichever tax class of the tenant the
            // subquery finds, so tests must not assume a particular one.
            pool().execute(
                "INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom) SELECT $1, $2, $3, $3, "
                "(SELECT id FROM tax_class WHERE tenant_id = $2 LIMIT 1), 'each'",
                {Uuid::v7(), shop.tenant_id, std::string(sku)});
        }
    }
    Answer post_bill(const BillSubmission& bill, const Token& as) { return post("/v1/bills", body_of(bill), as); }
    std::string token;
};

// Bills on a full disk under the data folder answer the database failure, as before, and the log
// says why: once a minute, not once a bill.
TEST_F(BillRoutes, AFullDiskIsLoggedOnceAMinute) {
    LogCapture log("tarvenel_store::error");
    // The trigger raises PostgreSQL's own disk_full condition, so the server meets the error code
    // of a real full disk without one having to be filled.
    pool().execute(R"(CREATE FUNCTION no_room() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION 'could not extend file: No space left on device' USING ERRCODE = 'disk_full';
END $$)");
    pool().execute("CREATE TRIGGER no_room BEFORE INSERT ON sale_document FOR EACH ROW EXECUTE FUNCTION no_room()");
    FixedClock clock;
    // A line counts only if it equals the text as a whole, so an entry with anything added to it
    // would not be found.
    const auto reported = [&] {
        const auto lines = log.lines();
        return std::count(lines.begin(), lines.end(), "ERROR the data folder's disk is full");
    };
    // Each call builds a new bill with its own client_ref, so none of them is a repeat of an
    // earlier one. The client sees only the general database answer; the reason goes to the log.
    const auto refused = [&] {
        const Answer a = post_bill(bill_of({line("TEA-1")}), token);
        EXPECT_EQ(a.status, 500);
        EXPECT_EQ(a.body, R"({"error":"database","message":"the store server could not complete the request"})");
    };
    for (int i = 0; i < 5; ++i) refused();
    EXPECT_EQ(reported(), 1);
    // Time is moved by hand. At 59 seconds the line is still held back, and at 61 it is written
    // again. The minute runs from the line that was logged: had the refusal at 59 seconds started
    // it afresh, the one at 61 would have stayed silent.
    clock.advance(std::chrono::seconds(59));
    refused();
    EXPECT_EQ(reported(), 1);
    clock.advance(std::chrono::seconds(2));
    refused();
    EXPECT_EQ(reported(), 2);
    EXPECT_EQ(count(pool(), "SELECT count(*) FROM sale_document"), 0);
}

TEST_F(BillRoutes, PostLookUpAndReturn) {
    // The tea comes to 1000 + 150 = 1150 and the mug to 5000 + 750 = 5750, so 6900 is payable. The
    // changes below leave these amounts alone, because the totals were already summed by bill_of.
    auto bill = bill_of({line("TEA-1", 2000), line("MUG-1", 1000, 5000)});
    bill.lines[1].promotion_code = "MUGS10";
    // 6.00 off the mug: 5.00 by its rule, 1.00 by hand.
    bill.lines[1].unit_price_minor = 6350;
    // 6350 less 600 is 5750, the gross of the mug line, so price, discount and gross agree.
    bill.lines[1].discount_minor = 600;
    bill.lines[1].manual_discount_minor = 100;
    // 7150 is handed over for an amount of 6900. Only the amount counts towards the payable; the
    // 250 more is the change.
    bill.tenders[0].tendered_minor = bill.tenders[0].amount_minor + 250;
    // A card tender of 0 keeps the sum at 6900 and still gives the lookup a second tender with a
    // reference and a masked number. It sets no tendered_minor, which has to come back as null.
    bill.tenders.push_back(
        {.method = "card", .amount_minor = 0, .currency = "MUR", .reference = "R1", .masked = "**** 4242"});
    const Answer first = post_bill(bill, token);
    ASSERT_EQ(first.status, 200) << first.body;
    // The raw text is compared because nlohmann::json sorts the keys of an object, which would
    // hide the order they were sent in.
    EXPECT_EQ(first.body.substr(0, 14), R"({"document_id")");
    // The number is made of the store AB, the till 01, the fiscal year 26 and a sequence of six
    // digits.
    EXPECT_EQ(first.json()["number"], "AB01-26-000001");
    EXPECT_TRUE(first.json()["fiscal_state"].is_null());
    EXPECT_EQ(first.json()["duplicate"], false);
    // The very same bill, client_ref included, is sent again, as a till does when it got no
    // answer. It gets the first document's id with duplicate set, and no second document.
    const Answer again = post_bill(bill, token);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["document_id"], first.json()["document_id"]);
    EXPECT_EQ(again.json()["duplicate"], true);

    const Answer got = get("/v1/bills/AB01-26-000001", token);
    ASSERT_EQ(got.status, 200) << got.body;
    const auto detail = got.json();
    std::vector<std::string> keys;
    for (const auto& [key, value] : detail.items()) keys.push_back(key);
    // The whole list is compared, so a key that is added, dropped or renamed fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"authority_ref", "cashier", "currency", "customer", "fiscal_state",
                                              "gross_minor", "issued_at", "kind", "lines", "number", "payable_minor",
                                              "qr_payload", "receipt_warning", "reverses", "round_off_minor",
                                              "tax_minor", "taxable_minor", "tenders", "till_code"}));
    EXPECT_EQ(detail["cashier"], "Marie Laval");
    EXPECT_EQ(detail["receipt_warning"], "TEST SYSTEM — NOT A VALID FISCAL DOCUMENT");
    EXPECT_EQ(detail["till_code"], "01");
    EXPECT_EQ(detail["lines"].size(), 2u);
    EXPECT_EQ(detail["lines"][1]["line_no"], 2);
    EXPECT_EQ(detail["tenders"][0]["method"], "cash");
    EXPECT_EQ(detail["tenders"][1]["method"], "card");
    // What the receipt prints again: the rule, the line's taxes and treatment, the cash handed over.
    EXPECT_TRUE(detail["lines"][0]["promotion_code"].is_null());
    EXPECT_EQ(detail["lines"][1]["promotion_code"], "MUGS10");
    EXPECT_TRUE(detail["lines"][0]["manual_discount_minor"].is_null());
    EXPECT_EQ(detail["lines"][1]["discount_minor"], 600);
    EXPECT_EQ(detail["lines"][1]["manual_discount_minor"], 100);
    EXPECT_EQ(detail["lines"][1]["taxes"],
              nlohmann::json::parse(R"([{"amount_minor": 750, "component": "VAT", "rate_bps": 1500}])"));
    // The expected treatment is read from the rate version still open for the item's tax class,
    // because SetUp did not choose that class by name.
    EXPECT_EQ(
        detail["lines"][1]["treatment"],
        pool()
            .query_one("SELECT v.treatment FROM item i JOIN tax_rate_version v ON v.tax_class_id = i.tax_class_id "
                       "WHERE i.sku = 'MUG-1' AND i.tenant_id = $1 AND v.valid_to IS NULL",
                       {shop.tenant_id})
            .get<std::string>(0));
    EXPECT_EQ(detail["tenders"][0]["tendered_minor"], bill.tenders[0].amount_minor + 250);
    EXPECT_TRUE(detail["tenders"][0]["reference"].is_null());
    EXPECT_EQ(detail["tenders"][1]["masked"], "**** 4242");
    EXPECT_EQ(detail["tenders"][1]["reference"], "R1");
    EXPECT_TRUE(detail["tenders"][1]["tendered_minor"].is_null());
    // Numbers are matched by case: the same number in small letters is not found.
    EXPECT_EQ(get("/v1/bills/ab01-26-000001", token).status, 404);

    auto note = credit_note("AB01-26-000001", {{"TEA-1", 1}}, 500);
    const Answer returned = post_bill(note, token);
    ASSERT_EQ(returned.status, 200) << returned.body;
    EXPECT_EQ(get("/v1/bills/" + returned.json()["number"].get<std::string>(), token).json()["reverses"],
              "AB01-26-000001");

    const Answer left = get("/v1/bills/AB01-26-000001/returnable", token);
    ASSERT_EQ(left.status, 200) << left.body;
    const auto r = left.json();
    EXPECT_EQ(r["age_days"], 0);
    EXPECT_EQ(r["fully_returned"], false);
    EXPECT_EQ(r["lines"][0]["sku"], "TEA-1");
    EXPECT_EQ(r["lines"][0]["returned_milli"], 500);
    EXPECT_EQ(r["lines"][0]["returnable_milli"], 1500);
    EXPECT_EQ(r["lines"][0]["taxes"][0]["component"], "VAT");
    EXPECT_EQ(r["lines"][1]["returnable_milli"], 1000);
    // A credit note is not a bill that goods come back from.
    EXPECT_EQ(get("/v1/bills/" + returned.json()["number"].get<std::string>() + "/returnable", token).message(),
              fmt::format("bill '{}' not found", returned.json()["number"].get<std::string>()));
}

TEST_F(BillRoutes, ASessionOfOneTillCannotPostForAnother) {
    const std::string till_token = sign_in(shop, "marie", "sunrise2024", std::string("01"));
    const Answer refused = post_bill(bill_of({line("TEA-1")}, "02"), till_token);
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_EQ(refused.message(), "this session belongs to till 01");
    // The same session may post for its own till, so the refusal above is about the till and not
    // about the sign-in.
    EXPECT_EQ(post_bill(bill_of({line("TEA-1")}, "01"), till_token).status, 200);
}

TEST_F(BillRoutes, RefusedBodiesAndChecksAnswerTheirTexts) {
    auto body = body_of(bill_of({line("TEA-1")}));
    // The field is removed from the JSON because a BillSubmission always has a kind and could not
    // leave it out.
    body.erase("kind");
    const Answer missing = post("/v1/bills", body, token);
    EXPECT_EQ(missing.status, 422);
    EXPECT_NE(missing.body.find("missing field `kind`"), std::string::npos) << missing.body;

    auto bill = bill_of({line("TEA-1")});
    // One line comes to 1000 + 150 = 1150, so taking 1 off the tender leaves it one short. A bill
    // that does not add up answers 422, while a malformed value, as below, answers 400.
    bill.tenders[0].amount_minor -= 1;
    const Answer short_paid = post_bill(bill, token);
    EXPECT_EQ(short_paid.status, 422);
    EXPECT_EQ(short_paid.message(), "tendered 1149 is less than payable 1150");

    auto odd_rule = bill_of({line("TEA-1")});
    // The length of 7 is allowed; the small letters and the space are what break the rule.
    odd_rule.lines[0].promotion_code = "mugs 10";
    const Answer refused_rule = post_bill(odd_rule, token);
    EXPECT_EQ(refused_rule.status, 400);
    EXPECT_EQ(refused_rule.message(), "line 1: promotion_code must be 2 to 12 capital letters or digits");

    // The part given by hand is a part of the line's discount, never more nor below nothing.
    for (const std::int64_t manual : {-1, 301}) {
        auto odd_part = bill_of({line("TEA-1"), line("MUG-1")});
        odd_part.lines[1].discount_minor = 300;
        odd_part.lines[1].manual_discount_minor = manual;
        const Answer refused_part = post_bill(odd_part, token);
        EXPECT_EQ(refused_part.status, 400);
        EXPECT_EQ(refused_part.message(),
                  fmt::format("line 2: manual_discount_minor {} is not part of the discount 300", manual));
    }
}

// A bill whose movement would take an item's on-hand past what its readers can sum is refused
// whole, so the stock list, the dashboard and the item's movements go on answering for everyone.
TEST_F(BillRoutes, ABillThatWouldTakeStockPast64BitsIsRefused) {
    // The huge line has a taxable of 0, so the money still balances at 1150 and only the quantity
    // is out of range. The sound mug line comes first, to show that it is not kept either.
    const auto bill = bill_of({line("MUG-1"), line("TEA-1", INT64_MAX, 0)});
    // The second attempt carries the same client_ref. It must be refused again and not answered as
    // a duplicate, which it would be if the first had left a document behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Answer a = post_bill(bill, token);
        EXPECT_EQ(a.status, 400) << a.body;
        EXPECT_EQ(a.message(),
                  "TEA-1: the stock on hand would pass the largest quantity the store can keep: check the quantity; "
                  "nothing was recorded");
    }
    EXPECT_EQ(count(pool(), "SELECT count(*) FROM sale_document"), 0);
    EXPECT_EQ(count(pool(), "SELECT count(*) FROM stock_movement"), 0);
    for (const char* read : {"/v1/stores/AB/stock", "/v1/stores/AB/dashboard", "/v1/stores/AB/stock/TEA-1/movements"}) {
        EXPECT_EQ(get(read, token).status, 200) << read;
    }
    const Answer next = post_bill(bill_of({line("TEA-1", 2000)}), token);
    ASSERT_EQ(next.status, 200) << next.body;
    // The refused attempts used up no number: the first bill that is accepted still gets sequence
    // 1.
    EXPECT_EQ(next.json()["number"], "AB01-26-000001");
}

TEST_F(BillRoutes, TheTillSeriesAnswersTheNextSequence) {
    // This bill takes sequence 1 of year 26 on till 01, so the first case expects 2. Another year
    // has its own series and starts at 1, and a store code in small letters does not reach the
    // series of AB.
    post_bill(bill_of({line("TEA-1")}), token);
    const struct {
        std::string target;
        std::string year;
        int next;
    } cases[] = {{"/v1/tills/AB/01/series?fiscal_year=26", "26", 2},
                 {"/v1/tills/AB/01/series?fiscal_year=27&other=1", "27", 1},
                 {"/v1/tills/ab/01/series?fiscal_year=26", "26", 1},
                 {"/v1/tills/AB/01/series?fiscal_year=", "", 1}};
    for (const auto& c : cases) {
        const Answer a = get(c.target, token);
        ASSERT_EQ(a.status, 200) << c.target;
        // The body is compared as text, key order included. Doubled braces are how fmt writes a
        // single one.
        EXPECT_EQ(a.body, fmt::format(R"({{"fiscal_year":"{}","next_sequence":{}}})", c.year, c.next)) << c.target;
    }
    // Leaving the parameter out altogether is refused, so the route does not fall back on a year
    // of its own.
    EXPECT_EQ(get("/v1/tills/AB/01/series", token).status, 400);
}

}  // namespace
}  // namespace tarvenel::test::sales
