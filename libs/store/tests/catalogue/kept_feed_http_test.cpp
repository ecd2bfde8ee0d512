// The kept till feed over the real server: a till that holds the feed is told so, every kind of
// catalogue write and every price that starts later are seen by the next request, and tills asking
// together after a write share one build.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "catalogue/kept_feed.hpp"
#include "catalogue_fixture.hpp"
#include "http_client.hpp"

namespace tarvenel::store::catalogue {
namespace {

using namespace test_support;

// The store code is matched with its case: QBN is served, while qbn gets a 404 at the end of the
// first test.
constexpr std::string_view FEED = "/v1/stores/QBN/catalogue";
constexpr std::string_view BOOT = "/v1/stores/QBN/bootstrap";

// An empty tag sends no If-None-Match header, so the request is unconditional. An answer without
// an ETag, passed on through value_or(""), therefore leads to a full 200 and not to an error here.
test::HttpResponse get(test::HttpClient& client, std::string_view target, const std::string& etag = {}) {
    test::HeaderList headers;
    if (!etag.empty()) headers.emplace_back("If-None-Match", etag);
    return client.request("GET", target, headers);
}

TEST(KeptFeed, ATillHoldingTheFeedIsAnsweredNotModified) {
    auto shop = demo_shop();
    test::TestHttpServer server(shop.state);
    test::HttpClient client(server.port());

    const auto first = get(client, FEED);
    ASSERT_EQ(first.status, 200);
    // The expected body is built straight from the database, so the served text is compared with a
    // fresh build and not with itself.
    EXPECT_EQ(first.body, write_catalogue(build_catalogue(shop.pool, "QBN")));
    const std::string etag = first.header("ETag").value_or("");
    ASSERT_FALSE(etag.empty());

    // Four ways to name the held tag: as sent, in weak form, second in a list, and the star that
    // matches whatever is current. If-None-Match compares weakly, so the W/ prefix makes no
    // difference.
    for (const std::string& asked : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
        const auto again = get(client, FEED, asked);
        EXPECT_EQ(again.status, 304) << asked;
        EXPECT_EQ(again.body, "") << asked;
        EXPECT_EQ(again.header("ETag"), etag) << asked;
    }
    // A well-formed tag that does not match has to bring the whole body, or a till with an old
    // copy would keep it.
    const auto other = get(client, FEED, "\"other\"");
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, first.body);

    // The bootstrap answers from the same kept feed, with the profile read afresh.
    const auto boot = get(client, BOOT);
    ASSERT_EQ(boot.status, 200);
    EXPECT_EQ(boot.body, load_bootstrap(shop.pool, "QBN"));
    // The bootstrap carries a tag of its own, because its body also holds the profile, which can
    // change while the feed stays the same.
    const std::string boot_etag = boot.header("ETag").value_or("");
    EXPECT_EQ(get(client, BOOT, boot_etag).status, 304);
    // Two sorts of answer and seven requests so far have cost one build. The direct calls to
    // build_catalogue and load_bootstrap do not count here.
    EXPECT_EQ(shop.state.feeds->builds(), 1u);

    // A profile edit leaves the feed kept and changes the bootstrap.
    shop.pool.execute("UPDATE store SET tagline = 'Fresh every day', address = address WHERE code = 'QBN'");
    // The feed's old tag still matches after the store row was updated, so the write to the
    // tagline did not make the kept feed stale.
    EXPECT_EQ(get(client, FEED, etag).status, 304);
    const auto edited = get(client, BOOT, boot_etag);
    EXPECT_EQ(edited.status, 200);
    EXPECT_EQ(edited.body, load_bootstrap(shop.pool, "QBN"));
    EXPECT_EQ(shop.state.feeds->builds(), 1u);

    // A store that does not exist is not kept, and answers as before.
    EXPECT_EQ(get(client, "/v1/stores/qbn/catalogue").status, 404);
    EXPECT_EQ(get(client, "/v1/stores/qbn/bootstrap").status, 404);
}

// The writes form a chain: each one starts from the answer left by the one before, and that
// answer's tag is sent with the next request. A missed write shows up as a 304 under its own
// label.
TEST(KeptFeed, EveryKindOfCatalogueWriteShowsInTheNextAnswer) {
    auto shop = demo_shop();
    // The category, its item and the promotion have to exist before the server is first asked.
    // Otherwise the later updates of DRY and TEN would match no row and leave the body as it was.
    shop.pool.execute("INSERT INTO item_category (id, tenant_id, code, name) VALUES (gen_random_uuid(), $1, 'DRY', 'Dry')",
                      {DEMO_TENANT});
    shop.pool.execute("UPDATE item SET category_id = (SELECT id FROM item_category WHERE code = 'DRY') "
                      "WHERE sku = 'SUG1KG'");
    shop.pool.execute("INSERT INTO promotion (id, tenant_id, code, name, kind, scope, percent_bps) "
                      "VALUES (gen_random_uuid(), $1, 'TEN', 'Ten off', 'percent_off', 'all', 1000)",
                      {DEMO_TENANT});
    test::TestHttpServer server(shop.state);
    test::HttpClient client(server.port());

    // Written straight into the tables, as any writer of this process or another one would.
    const std::pair<const char*, const char*> writes[] = {
        {"item renamed", "UPDATE item SET name = name || ' (new)' WHERE sku = 'SUG1KG'"},
        {"priced item added", "WITH added AS (INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom) "
                              "SELECT gen_random_uuid(), tenant_id, 'ADDED', 'Added', tax_class_id, 'each' "
                              "FROM item WHERE sku = 'SUG1KG' RETURNING id) "
                              "INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, "
                              "valid_from) SELECT gen_random_uuid(), '00000000-0000-7000-8000-000000000005', id, 777, "
                              "'MUR', now() - interval '1 hour' FROM added"},
        {"price changed", "UPDATE price_list_entry SET unit_price_minor = unit_price_minor + 1 "
                          "WHERE item_id = (SELECT id FROM item WHERE sku = 'SUG1KG')"},
        {"barcode added", "INSERT INTO item_barcode (tenant_id, barcode, item_id) "
                          "SELECT tenant_id, '4006381333931', id FROM item WHERE sku = 'SUG1KG'"},
        {"category retired", "UPDATE item_category SET active = false WHERE code = 'DRY'"},
        {"promotion renamed", "UPDATE promotion SET name = 'Ten percent off' WHERE code = 'TEN'"},
        {"tax class described", "UPDATE tax_class SET description = description || ' (new)' WHERE code = 'VATSTD'"},
        {"tax version changed", "UPDATE tax_rate_version SET cess_bps = cess_bps + 1 "
                                "WHERE tax_class_id = (SELECT id FROM tax_class WHERE code = 'VATSTD')"},
        {"barcode mask changed", "UPDATE store_barcode_mask SET mask = '29IIIIIPPPPPC'"},
        {"cash rounding changed", "UPDATE store SET cash_rounding_unit = cash_rounding_unit + 4 WHERE code = 'QBN'"},
        {"item retired", "UPDATE item SET active = false WHERE sku = 'ADDED'"},
    };
    // The order of the table counts from here on: 'ADDED' is inserted by the second write and
    // retired by the last.
    auto held = get(client, FEED);
    ASSERT_EQ(held.status, 200);
    for (const auto& [what, sql] : writes) {
        shop.pool.execute(sql);
        const auto next = get(client, FEED, held.header("ETag").value_or(""));
        // This stops the test at the first failure, since a 304 has an empty body and would spoil
        // the comparison for the writes that follow.
        ASSERT_EQ(next.status, 200) << what;
        // The first check proves that the write reaches the feed at all, the second that the
        // answer is the complete new state and not a partly updated one.
        EXPECT_NE(next.body, held.body) << what;
        EXPECT_EQ(next.body, write_catalogue(build_catalogue(shop.pool, "QBN"))) << what;
        EXPECT_NE(next.header("ETag"), held.header("ETag")) << what;
        const auto boot = get(client, BOOT);
        EXPECT_EQ(boot.body, load_bootstrap(shop.pool, "QBN")) << what;
        held = next;
    }
}

// Nothing is written between the first answer and the last, so the passing of time alone has to
// end the life of the kept feed.
TEST(KeptFeed, APriceThatStartsAfterTheBuildShowsOnceItStarts) {
    auto shop = demo_shop();
    test::TestHttpServer server(shop.state);
    test::HttpClient client(server.port());
    // The start is taken from the database clock and later compared with that same clock, so a
    // difference from the clock of the test process cannot matter.
    const auto starts = shop.pool.query_one("SELECT now() + interval '3 seconds'").get<std::string>(0);
    // The price is in the table before the first feed is built, so the build meets a price that is
    // stored but not yet in force.
    shop.pool.execute("INSERT INTO price_list_entry (id, price_list_id, item_id, unit_price_minor, currency, "
                      "valid_from) SELECT gen_random_uuid(), $1, id, 4242, 'MUR', $2::timestamptz "
                      "FROM item WHERE sku = 'SUG1KG'",
                      {DEMO_PRICE_LIST, starts});
    const auto before = get(client, FEED);
    ASSERT_EQ(before.status, 200);
    const std::string etag = before.header("ETag").value_or("");
    EXPECT_EQ(before.body.find("4242"), std::string::npos);
    const auto kept = get(client, FEED, etag);
    // The clock is read after the answer came. If the start is still ahead now, it was ahead
    // during the request too, and 304 is certain; on a slow run the check is skipped.
    const bool still_before = shop.pool.query_one("SELECT now() < $1::timestamptz", {starts}).get<bool>(0);
    if (still_before) {
        EXPECT_EQ(kept.status, 304);
    }

    // The loop ends when now() equals or passes the start, the first moment at which the price
    // counts.
    while (shop.pool.query_one("SELECT now() < $1::timestamptz", {starts}).get<bool>(0)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The old tag is sent on purpose: a feed kept past the start would answer 304 here.
    const auto after = get(client, FEED, etag);
    ASSERT_EQ(after.status, 200);
    EXPECT_NE(after.body.find("\"unit_price_minor\":4242"), std::string::npos);
    EXPECT_EQ(after.body, write_catalogue(build_catalogue(shop.pool, "QBN")));
}

TEST(KeptFeed, TillsAskingTogetherAfterAWriteShareOneBuild) {
    auto shop = demo_shop();
    test::TestHttpServer server(shop.state);
    {
        // This request gets the feed built and kept, so the tills below meet a stale feed and not
        // an empty store of feeds.
        test::HttpClient client(server.port());
        ASSERT_EQ(get(client, FEED).status, 200);
    }
    shop.pool.execute("UPDATE item SET name = name || ' (new)' WHERE sku = 'SUG1KG'");
    // The count is read after the write and before any till asks, so the difference below belongs
    // to the tills alone.
    const uint64_t builds = shop.state.feeds->builds();

    constexpr int TILLS = 8;
    // The vector has its full size before the threads start. Each till writes to its own element,
    // so no lock is needed and nothing moves in memory.
    std::vector<test::HttpResponse> answers(TILLS);
    std::vector<std::thread> tills;
    for (int t = 0; t < TILLS; ++t) {
        // The number t is copied because the loop goes on changing it; the rest is held by
        // reference and outlives the threads, which are joined below.
        tills.emplace_back([&, t] {
            // An exception that leaves a thread's function ends the whole process, so it is turned
            // into a test failure here.
            try {
                test::HttpClient client(server.port());
                // Even tills ask for the feed and odd ones for the bootstrap, four of each, which
                // shows that both routes wait for the same build.
                answers[t] = get(client, t % 2 ? BOOT : FEED);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "till " << t << ": " << e.what();
            }
        });
    }
    for (auto& t : tills) t.join();
    EXPECT_EQ(shop.state.feeds->builds(), builds + 1);
    const std::string feed = write_catalogue(build_catalogue(shop.pool, "QBN"));
    const std::string boot = load_bootstrap(shop.pool, "QBN");
    for (int t = 0; t < TILLS; ++t) {
        EXPECT_EQ(answers[t].status, 200) << t;
        EXPECT_EQ(answers[t].body, t % 2 ? boot : feed) << t;
    }
}

// A large body is hashed in pieces on several threads: its tag must still be the body's alone,
// and a change anywhere in it, in the last short piece too, must change the tag.
TEST(FeedTag, TheBodysAloneInEveryPiece) {
    const std::size_t mb = std::size_t(1) << 20;
    // The length is 9,438,418 bytes, nine mebibytes and 1234 bytes more, so the body does not
    // divide evenly and ends in a short rest.
    std::string body(9 * mb + 1234, 'x');
    // A letter at every 4099th byte keeps the mebibytes from being alike: byte 0 is 'a', byte 4099
    // is 'r'. With equal pieces, a mix-up of their order could go unseen.
    for (std::size_t i = 0; i < body.size(); i += 4099) body[i] = static_cast<char>('a' + i % 26);
    const std::string tag = etag_of(body);
    // The two quotes are part of the tag, which leaves 32 characters between them.
    EXPECT_EQ(tag.size(), 34u);
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(etag_of(std::string(body)), tag);
    // The places are the first byte, both sides of the first mebibyte boundary, one in the middle
    // and the last byte. The body holds no '!', so each change is a real one.
    for (const std::size_t at : {std::size_t(0), mb - 1, mb, 5 * mb + 7, body.size() - 1}) {
        std::string changed = body;
        changed[at] = '!';
        EXPECT_NE(etag_of(changed), tag) << at;
    }
    EXPECT_NE(etag_of(body + "y"), tag);
    EXPECT_NE(etag_of(""), etag_of("x"));
}

}  // namespace
}  // namespace tarvenel::store::catalogue
