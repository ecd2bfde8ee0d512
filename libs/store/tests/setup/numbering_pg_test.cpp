// Document numbering: how office numbers and bill numbers read, the settings that change them,
// the till series that only moves up (also under concurrent raises), and the overview.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>

#include "setup/numbering.hpp"
#include "shop.hpp"

namespace tarvenel::store::setup {
namespace {

using test::api_error;
using test::count;
using test::fresh_shop;
using test::Shop;

// Pure formatting, so this test needs no shop. The pad is a minimum width and not a limit: 42 at
// pad 6 becomes 000042, while 1234567 already has seven digits and is printed whole, since cutting
// it would make two documents share a number.
TEST(SetupNumberShapes, OfficeNumbersAndBillPreviews) {
    EXPECT_EQ(format_office_number("PO", "MAI", 42, 6), "PO-MAI-000042");
    EXPECT_EQ(format_office_number("PO", "MAI", 1234567, 6), "PO-MAI-1234567");
    EXPECT_EQ(format_office_number("INV", "MAI", 42, 4), "INV-MAI-0042");
    // The overload that takes a NumberFormat follows the same rule: 12345 is one digit wider than
    // the pad of 4 and stays whole.
    EXPECT_EQ(format_office_number(NumberFormat{"INV", 4}, "MAI", 12345), "INV-MAI-12345");
    EXPECT_EQ(format_office_number("PO", "AB", 1234567, 3), "PO-AB-1234567");
    EXPECT_EQ(format_office_number("EXP", "B2", 1, 8), "EXP-B2-00000001");

    // In a bill number the prefix and the till code are joined without a dash, so AB and 01 read
    // AB01. Only the year and the sequence are set off by dashes.
    EXPECT_EQ(bill_number_preview("AB", "01", "26", 412, 6), "AB01-26-000412");
    EXPECT_EQ(bill_number_preview("AB", "01", "26", 412, 4), "AB01-26-0412");
    EXPECT_EQ(bill_number_preview("AB", "01", "26", 412, 2), "AB01-26-0412");    // clamped up to 4
    EXPECT_EQ(bill_number_preview("AB", "01", "26", 412, 9), "AB01-26-000412");  // clamped down to 6
    // The clamp to 4 to 6 digits acts on the padding, not on the number, so a seven-digit sequence
    // still comes out complete.
    EXPECT_EQ(bill_number_preview("AB", "01", "26", 1000000, 6), "AB01-26-1000000");

    // The type is matched exactly. A capital letter, an unknown type or an empty one gets the
    // general prefix DOC instead of an error.
    const std::pair<std::string_view, std::string_view> defaults[] = {
        {"purchase", "PO"},  {"purchase_return", "PR"}, {"expense", "EXP"}, {"income", "INC"},
        {"Purchase", "DOC"}, {"sale", "DOC"},           {"", "DOC"},
    };
    for (const auto& [type, prefix] : defaults) EXPECT_EQ(default_prefix(type), prefix) << type;
}

// Each test gets its own shop with store code AB. That is why the tests can expect absolute row
// counts and can carry state from one step to the next without disturbing one another.
class SetupNumbering : public ::testing::Test {
  protected:
    void SetUp() override { shop_ = std::make_unique<Shop>(fresh_shop("AB")); }
    // Runs after every test of the fixture, although only the overview test sets a clock, so that
    // its date in 2031 does not reach a test that runs later.
    void TearDown() override { set_clock_for_tests({}); }
    Shop& shop() { return *shop_; }
    db::Pool pool() { return shop_->state.pool; }
    const AppState& state() { return shop_->state; }

    // Filters on the code alone, so it finds the right till only while no other store in the
    // database uses the same code.
    Uuid till(std::string_view code) {
        return pool().query_one("SELECT id FROM till WHERE code = $1", {code}).get<Uuid>(0);
    }
    // The active flag is left to the column's default. The overview test relies on that default
    // being true, because it expects till 02 to be listed without switching it on.
    void add_till(std::string_view code) {
        pool().execute("INSERT INTO till (id, tenant_id, store_id, code, name) VALUES ($1, $2, $3, $4, $5)",
                       {Uuid::v7(), shop().tenant_id, shop().store_id, code, "Lane " + std::string(code)});
    }
    // Writes the row directly with a number chosen by the caller. This lets a test set up numbers
    // that the current format would not produce, such as one with an old prefix or a malformed
    // tail.
    void purchase(std::string_view number) {
        auto p = pool();
        // The first call creates supplier S1 and later calls reuse it. Without the conflict
        // clause, the second purchase in a test would break the uniqueness of tenant and code.
        p.execute(
            "INSERT INTO supplier (id, tenant_id, code, name) VALUES ($1, $2, 'S1', 'Supplier') "
            "ON CONFLICT (tenant_id, code) DO NOTHING",
            {Uuid::v7(), shop().tenant_id});
        // The supplier's id is looked up by its code, because the id generated above is thrown
        // away when S1 already existed.
        p.execute(R"(
            INSERT INTO purchase (id, tenant_id, store_id, supplier_id, number, currency)
            SELECT $1, $2, $3, s.id, $4, 'MUR' FROM supplier s WHERE s.tenant_id = $2 AND s.code = 'S1')",
                  {Uuid::v7(), shop().tenant_id, shop().store_id, number});
    }
    void ledger(std::string_view direction, std::string_view number, bool voided = false) {
        // The direction stored is that of the category found, so the two cannot disagree. If the
        // tenant has no category for the direction, the SELECT yields nothing and no entry is
        // written. The two CASE expressions set the time and the reason of voiding together, or
        // leave both null.
        pool().execute(R"(
            INSERT INTO ledger_entry (id, tenant_id, store_id, category_id, direction, number, entry_date, currency,
                                      net_minor, gross_minor, voided_at, voided_reason)
            SELECT $1, $2, $3, c.id, c.direction, $5, DATE '2026-01-02', 'MUR', 100, 100,
                   CASE WHEN $6 THEN now() END, CASE WHEN $6 THEN 'typo' END
              FROM ledger_category c WHERE c.tenant_id = $2 AND c.direction = $4 ORDER BY c.code LIMIT 1)",
                       {Uuid::v7(), shop().tenant_id, shop().store_id, direction, number, voided});
    }

  private:
    std::unique_ptr<Shop> shop_;
};

// The cases share one store and run in order, so each accepted one overwrites the last. The check
// at the end depends on which accepted row comes last.
TEST_F(SetupNumbering, TheBillPrefixAndDigits) {
    const std::string prefix_text =
        "a bill prefix is one to three letters or digits — the rest of the sixteen characters is spent on the lane, "
        "the year and the sequence";
    const std::string digits_text =
        "the sequence is padded to between 4 and 6 digits: fewer runs out inside a year, more does not fit";
    struct Case {
        std::string prefix;
        int32_t digits;
        std::string answer;  // the InvoiceFormat, or the refusal
    };
    // The prefix is trimmed and put in capitals before it is tested, so " inv " is stored as INV.
    // A blank prefix is no error: it drops the custom one, and the store code AB is used again.
    const Case cases[] = {
        {" inv ", 5, R"({"prefix":"INV","digits":5,"custom_prefix":true})"},
        {"", 6, R"({"prefix":"AB","digits":6,"custom_prefix":false})"},
        {"x9", 4, R"({"prefix":"X9","digits":4,"custom_prefix":true})"},
        {" \t ", 6, R"({"prefix":"AB","digits":6,"custom_prefix":false})"},
        {"ABCD", 6, prefix_text},
        {"A-1", 6, prefix_text},
        {"ü", 6, prefix_text},
        {"ABCD", 9, prefix_text},  // the prefix is reported first
        {"INV", 3, digits_text},
        {"INV", 7, digits_text},
        {"INV", -4, digits_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix + "/" + std::to_string(c.digits));
        const SaveInvoiceFormat body{c.prefix, c.digits};
        // An accepted answer is a JSON object and starts with a brace, which none of the refusal
        // texts does, so the first character is enough to choose the branch.
        if (c.answer.front() == '{') {
            EXPECT_EQ(json::write(store_invoice_format(state().pool, std::nullopt, "AB", body)).dump(), c.answer);
        } else {
            auto e = api_error([&] { store_invoice_format(state().pool, std::nullopt, "AB", body); });
            EXPECT_EQ(e.status(), 400);
            EXPECT_EQ(e.text(), c.answer);
        }
    }
    // The body is valid here, so the refusal can only come from the store code, which is matched
    // with its case.
    auto e = api_error([&] { store_invoice_format(state().pool, std::nullopt, "ab", SaveInvoiceFormat{"INV", 6}); });
    EXPECT_EQ(e.text(), "store 'ab' not found");
    // A refused request changed nothing: the last accepted one stands.
    auto p = pool();
    // The last accepted case is the blank prefix with 6 digits. Had any of the seven refused
    // bodies after it been stored, the prefix or the digits would differ here.
    EXPECT_EQ(json::write(numbering::invoice_format(p, std::nullopt, "AB")).dump(),
              R"({"prefix":"AB","digits":6,"custom_prefix":false})");
}

// The refusals come first, while the table is still empty. The second half then builds up
// purchases and ledger entries, and each expected number depends on the rows written before it.
TEST_F(SetupNumbering, OfficeFormatsAreCheckedStoredAndContinueTheCount) {
    struct Case {
        std::string type, prefix;
        int32_t pad;
        std::string code;
        int status;
        std::string message;
    };
    // The "sale" row is wrong in all four values and still answers with the document type, which
    // fixes that check as the first. The other rows have a single fault each, so they say nothing
    // about the order of the remaining checks.
    const Case refusals[] = {
        {"Purchase", "PO", 6, "AB", 404, "document type 'Purchase' not found"},
        {"sale", "!!", 1, "zz", 404, "document type 'sale' not found"},  // before any other check
        {"invoices", "PO", 6, "AB", 404, "document type 'invoices' not found"},
        {"purchase", "PURCHAS", 6, "AB", 400, "a prefix is one to six letters or digits, e.g. PO or INV"},
        {"purchase", "  ", 6, "AB", 400, "a prefix is one to six letters or digits, e.g. PO or INV"},
        {"purchase", "P O", 6, "AB", 400, "a prefix is one to six letters or digits, e.g. PO or INV"},
        {"purchase", "PO", 2, "AB", 400, "the sequence is padded to between 3 and 8 digits"},
        {"purchase", "PO", 9, "AB", 400, "the sequence is padded to between 3 and 8 digits"},
        {"purchase", "PO", 6, "ab", 404, "store 'ab' not found"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.type + " " + c.prefix);
        auto e = api_error([&] {
            store_number_format(state().pool, std::nullopt, c.code, c.type, SaveFormat{c.prefix, c.pad});
        });
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.text(), c.message);
    }
    EXPECT_EQ(count(pool(), "SELECT count(*) FROM numbering_format"), 0);

    auto p = pool();
    // With no purchase stored yet, the count starts at 1.
    EXPECT_EQ(next_document_number(p, shop().store_id, "purchase"), 1);
    // The highest sequence among these is 41, so the next is 42. The 7 under another prefix is
    // lower, and 7X is not a plain number, so it must neither raise the count nor make it fail.
    purchase("PO-AB-000041");
    purchase("BUY-AB-000007");
    purchase("PO-AB-7X");
    EXPECT_EQ(
        json::write(store_number_format(state().pool, std::nullopt, "AB", "purchase", SaveFormat{" po ", 6})).dump(),
        R"({"document_type":"purchase","prefix":"PO","pad":6,"custom":true,"next":42,"preview":"PO-AB-000042"})");
    // The next number stays 42 although the highest one stored with BUY is 7. The sequence is
    // taken over all prefixes, so changing the prefix does not restart the count.
    EXPECT_EQ(
        json::write(store_number_format(state().pool, std::nullopt, "AB", "purchase", SaveFormat{"buy", 3})).dump(),
        R"({"document_type":"purchase","prefix":"BUY","pad":3,"custom":true,"next":42,"preview":"BUY-AB-042"})");
    // The second save replaced the first, so one document type keeps one row.
    EXPECT_EQ(count(p, "SELECT count(*) FROM numbering_format"), 1);
    auto format = number_format_lookup(p, shop().tenant_id, "purchase");
    EXPECT_EQ(format.prefix, "BUY");
    EXPECT_EQ(format.pad, 3);
    // The lookup answers an unknown type with DOC and 6 digits, whereas saving a format or asking
    // for the next number refuses it. A wrongly cased type therefore misses the stored BUY format
    // without an error.
    format = number_format_lookup(p, shop().tenant_id, "Purchase");
    EXPECT_EQ(format.prefix, "DOC");
    EXPECT_EQ(format.pad, 6);
    format = number_format_lookup(p, shop().tenant_id, "income");
    EXPECT_EQ(format.prefix, "INC");

    // Expenses and income count apart, voided entries included.
    for (int i = 1; i <= 10; ++i) ledger("expense", fmt::format("EXP-AB-{:06}", i), i == 10);
    EXPECT_EQ(next_document_number(p, shop().store_id, "expense"), 11);
    // Both directions live in ledger_entry, so a 1 here shows that the ten expenses are not
    // counted as income.
    EXPECT_EQ(next_document_number(p, shop().store_id, "income"), 1);
    EXPECT_EQ(next_document_number(p, shop().store_id, "purchase_return"), 1);
    auto e = api_error([&] { next_document_number(p, shop().store_id, "invoices"); });
    EXPECT_EQ(e.text(), "document type 'invoices' not found");
}

// The cases build on one another: the refusal of 411 makes sense only after 412 has been accepted,
// so their order must be kept.
TEST_F(SetupNumbering, ASeriesIsRaisedButNeverLowered) {
    struct Case {
        std::string store, till, year;
        int32_t next;
        int status;
        std::string answer;
    };
    // The year is tested as sent, without trimming, so " 6" is refused. Both ends of the range are
    // allowed, hence 1000000 passes and 1000001 does not. Repeating 412 is accepted because it
    // lowers nothing, while 411 is refused. Year 25 has a series of its own and is not held back
    // by the 412 of year 26.
    const Case cases[] = {
        {"AB", "01", "2026", 5, 400, "the fiscal year is two digits, e.g. 26"},
        {"AB", "01", "6", 5, 400, "the fiscal year is two digits, e.g. 26"},
        {"AB", "01", " 6", 5, 400, "the fiscal year is two digits, e.g. 26"},
        {"AB", "01", "2a", 5, 400, "the fiscal year is two digits, e.g. 26"},
        {"AB", "99", "2a", 5, 400, "the fiscal year is two digits, e.g. 26"},  // before the till is looked for
        {"AB", "01", "26", 0, 400, "the next number must be between 1 and 1000000"},
        {"AB", "01", "26", -5, 400, "the next number must be between 1 and 1000000"},
        {"AB", "01", "26", 1000001, 400, "the next number must be between 1 and 1000000"},
        {"AB", "09", "26", 5, 404, "till 'AB09' not found"},
        {"ab", "01", "26", 5, 404, "till 'ab01' not found"},
        {"AB", "01", "26", 412, 200,
         R"({"till_code":"01","till_name":"Lane 1","fiscal_year":"26","next_sequence":412,"preview":"AB01-26-000412"})"},
        {"AB", "01", "26", 412, 200,
         R"({"till_code":"01","till_name":"Lane 1","fiscal_year":"26","next_sequence":412,"preview":"AB01-26-000412"})"},
        {"AB", "01", "26", 411, 400,
         "till AB01 is already at 000412 for 26; a series only moves up — a lower number would be issued twice"},
        {"AB", "01", "25", 1000000, 200,
         R"({"till_code":"01","till_name":"Lane 1","fiscal_year":"25","next_sequence":1000000,)"
         R"("preview":"AB01-25-1000000"})"},
    };
    auto p = pool();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store + c.till + "/" + c.year + "/" + std::to_string(c.next));
        const RaiseSeries body{c.year, c.next};
        if (c.status == 200) {
            EXPECT_EQ(json::write(raise_series(state().pool, std::nullopt, c.store, c.till, body)).dump(), c.answer);
        } else {
            auto e = api_error([&] { raise_series(state().pool, std::nullopt, c.store, c.till, body); });
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.text(), c.answer);
        }
    }
    EXPECT_EQ(count(p, "SELECT next_sequence FROM document_series WHERE fiscal_year = '26'"), 412);
    // One row for year 26 and one for year 25: the repeated 412 reused its row, and the refused
    // requests created none.
    EXPECT_EQ(count(p, "SELECT count(*) FROM document_series"), 2);

    // A retired till's series can be raised, and the preview follows the store's bill format.
    p.execute("UPDATE till SET active = FALSE WHERE code = '01'");
    // The preview is built from the format in force at the time of the call, so Q replaces AB and
    // 3 is padded to 0003.
    store_invoice_format(state().pool, std::nullopt, "AB", SaveInvoiceFormat{"Q", 4});
    EXPECT_EQ(raise_series(state().pool, std::nullopt, "AB", "01", RaiseSeries{"27", 3}).preview, "Q01-27-0003");
}

// Many threads raise the same series at once. Whatever order they get through in, the highest
// target must remain, and each refusal must be justified by a value that was really higher.
TEST_F(SetupNumbering, ConcurrentRaisesOnlyEverMoveTheSeriesUp) {
    constexpr int N = 24;
    std::vector<int32_t> targets(N);
    // The targets are 100, 110 and so on up to 330, all different, so no raise can be accepted
    // merely for repeating the current value.
    for (int i = 0; i < N; ++i) targets[i] = 100 + 10 * i;
    // The fixed seed keeps the launch order the same from run to run. What still varies is how the
    // threads interleave.
    std::shuffle(targets.begin(), targets.end(), std::mt19937(7));

    // The tasks wait on this shared future, so that the raises overlap instead of each one
    // finishing while the next thread is still being started.
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<std::optional<std::string>>> raises;
    for (int32_t target : targets) {
        // The async policy gives each raise its own thread; a deferred task would run only inside
        // get(), one after another. The target is copied because the loop variable is gone by the
        // time the task uses it. An empty result means accepted, and a text is the refusal.
        raises.push_back(std::async(std::launch::async, [&, target]() -> std::optional<std::string> {
            start.wait();
            try {
                raise_series(state().pool, std::nullopt, "AB", "01", RaiseSeries{"26", target});
                return std::nullopt;
            } catch (const ApiError& e) {
                return e.text();
            }
        }));
    }
    go.set_value();
    int accepted = 0;
    // Results are read in launch order, so raises[i] belongs to targets[i].
    for (std::size_t i = 0; i < raises.size(); ++i) {
        auto refusal = raises[i].get();
        if (!refusal) {
            ++accepted;
            continue;
        }
        // A refusal names a value the series already held, above what was asked.
        int32_t held = 0;
        // The number in the text is padded with zeros, which %d reads as decimal, so 000330 gives
        // 330. The test stops here on a mismatch, since held would still be 0 and the comparison
        // below would mislead.
        ASSERT_EQ(std::sscanf(refusal->c_str(), "till AB01 is already at %d for 26", &held), 1) << *refusal;
        EXPECT_GT(held, targets[i]);
    }
    // How many raises succeed depends on scheduling: just one if 330 gets in first, all 24 if they
    // happen to arrive in rising order.
    EXPECT_GE(accepted, 1);
    auto p = pool();
    // The raise to 330 can never be refused, since nothing higher is asked for. A lower value here
    // would mean that one raise had overwritten another.
    EXPECT_EQ(
        count(p, "SELECT next_sequence FROM document_series WHERE till_id = $1 AND fiscal_year = '26'", {till("01")}),
        100 + 10 * (N - 1));
}

TEST_F(SetupNumbering, TheOverviewShowsEveryFormatAndTheActiveTillsSeries) {
    // The fiscal year shown for a till without a series comes from the clock. Fixing it in 2031
    // makes that year 31, which no stored series in this test uses.
    set_clock_for_tests([] { return Instant{std::chrono::sys_days{std::chrono::year{2031} / 3 / 1}}; });
    const std::string defaults =
        R"([{"document_type":"purchase","prefix":"PO","pad":6,"custom":false,"next":1,"preview":"PO-AB-000001"},)"
        R"({"document_type":"purchase_return","prefix":"PR","pad":6,"custom":false,"next":1,"preview":"PR-AB-000001"},)"
        R"({"document_type":"expense","prefix":"EXP","pad":6,"custom":false,"next":1,"preview":"EXP-AB-000001"},)"
        R"({"document_type":"income","prefix":"INC","pad":6,"custom":false,"next":1,"preview":"INC-AB-000001"}])";
    // Till 01 has no stored series yet, but it is still listed, with the current year and 1 as the
    // next number.
    EXPECT_EQ(json::write(load_numbering(state().pool, std::nullopt, "AB")).dump(),
              R"({"store_code":"AB","invoice":{"prefix":"AB","digits":6,"custom_prefix":false},"formats":)" + defaults +
                  R"(,"series":[{"till_code":"01","till_name":"Lane 1","fiscal_year":"31","next_sequence":1,)"
                  R"("preview":"AB01-31-000001"}]})");

    add_till("02");
    add_till("03");
    // The older year is raised first, so the expected order of 26 before 25 cannot come from the
    // order of insertion.
    raise_series(state().pool, std::nullopt, "AB", "02", RaiseSeries{"25", 7});
    raise_series(state().pool, std::nullopt, "AB", "02", RaiseSeries{"26", 30});
    pool().execute("UPDATE till SET active = FALSE WHERE code = '03'");
    store_number_format(state().pool, std::nullopt, "AB", "expense", SaveFormat{"OUT", 4});
    // An empty prefix with 4 digits changes only the padding, so the bill previews below keep AB
    // but shrink to four digits.
    store_invoice_format(state().pool, std::nullopt, "AB", SaveInvoiceFormat{"", 4});
    const auto overview = load_numbering(state().pool, std::nullopt, "AB");
    // The formats come in a fixed order of purchase, purchase return, expense and income, so index
    // 2 is the expense format just saved and its neighbours must still be defaults.
    EXPECT_EQ(json::write(overview.formats[2]).dump(),
              R"({"document_type":"expense","prefix":"OUT","pad":4,"custom":true,"next":1,"preview":"OUT-AB-0001"})");
    EXPECT_FALSE(overview.formats[0].custom);
    EXPECT_FALSE(overview.formats[3].custom);
    std::vector<std::string> series;
    for (const auto& s : overview.series) series.push_back(s.till_code + " " + s.fiscal_year + " " + s.preview);
    // Till 01 falls back to the clock's year. Till 02 shows its stored years, newest first, and
    // gets no extra line for 31. Till 03 is inactive and missing.
    EXPECT_EQ(series, (std::vector<std::string>{"01 31 AB01-31-0001", "02 26 AB02-26-0030", "02 25 AB02-25-0007"}));

    pool().execute("UPDATE till SET active = FALSE");
    EXPECT_TRUE(load_numbering(state().pool, std::nullopt, "AB").series.empty());
    auto e = api_error([&] { load_numbering(state().pool, std::nullopt, "ab"); });
    EXPECT_EQ(e.text(), "store 'ab' not found");
}

}  // namespace
}  // namespace tarvenel::store::setup
