/*
 * Checks how a query string becomes a typed record and how a bad one is refused. The sample record
 * mixes required, optional and defaulted fields. One test reads well-formed strings and compares
 * the decoded values; the other runs a table of bad strings and expects a QueryError for each,
 * with its cause, status 400 and body text.
 */
#include "http/query.hpp"

#include <gtest/gtest.h>

namespace tarvenel::store::http {
namespace {

struct ListQuery {
    std::string q;
    std::optional<std::int64_t> limit;
    // Starts at a value other than the record's default, so reading 0 back proves that the reader
    // wrote the default and did not just leave the field alone.
    std::int32_t offset = -1;
    std::optional<bool> active;
    std::optional<Uuid> category_id;
    std::optional<Instant> from;
    // Optional text keeps an empty value ("note=" gives "") apart from a missing one (nullopt).
    std::optional<std::string> note;
};

constexpr auto json_record(const ListQuery*) {
    return json::record("ListQuery", json::required("q", &ListQuery::q), json::optional("limit", &ListQuery::limit),
                        json::defaulted("offset", &ListQuery::offset, 0), json::optional("active", &ListQuery::active),
                        json::optional("category_id", &ListQuery::category_id),
                        json::optional("from", &ListQuery::from), json::optional("note", &ListQuery::note));
}

TEST(Query, ReadsDecodedValuesIntoTheirTypes) {
    // A plain + decodes to a space, so a real plus sign is sent as %2B: "%2B20" reads as +20,
    // hence 20. Unknown names may repeat, and the empty pairs left by "&&" are skipped.
    const auto r = http::read_query<ListQuery>(
        "q=tea+bag%20%C3%A9&limit=%2B20&active=true&category_id=0190F5D2-8A6E-7C3B-9F00-1A2B3C4D5E6F"
        "&from=2025-03-01T09%3A30%3A00%2B04%3A00&note=&other=x&other=y&&");
    EXPECT_EQ(r.q, "tea bag \xc3\xa9");
    EXPECT_EQ(r.limit, 20);
    EXPECT_EQ(r.offset, 0);
    EXPECT_EQ(r.active, true);
    EXPECT_EQ(r.category_id->str(), "0190f5d2-8a6e-7c3b-9f00-1a2b3c4d5e6f");
    // 09:30 at +04:00 is 05:30 in UTC.
    EXPECT_EQ(to_rfc3339(*r.from), "2025-03-01T05:30:00Z");
    EXPECT_EQ(r.note, "");

    // A name with no = counts as present with an empty value, which satisfies the required field.
    const auto bare = http::read_query<ListQuery>("q&offset=-2147483648");
    EXPECT_EQ(bare.q, "");
    EXPECT_EQ(bare.limit, std::nullopt);
    EXPECT_EQ(bare.offset, INT32_MIN);
    EXPECT_EQ(bare.note, std::nullopt);
}

TEST(Query, RefusesWhatDoesNotFit) {
    struct Case {
        const char* query;
        const char* cause;
    };
    // The range rows sit one past the type's limit, such as 2147483648 for the 32-bit offset. In
    // "%C3%28" the escapes are well formed, but byte C3 needs a continuation byte and 28 is not
    // one.
    const Case cases[] = {
        {"", "missing field `q`"},
        {"limit=5", "missing field `q`"},
        {"q=a&q=b", "duplicate field `q`"},
        {"q=a&limit=", "limit: cannot parse integer from empty string"},
        {"q=a&limit=1.5", "limit: invalid digit found in string"},
        {"q=a&limit=-", "limit: invalid digit found in string"},
        {"q=a&limit=9223372036854775808", "limit: number too large to fit in target type"},
        {"q=a&limit=-9223372036854775809", "limit: number too small to fit in target type"},
        {"q=a&offset=2147483648", "offset: number too large to fit in target type"},
        {"q=a&active=yes", "active: provided string was not `true` or `false`"},
        {"q=a&active=True", "active: provided string was not `true` or `false`"},
        {"q=a&category_id=x", "category_id: invalid value: string \"x\", expected a UUID string"},
        {"q=a&from=2025-03-01T09:30:00",
         "from: invalid value: string \"2025-03-01T09:30:00\", expected an RFC 3339 "
         "date-time"},
        {"q=%zz", "invalid percent-encoding in query string"},
        {"q=a%2", "invalid percent-encoding in query string"},
        {"q=%C3%28", "invalid UTF-8 in query string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        try {
            (void)http::read_query<ListQuery>(c.query);
            ADD_FAILURE() << "read without a fault";
        } catch (const QueryError& e) {
            EXPECT_EQ(e.cause, c.cause);
            EXPECT_EQ(e.refusal().status, 400);
            EXPECT_EQ(e.refusal().body, std::string("Failed to deserialize query string: ") + c.cause);
        }
    }
}

}  // namespace
}  // namespace tarvenel::store::http
