// The payload export through the route: how the numbers are read, what is exported once, what
// is missing, payloads that are not JSON or nest too deep, sorted members and the transmissions.

#include <gtest/gtest.h>

#include "api_client.hpp"
#include "fiscal/payloads.hpp"
#include "fiscal_fixture.hpp"

namespace tarvenel::test::fiscal {
namespace {

// The depth is the number of brackets open at once: nested(3) is "[[[]]]". There is no white space
// in it, so a parsed value dumps back to the same text.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The tests write fiscal entries straight into the table and read them back through the export
// route, so a payload can be any text, including one that is not JSON.
class PayloadExportTest : public ShopApiTest {
  protected:
    std::string token = sign_in(shop, "marie", "sunrise2024");
    Uuid item = add_taxed_item(shop, {{"2025-01-01"}});

    Uuid bill(const std::string& number, const std::string& issued_at = "2026-03-02T10:00:00Z",
              std::optional<Uuid> store = std::nullopt) {
        return insert_bill(shop, {.number = number, .item = item, .issued_at = issued_at, .store_id = store});
    }
    // The hash is built from the number, so S1 gets "key-S1". The state is left to the column's
    // default, which the export is expected to show as pending.
    void queued(const Uuid& id, const std::string& payload, std::optional<std::string> transmission = std::nullopt) {
        shop.pool.execute(
            "INSERT INTO fiscal_entry (document_id, tenant_id, jurisdiction, payload, payload_hash, issued_at, "
            "transmission_ref, environment) SELECT id, tenant_id, 'MU', $2, 'key-' || number, issued_at, $3, "
            "'sandbox' FROM sale_document WHERE id = $1",
            {id, payload, transmission});
    }
    // The query is passed with its question mark, so an empty string leaves the parameter out
    // altogether, which is a different case from "?numbers=".
    Answer export_of(const std::string& query, const std::string& code = "AB") {
        return get("/v1/stores/" + code + "/fiscal/payloads" + query, token);
    }
    // Strings are taken as they are because dump() would put quotes around them. Other values are
    // dumped, so an unexpected null shows up as text in the comparison instead of throwing.
    static std::vector<std::string> texts(const nlohmann::json& array) {
        std::vector<std::string> out;
        for (const auto& v : array) out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
        return out;
    }
    static std::vector<std::string> numbers(const nlohmann::json& documents) {
        std::vector<std::string> out;
        for (const auto& d : documents) out.push_back(d["number"]);
        return out;
    }
};

TEST_F(PayloadExportTest, HowTheNumbersAreRead) {
    queued(bill("A1", "2026-03-02T10:00:00Z"), R"({"n":1})");
    queued(bill("B1", "2026-03-02T09:00:00Z"), R"({"n":2})");
    struct Case {
        const char* query;
        int status;
        std::string message;
        std::vector<std::string> documents;
        std::vector<std::string> missing;
    };
    // Blank entries are dropped and padding is trimmed, the no-break space %C2%A0 included.
    // Documents come in order of issue, so B1 of 09:00 precedes A1 of 10:00 although A1 was asked
    // for first. A repeated number is exported once, but a missing one is listed as often as it
    // was asked for. Case counts: a1 does not find A1.
    const Case cases[] = {
        {"?numbers=%20A1%20,%20,B1,", 200, "", {"B1", "A1"}, {}},
        {"?numbers=A1,A1,ZZ,ZZ", 200, "", {"A1"}, {"ZZ", "ZZ"}},
        {"?numbers=a1,%C2%A0B1%C2%A0", 200, "", {"B1"}, {"a1"}},
        {"?numbers=", 400, "say which documents to export", {}, {}},
        {"?numbers=%20,%20,,", 400, "say which documents to export", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto a = export_of(c.query);
        ASSERT_EQ(a.status, c.status) << a.body;
        if (c.status != 200) {
            EXPECT_EQ(a.message(), c.message);
            continue;
        }
        EXPECT_EQ(numbers(a.json()["documents"]), c.documents);
        EXPECT_EQ(texts(a.json()["missing"]), c.missing);
    }
    auto absent = export_of("");
    EXPECT_EQ(absent.status, 400);
    EXPECT_TRUE(absent.body.starts_with("Failed to deserialize query string")) << absent.body;
    // The store is looked up before the numbers are read.
    EXPECT_EQ(export_of("?numbers=", "ZZ").status, 404);
}

TEST_F(PayloadExportTest, AtMostTwoHundredNumbers) {
    queued(bill("A1"), "{}");
    std::string two_hundred = "A1";
    // The list already holds one number, so the 199 turns of the loop bring it to 200.
    for (int i = 1; i < 200; ++i) two_hundred += ",A1";
    auto a = export_of("?numbers=" + two_hundred);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["documents"].size(), 1u);
    // The limit applies to the numbers as listed, before repeats are merged: 201 times A1 is
    // refused although it names a single document.
    auto b = export_of("?numbers=" + two_hundred + ",A1");
    EXPECT_EQ(b.status, 400);
    EXPECT_EQ(b.message(), "that is more than 200 documents at once");
}

TEST_F(PayloadExportTest, WhatIsExportedAndWhatIsMissing) {
    const Uuid other_store = shop.add_store("CD", "Indian/Mauritius");
    shop.pool.execute("INSERT INTO till (id, tenant_id, store_id, code, name) VALUES ($1, $2, $3, '01', 'Lane 01')",
                      {Uuid::v7(), shop.tenant_id, other_store});
    // X1 has an entry but belongs to the other store, so an export for AB must report it as
    // missing, just like a document that has no entry.
    queued(bill("X1", "2026-03-02T08:00:00Z", other_store), "{}");
    bill("NQ1");  // never queued for fiscalisation
    // S1 and S2 share an issue time and the request names them in reverse, so the expected S1
    // before S2 cannot come from the request order.
    queued(bill("S1", "2026-03-02T09:00:00Z"), R"({"b":1,"a":{"d":[2,{"z":0,"y":1}],"c":3}})", "req-2");
    queued(bill("S2", "2026-03-02T09:00:00Z"), "not json at all", "req-1");
    queued(bill("S3", "2026-03-02T10:00:00Z"), nested(200), "req-2");
    queued(bill("S4", "2026-03-02T11:00:00Z"), nested(128));
    queued(bill("S5", "2026-03-02T12:00:00Z"), R"( {"a":1} {"b":2} )");

    auto a = export_of("?numbers=S5,S4,S3,S2,S1,X1,NQ1");
    ASSERT_EQ(a.status, 200) << a.body;
    auto body = a.json();
    EXPECT_EQ(numbers(body["documents"]), (std::vector<std::string>{"S1", "S2", "S3", "S4", "S5"}));
    // Missing numbers keep the order of the request.
    EXPECT_EQ(texts(body["missing"]), (std::vector<std::string>{"X1", "NQ1"}));
    // S1 and S3 share req-2, which is listed once. The references are sorted: req-1 comes first
    // although S1, the first document, carries req-2. Documents without a reference add nothing.
    EXPECT_EQ(texts(body["transmissions"]), (std::vector<std::string>{"req-1", "req-2"}));

    const auto& first = body["documents"][0];
    // The parsed answer sorts its members; their order on the wire is read from the body text.
    const auto at = [&](const std::string& key) { return a.body.find("\"" + key + "\":"); };
    EXPECT_LT(at("number"), at("state"));
    EXPECT_LT(at("state"), at("environment"));
    EXPECT_LT(at("environment"), at("gateway_ref"));
    EXPECT_LT(at("gateway_ref"), at("transmission_ref"));
    EXPECT_LT(at("transmission_ref"), at("authority_ref"));
    EXPECT_LT(at("authority_ref"), at("issued_at"));
    EXPECT_LT(at("issued_at"), at("payload_hash"));
    EXPECT_LT(at("payload_hash"), at("payload"));
    EXPECT_EQ(first["state"], "pending");
    EXPECT_EQ(first["environment"], "sandbox");
    EXPECT_EQ(first["issued_at"], "2026-03-02T09:00:00Z");
    EXPECT_EQ(first["payload_hash"], "key-S1");
    EXPECT_TRUE(first["gateway_ref"].is_null());
    EXPECT_NE(a.body.find(R"("payload":{"a":{"c":3,"d":[2,{"y":1,"z":0}]},"b":1})"), std::string::npos)
        << "members sorted at every depth, without white space";

    // A payload that cannot be read as one JSON value does not drop its document from the export;
    // only the payload becomes null.
    EXPECT_TRUE(body["documents"][1]["payload"].is_null()) << "not JSON";
    EXPECT_TRUE(body["documents"][2]["payload"].is_null()) << "nested 200 deep";
    // A depth of 128 is still exported whole, while 200 is not.
    EXPECT_EQ(body["documents"][3]["payload"].dump(), nested(128));
    EXPECT_TRUE(body["documents"][4]["payload"].is_null()) << "two values";
    // The batch holds only the payloads that could be read, here those of S1 and S4. Its positions
    // therefore differ from those in documents: batch[1] belongs to documents[3].
    ASSERT_EQ(body["batch"].size(), 2u);
    EXPECT_EQ(body["batch"][0], body["documents"][0]["payload"]);
    EXPECT_EQ(body["batch"][1].dump(), nested(128));
}

TEST_F(PayloadExportTest, NothingFound) {
    auto a = export_of("?numbers=Q1,Q2");
    ASSERT_EQ(a.status, 200) << a.body;
    // The raw body is compared, which fixes the order of the four members and shows that empty
    // lists are written out. Finding nothing is still a 200.
    EXPECT_EQ(a.body, R"({"documents":[],"batch":[],"missing":["Q1","Q2"],"transmissions":[]})");
}

}  // namespace
}  // namespace tarvenel::test::fiscal
