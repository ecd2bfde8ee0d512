// First run of a fresh shop: the checks and their order, the rows a new shop starts with, and that
// a database is set up exactly once, also when two set-ups race.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "setup/provision.hpp"
#include "shop.hpp"
#include "tarvenel/auth/credentials.hpp"

namespace tarvenel::store::setup {
namespace {

using test::api_error;
using test::count;
using test::empty_database;
using test::sample_shop;

// Expected for each malformed store code in the table below, whether the length or a character is
// wrong, so those cases compare against one exact text.
constexpr std::string_view CODE_TEXT =
    "the store code is one to three letters or digits — it starts every invoice number";

// Comparing the serialised text pins the order of the fields too, and shows that missing codes are
// written as null and the account list as an empty array rather than left out.
TEST(SetupFresh, AnEmptyDatabaseIsUnprovisioned) {
    auto state = empty_database();
    db::Pool pool = state.pool;
    EXPECT_EQ(json::write(load_setup_state(pool)).dump(),
              R"({"state":"unprovisioned","store_code":null,"store_name":null,"till_code":null,"demo":false,)"
              R"("demo_accounts":[]})");
}

// The change is a plain function pointer, so the lambdas in the table can't capture anything. The
// message is only a view and must point at text that outlives the table, as string literals and
// CODE_TEXT do.
struct Refusal {
    const char* what;
    void (*change)(FreshShop&);
    std::string_view message;
};

// Bodies with two faults fix the order of the checks: company name, store code, e-mail, owner
// name, username, password. In each such case the expected message belongs to the earlier check,
// so swapping two neighbouring checks makes one of them fail.
TEST(SetupFresh, RefusesABadBodyWithTheFirstFailingCheckAndWritesNothing) {
    // The code cases separate length from alphabet. "É1" counts as two letters to a reader but is
    // refused, so accented letters don't pass as letters here.
    const Refusal cases[] = {
        {"blank legal name, bad code too",
         [](FreshShop& s) {
             // Space and tab alone count as no name. The four-letter code would give CODE_TEXT if
             // it were looked at first.
             s.legal_name = " \t ";
             s.store_code = "ABCD";
         },
         "the registered company name is required"},
        {"four letters", [](FreshShop& s) { s.store_code = "ABCD"; }, CODE_TEXT},
        {"empty code", [](FreshShop& s) { s.store_code = ""; }, CODE_TEXT},
        {"blank code", [](FreshShop& s) { s.store_code = "   "; }, CODE_TEXT},
        {"hyphen", [](FreshShop& s) { s.store_code = "A-1"; }, CODE_TEXT},
        {"accented letter", [](FreshShop& s) { s.store_code = "É1"; }, CODE_TEXT},
        {"sharp s is not upper-cased here", [](FreshShop& s) { s.store_code = "ß"; }, CODE_TEXT},
        {"bad code, bad e-mail too",
         [](FreshShop& s) {
             // Three characters is a permitted length, so it is the hyphen that fails here.
             s.store_code = "A-1";
             s.email = "nope";
         },
         CODE_TEXT},
        {"e-mail without a full stop", [](FreshShop& s) { s.email = "marie@lagon"; },
         "'marie@lagon' is not an email address"},
        {"e-mail with an inner space, cleaned in the text", [](FreshShop& s) { s.email = "  marie   laval@lagon.mu "; },
         "'marie laval@lagon.mu' is not an email address"},
        {"bad e-mail, no owner name too",
         [](FreshShop& s) {
             s.email = "x";
             s.owner.display_name = "";
         },
         "'x' is not an email address"},
        {"blank owner name, bad username too",
         [](FreshShop& s) {
             // A lone line break is blank too. The one-letter username must not be reported before
             // it.
             s.owner.display_name = "\n";
             s.owner.username = "a";
         },
         "the owner needs a name"},
        {"username too short, bad password too",
         [](FreshShop& s) {
             // Blanks are removed before the length is measured: " M " is three characters as
             // sent, but one after trimming, which is below the minimum of 2.
             s.owner.username = " M ";
             s.owner.password = "1";
         },
         "a username is 2 to 40 characters"},
        {"username with a blank inside", [](FreshShop& s) { s.owner.username = "marie laval"; },
         "a username is letters, digits and . _ - @ only"},
        {"seven digits are a PIN that is too long", [](FreshShop& s) { s.owner.password = "1357913"; },
         "a PIN must be at most 6 digits"},
        {"short password", [](FreshShop& s) { s.owner.password = "sunrise"; },
         "a password must be at least 8 characters — or use a 4 to 6 digit PIN"},
    };
    // All cases share one database, so a row left behind by any of them shows up in the counts
    // after the loop.
    auto state = empty_database();
    db::Pool pool = state.pool;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new valid body; otherwise the fault of an earlier case would
        // still be there and could be reported instead.
        FreshShop body = sample_shop();
        c.change(body);
        auto e = api_error([&] { provision_fresh_shop(state.pool, body); });
        EXPECT_EQ(e.kind(), ApiError::Kind::bad_request);
        EXPECT_EQ(e.text(), c.message);
    }
    // A tenant refers to a partner and a store refers to a tenant, so these two counts look at
    // both ends of that chain.
    EXPECT_EQ(count(pool, "SELECT count(*) FROM partner"), 0);
    EXPECT_EQ(count(pool, "SELECT count(*) FROM store"), 0);
}

// The reply is checked first, then the tables are read back with plain SQL, so that a wrong row
// can't hide behind the code that wrote it.
TEST(SetupFresh, CreatesTheWholeShopInOneGo) {
    auto state = empty_database();
    db::Pool pool = state.pool;
    // Has to be in place before the set-up runs, as the expected line is logged during that call.
    test::LogCapture log(PROVISION_LOG_TARGET);
    // The blanks and small letters are deliberate: the reply, the log line and the stored row must
    // all carry "AB".
    FreshShop body = sample_shop(" ab ");
    const auto reply = provision_fresh_shop(state.pool, body);
    EXPECT_EQ(json::write(reply).dump(),
              R"({"store_code":"AB","store_name":"Lagon Bleu","till_code":"01","demo":false,"demo_accounts":[]})");
    EXPECT_TRUE(log.contains("INFO empty database — setting up Lagon Bleu (AB)"));

    // The joins are inner joins, so a shop without its partner, barcode mask or price list would
    // give no row at all.
    auto shop = pool.query_one(R"(
        SELECT p.code, p.name AS partner_name, p.country, t.legal_name, t.trade_name, t.jurisdiction, t.base_currency,
               t.demo, s.name, s.address, s.phone, s.email, s.timezone, s.cash_rounding_unit, s.receipt_footer,
               s.invoice_prefix IS NULL AS own_prefix, m.mask, l.code AS list_code, l.channel, l.price_mode
          FROM store s JOIN tenant t ON t.id = s.tenant_id JOIN partner p ON p.id = t.partner_id
          JOIN store_barcode_mask m ON m.store_id = s.id JOIN price_list l ON l.tenant_id = t.id
         WHERE s.code = 'AB')");
    EXPECT_EQ(shop.get<std::string>("code"), "SELF");
    EXPECT_EQ(shop.get<std::string>("partner_name"), "Lagon Bleu Trading Ltd");
    EXPECT_EQ(shop.get<std::string>("country"), "MU");
    EXPECT_EQ(shop.get<std::string>("legal_name"), "Lagon Bleu Trading Ltd");
    EXPECT_EQ(shop.get<std::string>("trade_name"), "Lagon Bleu");
    EXPECT_EQ(shop.get<std::string>("jurisdiction"), "MU");
    EXPECT_EQ(shop.get<std::string>("base_currency"), "MUR");
    EXPECT_FALSE(shop.get<bool>("demo"));
    // Compared as parsed JSON, so the key order and spacing of the stored text don't matter.
    EXPECT_EQ(shop.get<nlohmann::json>("address"),
              nlohmann::json::parse(R"({"line1":"1 Rue du Port","line2":"","city":"Mahebourg","postcode":"50801"})"));
    EXPECT_EQ(shop.get<std::string>("phone"), "+230 631 0000");
    EXPECT_EQ(shop.get<std::string>("email"), "hello@lagonbleu.mu");
    EXPECT_EQ(shop.get<std::string>("timezone"), "Indian/Mauritius");
    EXPECT_EQ(shop.get<int32_t>("cash_rounding_unit"), 1);
    EXPECT_EQ(shop.get<std::vector<std::string>>("receipt_footer"),
              (std::vector<std::string>{"Merci de votre visite", "Thank you for shopping with us"}));
    // The alias is true when the invoice_prefix column is null, meaning that no prefix was stored
    // for the store.
    EXPECT_TRUE(shop.get<bool>("own_prefix"));
    EXPECT_EQ(shop.get<std::string>("mask"), "21IIIIIWWWWWC");
    EXPECT_EQ(shop.get<std::string>("list_code"), "RETAIL");
    EXPECT_EQ(shop.get<std::string>("channel"), "in_store");
    EXPECT_EQ(shop.get<std::string>("price_mode"), "inclusive");

    auto lane = pool.query_one("SELECT code, name, active FROM till");
    EXPECT_EQ(lane.get<std::string>(0), "01");
    EXPECT_EQ(lane.get<std::string>(1), "Lane 1");
    EXPECT_TRUE(lane.get<bool>(2));

    std::vector<std::string> classes;
    // Each tax class becomes one string, ordered by code. COALESCE is needed because joining a
    // null valid_to with || would turn the whole string into null. The rate is in hundredths of a
    // percent: 1500 stands for the 15% of the standard class.
    for (const auto& r : pool.query(R"(
            SELECT c.code || '|' || c.description || '|' || v.treatment || '|' || v.rate_bps || '|' || v.cess_bps
                   || '|' || v.valid_from || '|' || COALESCE(v.valid_to::text, '-')
              FROM tax_class c JOIN tax_rate_version v ON v.tax_class_id = c.id ORDER BY c.code)")) {
        classes.push_back(r.get<std::string>(0));
    }
    EXPECT_EQ(classes, (std::vector<std::string>{
                           "VATEXM|Exempt supply|exempt|0|0|2000-01-01|-",
                           "VATSTD|VAT 15% — standard rated|standard|1500|0|2000-01-01|-",
                           "VATZERO|Zero rated — basic foodstuffs|zero_rated|0|0|2000-01-01|-",
                       }));

    std::vector<std::string> roles;
    // The LEFT JOIN keeps a role that has no permissions, with a count of 0, where an inner join
    // would drop it. Ordering by the count is stable only because the four counts differ.
    for (const auto& r : pool.query(R"(
            SELECT r.code || ' ' || r.name || ' ' || r.is_system || ' ' || count(p.permission)
              FROM role r LEFT JOIN role_permission p ON p.role_id = r.id
             GROUP BY r.id ORDER BY count(p.permission))")) {
        roles.push_back(r.get<std::string>(0));
    }
    EXPECT_EQ(roles, (std::vector<std::string>{"cashier Cashier true 3", "supervisor Supervisor true 12",
                                               "manager Manager true 16", "owner Owner true 18"}));
    // The total of the four roles above: 3 + 12 + 16 + 18 = 49. Giving a role one more permission
    // changes its line above and this sum.
    EXPECT_EQ(count(pool, "SELECT count(*) FROM role_permission"), 49);
    EXPECT_EQ(count(pool, "SELECT count(*) FROM ledger_category WHERE active"), 16);
    EXPECT_EQ(count(pool, "SELECT count(*) FROM ledger_category WHERE direction = 'income'"), 5);

    auto owner = pool.query_one(R"(
        SELECT u.login, u.display_name, u.employee_code, r.code, u.pin_hash, u.pin_set_at IS NOT NULL, u.active
          FROM app_user u JOIN role r ON r.id = u.role_id)");
    EXPECT_EQ(owner.get<std::string>(0), "marie");
    EXPECT_EQ(owner.get<std::string>(1), "Marie Laval");
    EXPECT_TRUE(owner.is_null(2));
    EXPECT_EQ(owner.get<std::string>(3), "owner");
    // The hash contains a random salt, so only the part with the algorithm and its cost settings
    // can be compared. That the password really fits is shown by verify_secret on the next line.
    EXPECT_TRUE(owner.get<std::string>(4).starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
    EXPECT_TRUE(auth::verify_secret("sunrise2024", owner.get<std::string>(4)).matched);
    EXPECT_TRUE(owner.get<bool>(5));
    EXPECT_TRUE(owner.get<bool>(6));
    // Setting up a shop leaves no audit rows, so the log starts with the first later action.
    EXPECT_EQ(count(pool, "SELECT count(*) FROM audit_event"), 0);

    EXPECT_EQ(json::write(load_setup_state(pool)).dump(),
              R"({"state":"ready","store_code":"AB","store_name":"Lagon Bleu","till_code":"01","demo":false,)"
              R"("demo_accounts":[]})");
    // Only an active lane is reported: with the single lane switched off, the till code becomes
    // empty although its row still exists.
    pool.execute("UPDATE till SET active = FALSE");
    EXPECT_EQ(load_setup_state(pool).till_code, std::nullopt);
}

// Odd input in these fields is repaired rather than refused; the reply and the stored row must
// both show the repaired texts.
TEST(SetupFresh, CleansTheTextsAndFillsWhatIsLeftOut) {
    auto state = empty_database();
    db::Pool pool = state.pool;
    FreshShop body = sample_shop();
    // Runs of spaces, tabs and line breaks shrink to one space and the ends are cut, which leaves
    // "Lagon Bleu Trading Ltd".
    body.legal_name = "  Lagon \t Bleu\n\nTrading   Ltd ";
    // A no-break space counts as blank too. The store name is therefore empty after cleaning, and
    // the company name takes its place as both store name and trade name.
    body.store_name = " \u00a0 ";
    // An address left out is stored as four empty strings, not as null or an empty object.
    body.address = {};
    body.email = "";
    // Five characters over the limit: the number is cut to 40 without an error.
    body.phone = std::string(45, '7');
    body.owner.display_name = "  Marie\tLaval ";
    const auto reply = provision_fresh_shop(state.pool, body);
    EXPECT_EQ(reply.store_name, "Lagon Bleu Trading Ltd");
    auto row = pool.query_one(R"(
        SELECT s.name, t.trade_name, t.legal_name, s.address, s.email, s.phone, u.display_name
          FROM store s JOIN tenant t ON t.id = s.tenant_id JOIN app_user u ON u.tenant_id = t.id)");
    EXPECT_EQ(row.get<std::string>(0), "Lagon Bleu Trading Ltd");
    EXPECT_EQ(row.get<std::string>(1), "Lagon Bleu Trading Ltd");
    EXPECT_EQ(row.get<std::string>(2), "Lagon Bleu Trading Ltd");
    EXPECT_EQ(row.get<nlohmann::json>(3), nlohmann::json::parse(R"({"line1":"","line2":"","city":"","postcode":""})"));
    EXPECT_EQ(row.get<std::string>(4), "");
    EXPECT_EQ(row.get<std::string>(5), std::string(40, '7'));
    EXPECT_EQ(row.get<std::string>(6), "Marie Laval");
}

TEST(SetupFresh, ASecondSetUpIsRefusedAndChangesNothing) {
    auto state = empty_database();
    db::Pool pool = state.pool;
    provision_fresh_shop(state.pool, sample_shop("AB"));
    // The two counts are added up before the refused attempts; an extra tenant or user would raise
    // the sum compared at the end.
    const auto before = count(pool, "SELECT count(*) FROM tenant") + count(pool, "SELECT count(*) FROM app_user");
    // The unary plus turns each lambda into a function pointer. Without it the two have different
    // types and the loop could not deduce one element type for the list.
    for (auto attempt : {+[](const AppState& s) { provision_fresh_shop(s.pool, sample_shop("CD")); },
                         +[](const AppState& s) { provision_demo_shop(s.pool); }}) {
        auto e = api_error([&] { attempt(state); });
        EXPECT_EQ(e.kind(), ApiError::Kind::conflict);
        EXPECT_EQ(e.text(), "this database already holds a shop");
    }
    EXPECT_EQ(count(pool, "SELECT count(*) FROM tenant") + count(pool, "SELECT count(*) FROM app_user"), before);
    EXPECT_EQ(count(pool, "SELECT count(*) FROM store"), 1);
}

// A set-up that has passed the emptiness check while another one is still inside its transaction
// must not make a second tenant: it waits for the other and then finds the shop.
TEST(SetupFresh, ASetUpThatWasOvertakenIsRefused) {
    auto state = empty_database();
    db::Pool pool = state.pool;
    // This transaction plays the first set-up and stays open, so the moment it finishes is under
    // the control of the test.
    auto holder = pool.begin();
    claim_empty_database(holder);

    // The error is caught on the other thread and returned through the future, so the checks on it
    // can run on the test's own thread.
    auto late = std::async(std::launch::async, [&] { return api_error([&] { provision_demo_shop(state.pool); }); });
    // The demo installation found the database empty and now waits for the lock.
    while (late.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           count(pool, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") == 0) {
        // The loop ends once a connection is seen waiting for an advisory lock. The test on the
        // future is there so that a late set-up that returns without waiting ends the loop too,
        // instead of leaving it spinning.
        std::this_thread::yield();
    }
    // The rows appear only now, after the late set-up has begun to wait. Whatever it saw before is
    // out of date, so it must look again once it has the lock.
    holder.batch(demo_seed_script());
    holder.commit();

    // Must come after the commit: the late call can't finish while the holder keeps it waiting.
    auto e = late.get();
    EXPECT_EQ(e.kind(), ApiError::Kind::conflict);
    EXPECT_EQ(e.text(), "this database already holds a shop");
    EXPECT_EQ(count(pool, "SELECT count(*) FROM tenant"), 1);
}

TEST(SetupFresh, RacingSetUpsLeaveOneShop) {
    auto state = empty_database();
    db::Pool pool = state.pool;
    // A starting gate: each thread blocks on the shared future until set_value lets them all go,
    // which makes their set-ups likely to overlap.
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto run = [&](auto f) {
        // The function is captured by copy because the parameter is gone once run returns, while
        // the thread may still need it. The gate is captured by reference and outlives the
        // threads.
        return std::async(std::launch::async, [&, f] {
            start.wait();
            try {
                f();
                return 200;
            } catch (const ApiError& e) {
                // Only ApiError becomes a status. Any other exception, such as a database error,
                // comes out of get() and fails the test.
                return e.status();
            }
        });
    };
    auto a = run([&] { provision_fresh_shop(state.pool, sample_shop("AB")); });
    auto b = run([&] { provision_demo_shop(state.pool); });
    auto c = run([&] { provision_fresh_shop(state.pool, sample_shop("CD")); });
    go.set_value();
    std::vector<int> statuses = {a.get(), b.get(), c.get()};
    // Which set-up wins is open, so the statuses are sorted: 409, 200, 409 becomes 200, 409, 409.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 409, 409}));
    EXPECT_EQ(count(pool, "SELECT count(*) FROM tenant"), 1);
    EXPECT_EQ(count(pool, "SELECT count(*) FROM store"), 1);
}

}  // namespace
}  // namespace tarvenel::store::setup
