/*
 * Tests how JSON bodies are read into C++ records and written back, with a nested bill as the main
 * example. Each record type has a json_record overload that lists its members, and read_json and
 * json::write work from that list. Most bill tests start from one valid body, apply a patch, and
 * compare either the record read or the refusal. Refusals are checked for status and for cause
 * text, which gives the path to the fault, the fault itself and its position. Statuses follow one
 * split: 400 for malformed JSON and overlong texts, 422 for well-formed JSON that does not fit the
 * record.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarvenel/base/json.hpp"

namespace tarvenel {
namespace {

// A bill body of the shape the tills send: nested lines with their taxes, tenders and an optional
// fiscal record.
struct TaxSub {
    std::string component;
    std::int32_t rate_bps = 0;
    std::int64_t amount_minor = 0;
    // Member-wise equality lets tests compare whole records. The bill's own comparison uses it
    // through its vectors of lines and taxes, so removing it from a nested type stops the bill
    // comparison from compiling.
    bool operator==(const TaxSub&) const = default;
};

struct LineSub {
    std::string sku;
    std::string description;
    // The initial -1 differs from the default of 0 given in json_record. A test that finds 0 after
    // reading a body without this member therefore knows that the reader stored the default. With
    // 0 here, a reader that left the member alone would pass as well. The discount below works the
    // same way.
    std::int64_t qty_milli = -1;
    std::string uom;
    std::int64_t unit_price_minor = 0;
    std::int64_t discount_minor = -1;
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
    std::vector<TaxSub> taxes;
    // A 32-bit optional inside a line, so a value such as 2147483648 must be refused here although
    // it would fit the 64-bit amounts around it.
    std::optional<std::int32_t> reverses_line_no;
    std::optional<std::string> return_disposition;
    bool operator==(const LineSub&) const = default;
};

struct TenderSub {
    std::string method;
    std::int64_t amount_minor = 0;
    std::string currency;
    std::optional<std::int64_t> tendered_minor;
    std::optional<std::string> tendered_currency;
    std::optional<std::string> reference;
    std::optional<std::string> masked;
    std::optional<std::string> idempotency_key;
    bool operator==(const TenderSub&) const = default;
};

struct FiscalSub {
    std::string jurisdiction;
    std::string payload;
    std::string payload_hash;
    bool operator==(const FiscalSub&) const = default;
};

struct BillSub {
    Uuid client_ref;
    std::string store_code;
    std::string till_code;
    std::string kind;
    Instant issued_at;
    std::string fiscal_year;
    std::optional<std::string> number;
    std::string currency;
    std::optional<std::string> customer_reg_id;
    std::optional<Uuid> customer_id;
    std::optional<Uuid> shift_id;
    std::optional<std::string> reverses_number;
    std::vector<LineSub> lines;
    std::vector<TenderSub> tenders;
    std::int64_t taxable_minor = 0;
    std::int64_t tax_minor = 0;
    std::int64_t gross_minor = 0;
    std::int64_t round_off_minor = 0;
    std::int64_t payable_minor = 0;
    std::optional<FiscalSub> fiscal;
    bool operator==(const BillSub&) const = default;
};

// Only an object will do for this one.
struct ObjectOnly {
    std::int64_t a = 0;
};

enum class Colour { red, green, blue };
// The codes stand in the order of the enumerators, because writing uses the enum value as an index
// into this array and reading casts an index back to the enum. Reordering one without the other
// would swap colours silently: with blue first here, Colour::red would be written as blue.
constexpr std::array<std::string_view, 3> COLOUR_CODES = {"red", "green", "blue"};

// nlohmann finds this function by argument-dependent lookup, so it has to stay in the namespace of
// Colour. Its counterpart for reading is json_read.
void to_json(nlohmann::ordered_json& j, Colour c) { j = COLOUR_CODES[static_cast<std::size_t>(c)]; }

struct Extras {
    std::optional<Colour> colour;
    // nlohmann::json keeps object members sorted by name, while ordered_json keeps them in the
    // order they arrived. Having both in one record shows that the reader fills either kind
    // without forcing one order on the other.
    nlohmann::json sorted;
    nlohmann::ordered_json ordered;
    // Starts at 0 while json_record gives a default of 7, so reading 7 shows that the default came
    // from the record description.
    std::uint32_t small = 0;
    std::vector<std::string> tags;
};

// The pointer has no name and is never read; its type alone selects the overload. The order of the
// members in the list matters in three ways: it is the order in which they are written, the
// position of each value in the array form, and the order in which missing members are looked for.
// The name given first is the one that refusals print, as in "expected struct TaxSubmission".
constexpr auto json_record(const TaxSub*) {
    return json::record("TaxSubmission", json::required("component", &TaxSub::component),
                        json::required("rate_bps", &TaxSub::rate_bps),
                        json::required("amount_minor", &TaxSub::amount_minor));
}

// Twelve members, the number a refusal names when an array form is too short. The defaulted
// qty_milli stands before the required uom, so an array can only leave members out from taxes
// onwards, after the last required one.
constexpr auto json_record(const LineSub*) {
    return json::record(
        "LineSubmission", json::required("sku", &LineSub::sku), json::required("description", &LineSub::description),
        json::defaulted("qty_milli", &LineSub::qty_milli, std::int64_t{0}), json::required("uom", &LineSub::uom),
        json::required("unit_price_minor", &LineSub::unit_price_minor),
        json::defaulted("discount_minor", &LineSub::discount_minor, std::int64_t{0}),
        json::required("taxable_minor", &LineSub::taxable_minor), json::required("tax_minor", &LineSub::tax_minor),
        json::required("gross_minor", &LineSub::gross_minor), json::defaulted("taxes", &LineSub::taxes),
        json::optional("reverses_line_no", &LineSub::reverses_line_no),
        json::optional("return_disposition", &LineSub::return_disposition));
}

// Only the first three members are required, so an array of three values is a complete tender and
// the other five read as absent. The number in a refusal is still 8, as it counts the optional
// members too.
constexpr auto json_record(const TenderSub*) {
    return json::record(
        "TenderSubmission", json::required("method", &TenderSub::method),
        json::required("amount_minor", &TenderSub::amount_minor), json::required("currency", &TenderSub::currency),
        json::optional("tendered_minor", &TenderSub::tendered_minor),
        json::optional("tendered_currency", &TenderSub::tendered_currency),
        json::optional("reference", &TenderSub::reference), json::optional("masked", &TenderSub::masked),
        json::optional("idempotency_key", &TenderSub::idempotency_key));
}

constexpr auto json_record(const FiscalSub*) {
    return json::record("FiscalSubmission", json::required("jurisdiction", &FiscalSub::jurisdiction),
                        json::required("payload", &FiscalSub::payload),
                        json::required("payload_hash", &FiscalSub::payload_hash));
}

// Twenty members, listed in the same order as the keys of the JSON text in bill(). The test that
// turns the bill into an array pushes the values in that order, so a member added or moved here
// has to be added or moved there as well. The optional fiscal record comes last, which is what
// allows the array form to stop after 19 values.
constexpr auto json_record(const BillSub*) {
    return json::record(
        "BillSubmission", json::required("client_ref", &BillSub::client_ref),
        json::required("store_code", &BillSub::store_code), json::required("till_code", &BillSub::till_code),
        json::required("kind", &BillSub::kind), json::required("issued_at", &BillSub::issued_at),
        json::required("fiscal_year", &BillSub::fiscal_year), json::optional("number", &BillSub::number),
        json::required("currency", &BillSub::currency), json::optional("customer_reg_id", &BillSub::customer_reg_id),
        json::optional("customer_id", &BillSub::customer_id), json::optional("shift_id", &BillSub::shift_id),
        json::optional("reverses_number", &BillSub::reverses_number), json::required("lines", &BillSub::lines),
        json::required("tenders", &BillSub::tenders), json::required("taxable_minor", &BillSub::taxable_minor),
        json::required("tax_minor", &BillSub::tax_minor), json::required("gross_minor", &BillSub::gross_minor),
        json::required("round_off_minor", &BillSub::round_off_minor),
        json::required("payable_minor", &BillSub::payable_minor), json::optional("fiscal", &BillSub::fiscal));
}

constexpr auto json_record(const ObjectOnly*) {
    // Without object_only, a record also reads from an array of its values, so [1] would be
    // accepted for this one.
    return json::record("ObjectOnly", json::required("a", &ObjectOnly::a)).object_only();
}

// read_code matches the text against the codes and yields the position of the match, which is the
// enum value: green is at 1 and becomes Colour::green. A refusal lists the codes it was given, so
// they also appear in the error text.
Colour json_read(json::Reader& r, const Colour*) { return static_cast<Colour>(r.read_code(COLOUR_CODES)); }

constexpr auto json_record(const Extras*) {
    return json::record("Extras", json::optional("colour", &Extras::colour), json::defaulted("sorted", &Extras::sorted),
                        json::defaulted("ordered", &Extras::ordered), json::defaulted("small", &Extras::small, 7u),
                        json::defaulted("tags", &Extras::tags));
}

using Patch = std::function<void(nlohmann::ordered_json&)>;

// A valid bill in table order, with one change.
std::string bill(const Patch& patch = {}) {
    // Parsed as ordered_json because the order of the keys carries meaning in some tests: the
    // array form takes the values by position, and the reversed bill has to start with fiscal. A
    // sorted map would put client_ref behind currency and break both.
    auto j = nlohmann::ordered_json::parse(R"({
        "client_ref": "0190f5d2-8a6e-7c3b-9f00-1a2b3c4d5e6f",
        "store_code": "MAIN", "till_code": "01", "kind": "tax_invoice",
        "issued_at": "2025-03-01T09:30:00+04:00", "fiscal_year": "25", "number": "INV-1",
        "currency": "MUR", "customer_reg_id": "C123",
        "customer_id": "0190f5d2-8a6e-7c3b-9f00-000000000001",
        "shift_id": "0190f5d2-8a6e-7c3b-9f00-000000000002", "reverses_number": "INV-0",
        "lines": [{"sku": "A1", "description": "Tea", "qty_milli": 2000, "uom": "pc",
                   "unit_price_minor": 5000, "discount_minor": 0, "taxable_minor": 10000,
                   "tax_minor": 1500, "gross_minor": 11500,
                   "taxes": [{"component": "VAT", "rate_bps": 1500, "amount_minor": 1500}],
                   "reverses_line_no": 3, "return_disposition": "restock"}],
        "tenders": [{"method": "cash", "amount_minor": 11500, "currency": "MUR"}],
        "taxable_minor": 10000, "tax_minor": 1500, "gross_minor": 11500,
        "round_off_minor": 0, "payable_minor": 11500,
        "fiscal": {"jurisdiction": "MU", "payload": "{}", "payload_hash": "h1"}})");
    // An empty std::function tests as false, so bill() without an argument returns the valid body
    // itself, which other tests use as the expected side.
    if (patch) patch(j);
    return j.dump();
}

// A bill whose patch placed "@@" where raw JSON text goes.
std::string bill_raw(const Patch& patch, const std::string& raw) {
    // The patch works on a parsed document, which cannot hold broken JSON such as 012, a repeated
    // key or an unfinished list, so such text goes in after dumping. The four characters replaced
    // include the quotes: with "extra":"@@" and the raw text "x","store_code":"B", the body gains
    // a second store_code. A patch that leaves no marker makes find return npos, and replace then
    // throws std::out_of_range.
    std::string body = bill(patch);
    const auto at = body.find("\"@@\"");
    return body.replace(at, 4, raw);
}

std::string without_position(const std::string& cause) {
    const auto at = cause.rfind(" at line ");
    const auto column = cause.rfind(" column ");
    const bool located = at != std::string::npos && column > at && column + 8 < cause.size() &&
                         cause.find_first_not_of("0123456789", column + 8) == std::string::npos;
    EXPECT_TRUE(located) << cause;
    return located ? cause.substr(0, at) : cause;
}

template <class T>
json::ReadError refusal_of(const std::string& body) {
    // Only a ReadError counts as a refusal. An exception of another type passes through and fails
    // the calling test.
    try {
        (void)read_json<T>(body);
    } catch (const json::ReadError& e) {
        return e;
    }
    ADD_FAILURE() << "read without a fault: " << body;
    // ADD_FAILURE records the failure but does not leave the function, so a value must still be
    // returned. The empty cause will usually fail the caller's comparison too.
    return json::ReadError(json::ErrorKind::data, "");
}

TEST(JsonReader, ReadsEveryMemberOfAValidBill) {
    const auto b = read_json<BillSub>(bill());
    EXPECT_EQ(b.client_ref.str(), "0190f5d2-8a6e-7c3b-9f00-1a2b3c4d5e6f");
    // The body gives 09:30 at +04:00. An Instant holds no offset, so it is written back as 05:30
    // in UTC.
    EXPECT_EQ(to_rfc3339(b.issued_at), "2025-03-01T05:30:00Z");
    // An optional compares unequal to a plain value when it is empty, so an absent number fails
    // this check without being dereferenced.
    EXPECT_EQ(b.number, "INV-1");
    EXPECT_EQ(b.customer_id->str(), "0190f5d2-8a6e-7c3b-9f00-000000000001");
    // ASSERT and not EXPECT: the checks below index into lines, which must not happen if the list
    // came back empty.
    ASSERT_EQ(b.lines.size(), 1u);
    EXPECT_EQ(b.lines[0].qty_milli, 2000);
    EXPECT_EQ(b.lines[0].taxes, (std::vector<TaxSub>{{"VAT", 1500, 1500}}));
    EXPECT_EQ(b.lines[0].reverses_line_no, 3);
    EXPECT_EQ(b.tenders[0].tendered_minor, std::nullopt);
    EXPECT_EQ(b.payable_minor, 11500);
    EXPECT_EQ(b.fiscal, (FiscalSub{"MU", "{}", "h1"}));
}

TEST(JsonReader, MemberOrderDoesNotMatter) {
    const auto reversed = bill([](auto& j) {
        nlohmann::ordered_json r = nlohmann::ordered_json::object();
        // ordered_json appends a new key at the end, so walking backwards builds the reversed
        // order. Only the outermost members are reversed; lines and tenders keep their inner
        // order.
        for (auto it = j.rbegin(); it != j.rend(); ++it) r[it.key()] = it.value();
        j = r;
    });
    // Proves that the body really begins with the last member. If the helper kept or sorted the
    // order, the comparison below would pass without testing anything.
    ASSERT_EQ(reversed.rfind("{\"fiscal\"", 0), 0u);
    EXPECT_EQ(read_json<BillSub>(reversed), read_json<BillSub>(bill()));
}

// Bodies that read, each compared with the body it must equal.
struct SameAs {
    const char* name;
    std::string body;
    std::string expected;
};

TEST(JsonReader, EquivalentBodiesReadAlike) {
    // Returns a patch that erases the given keys. A copied initializer_list still points to the
    // caller's temporary array, which lives until the end of the full expression, so the patch has
    // to be used inside the same expression, as in bill(drop({...})), and not stored for later.
    const auto drop = [](std::initializer_list<const char*> keys) {
        return [keys](nlohmann::ordered_json& j) {
            for (auto k : keys) j.erase(k);
        };
    };
    // Sets the keys to null where drop removes them; comparing the two bodies shows that an
    // optional does not tell null from absent. The rule on the lifetime of the keys is the same as
    // for drop.
    const auto nulled = [](std::initializer_list<const char*> keys) {
        return [keys](nlohmann::ordered_json& j) {
            for (auto k : keys) j[k] = nullptr;
        };
    };
    const std::vector<SameAs> cases = {
        {"null optionals read as absent", bill(nulled({"customer_id", "shift_id", "number", "fiscal"})),
         bill(drop({"customer_id", "shift_id", "number", "fiscal"}))},
        {"unknown members are skipped at every level", bill([](auto& j) {
             j["extra"] = {{"deep", {1, 2.5, "x", nullptr, true, {{"k", "v"}}}}};
             j["lines"][0]["note"] = "n";
             // Names are matched by exact case, so Method is an unknown member beside method. Its
             // number is skipped and not checked against the string type of method.
             j["tenders"][0]["Method"] = 1;
         }),
         bill()},
        {"trailing white space", bill() + " \n\t\r\n", bill()},
        {"offset and Z name the same instant", bill([](auto& j) { j["issued_at"] = "2025-03-01t05:30:00.000z"; }),
         bill()},
        {"upper-case and bare-hex UUIDs", bill([](auto& j) {
             j["client_ref"] = "0190F5D2-8A6E-7C3B-9F00-1A2B3C4D5E6F";
             j["customer_id"] = "0190f5d28a6e7c3b9f00000000000001";
         }),
         bill()},
        {"the bill as an array without its trailing optional", bill([](auto& j) {
             // Builds the array from the values alone. With fiscal erased 19 of the 20 positions
             // remain, and the missing last one reads as absent, just as in the object without
             // fiscal.
             nlohmann::ordered_json a = nlohmann::ordered_json::array();
             j.erase("fiscal");
             for (auto& v : j) a.push_back(v);
             j = a;
         }),
         bill(drop({"fiscal"}))},
        {"records inside as arrays", bill([](auto& j) {
             // A braced list like this becomes a JSON array, because its elements are not pairs of
             // a name and a value. The tender stops after its three required members.
             j["tenders"][0] = {"cash", 11500, "MUR"};
             j["lines"][0]["taxes"][0] = {"VAT", 1500, 1500};
             j["fiscal"] = {"MU", "{}", "h1"};
         }),
         bill()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_json<BillSub>(c.body), read_json<BillSub>(c.expected));
    }
}

TEST(JsonReader, AbsentLineMembersTakeTheirDefaults) {
    const auto b = read_json<BillSub>(bill([](auto& j) {
        for (auto k : {"qty_milli", "discount_minor", "taxes", "reverses_line_no", "return_disposition"}) {
            j["lines"][0].erase(k);
        }
    }));
    // The member starts at -1 in the struct, so 0 can only have come from the default in
    // json_record.
    EXPECT_EQ(b.lines[0].qty_milli, 0);
    EXPECT_EQ(b.lines[0].discount_minor, 0);
    EXPECT_TRUE(b.lines[0].taxes.empty());
    EXPECT_EQ(b.lines[0].reverses_line_no, std::nullopt);

    // The array form leaves them to the same defaults when it stops short.
    const auto short_line = read_json<LineSub>(R"(["A1", "Tea", 5, "pc", 1, 2, 3, 4, 5])");
    // The values are taken by position: 5 is the quantity, 1 the unit price, 2 the discount, and
    // 3, 4 and 5 the taxable, tax and gross amounts. The array ends after nine values, just before
    // taxes, so the last three members fall back to an empty list and two absent optionals.
    EXPECT_EQ(short_line.discount_minor, 2);
    EXPECT_TRUE(short_line.taxes.empty());
    EXPECT_EQ(short_line.return_disposition, std::nullopt);
}

TEST(JsonReader, TextIsTakenAsItIs) {
    const auto b = read_json<BillSub>(bill([](auto& j) {
        // The reader checks types, not business meaning: an empty code, a kind with spaces around
        // it and a longer year all pass unchanged, and an empty list satisfies a required list.
        // Such rules have to be enforced by whoever uses the record.
        j["store_code"] = "";
        j["kind"] = " Not A Kind ";
        j["fiscal_year"] = "2025";
        j["lines"] = nlohmann::ordered_json::array();
    }));
    EXPECT_EQ(b.store_code, "");
    EXPECT_EQ(b.kind, " Not A Kind ");
    EXPECT_EQ(b.fiscal_year, "2025");
    EXPECT_TRUE(b.lines.empty());

    const auto escaped = read_json<FiscalSub>(R"(["\u00e9\ud83d\ude00", "a\"\\\/\b\f\n\r\t", "é"])");
    EXPECT_EQ(escaped.jurisdiction, "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(escaped.payload, "a\"\\/\b\f\n\r\t");
    EXPECT_EQ(escaped.payload_hash, "\xc3\xa9");
}

struct Credentials {
    std::string name;
    json::SecretText secret;
    std::optional<nlohmann::json> note;
};

constexpr auto json_record(const Credentials*) {
    return json::record("Credentials", json::required("name", &Credentials::name),
                        json::required("secret", &Credentials::secret), json::optional("note", &Credentials::note));
}

// No text column can keep U+0000: it is refused wherever a text is read, except in a secret,
// which is only hashed. A skipped member is not looked at.
TEST(JsonReader, ANulIsRefusedInTextsButNotInSecrets) {
    const auto c = read_json<Credentials>(R"({"name":"ana","secret":"a\u0000b","x":"\u0000"})");
    // The length is given because a string built from the literal alone would stop at the NUL and
    // hold only "a".
    EXPECT_EQ(c.secret, std::string("a\0b", 3));
    const std::string no_nul = "a string without NUL characters (U+0000)";
    EXPECT_EQ(without_position(refusal_of<Credentials>(R"({"name":"a\u0000","secret":""})").cause),
              "name: invalid value: string \"a\\0\", expected " + no_nul);
    EXPECT_EQ(without_position(refusal_of<Credentials>(R"({"name":"a","secret":"","note":{"k":["\u0000"]}})").cause),
              "note.k[0]: invalid value: string \"\\0\", expected " + no_nul);
    // Here the NUL is in a member name inside the free-form note. The path ends at note, while a
    // NUL in a value, as in the case above, is traced down to note.k[0].
    EXPECT_EQ(without_position(refusal_of<Credentials>(R"({"name":"a","secret":"","note":{"\u0000":1}})").cause),
              "note: invalid value: string \"\\0\", expected " + no_nul);
    EXPECT_EQ(refusal_of<Credentials>(R"({"name":"a\u0000","secret":""})").status(), 422);
}

struct Texts {
    std::string plain;
    std::optional<std::string> maybe;
    std::vector<std::string> list;
    std::string code;
    std::string cut_later;
    std::int64_t number = 0;
};

constexpr auto json_record(const Texts*) {
    // Covers the ways a text gets its bound: the default for plain, for an optional and for the
    // elements of a list, a bound of 3 on code, and none on cut_later. The number is not a text
    // and has no bound.
    return json::record("Texts", json::defaulted("plain", &Texts::plain), json::optional("maybe", &Texts::maybe),
                        json::defaulted("list", &Texts::list), json::defaulted("code", &Texts::code).at_most(3),
                        json::defaulted("cut_later", &Texts::cut_later).unbounded(),
                        json::defaulted("number", &Texts::number));
}

// Every text member is bounded unless its record says otherwise beside it: 500 characters (code
// points, not bytes) by default, the field's own bound where it gives one, none where it is
// marked unbounded. A longer text is refused with 400, naming the member.
TEST(JsonReader, EveryTextIsBoundedUnlessItsFieldSaysOtherwise) {
    const std::string at_bound(json::TEXT_CHARS, 'a'), past_bound(json::TEXT_CHARS + 1, 'a');
    std::string wide_at_bound;  // 500 characters of two bytes each
    // Each é takes two bytes, so this text has 500 characters in 1000 bytes. A reader that counted
    // bytes would refuse it.
    for (std::size_t i = 0; i < json::TEXT_CHARS; ++i) wide_at_bound += "\u00e9";
    struct Case {
        std::string name;
        std::string body;
        std::string refusal;  // empty: read
    };
    // The bounds are tested from both sides: 500 characters are read and 501 are refused, and for
    // code ABC is read and ABCD is refused. An element of a list is named by its index, as in
    // list[1], and in the array form the path is a position, [0], instead of the member name.
    const std::vector<Case> cases = {
        {"plain at its bound", R"({"plain":")" + at_bound + R"("})", ""},
        {"plain of wide characters", R"({"plain":")" + wide_at_bound + R"("})", ""},
        {"plain past it", R"({"plain":")" + past_bound + R"("})",
         "plain: a text of at most 500 characters was expected, got 501"},
        {"optional past it", R"({"maybe":")" + past_bound + R"("})",
         "maybe: a text of at most 500 characters was expected, got 501"},
        {"optional null", R"({"maybe":null})", ""},
        {"a list's text past it", R"({"list":["a",")" + past_bound + R"("]})",
         "list[1]: a text of at most 500 characters was expected, got 501"},
        {"the field's own bound", R"({"code":"ABC"})", ""},
        {"past the field's own bound", R"({"code":"ABCD"})",
         "code: a text of at most 3 characters was expected, got 4"},
        {"unbounded", R"({"cut_later":")" + std::string(100'000, 'x') + R"("})", ""},
        {"array form", R"([")" + past_bound + R"("])", "[0]: a text of at most 500 characters was expected, got 501"},
        {"a skipped member is not looked at", R"({"other":")" + past_bound + R"("})", ""},
    };
    for (const auto& c : cases) {
        if (c.refusal.empty()) {
            EXPECT_NO_THROW(read_json<Texts>(c.body)) << c.name;
            continue;
        }
        const json::ReadError e = refusal_of<Texts>(c.body);
        // An overlong text gets 400 even though the JSON is well formed, unlike a wrong type or a
        // NUL, which get 422.
        EXPECT_EQ(e.status(), 400) << c.name;
        EXPECT_EQ(without_position(e.cause), c.refusal) << c.name;
        // The opening sentence differs from those for data faults and for syntax faults, so this
        // kind of refusal can be told apart by its body.
        EXPECT_TRUE(e.refusal().body.starts_with("The request body holds a text that is too long: ")) << c.name;
    }
    EXPECT_EQ(read_json<Texts>(R"({"plain":")" + wide_at_bound + R"("})").plain.size(), 2 * json::TEXT_CHARS);
}

TEST(JsonReader, IntegerLimits) {
    EXPECT_EQ(read_json<BillSub>(bill([](auto& j) { j["payable_minor"] = INT64_MAX; })).payable_minor, INT64_MAX);
    EXPECT_EQ(read_json<BillSub>(bill([](auto& j) { j["payable_minor"] = INT64_MIN; })).payable_minor, INT64_MIN);
    // The lowest 32-bit value must be read, which fails if the digits are first taken as a
    // positive 32-bit number, since 2147483648 does not fit.
    EXPECT_EQ(read_json<TaxSub>(R"(["VAT", -2147483648, 0])").rate_bps, INT32_MIN);
    // A minus sign before zero must not turn the number into a floating point value, which an
    // integer member would refuse.
    EXPECT_EQ(read_json<TaxSub>(R"(["VAT", -0, 0])").rate_bps, 0);
}

struct Refused {
    // Becomes part of the test name, so it may hold only letters, digits and underscores and must
    // be unique in the table.
    const char* name;
    std::string body;
    int status;
    std::string cause;  // without the position
};

class JsonRefusal : public ::testing::TestWithParam<Refused> {};

TEST_P(JsonRefusal, NamesTheFault) {
    const auto& c = GetParam();
    const auto e = refusal_of<BillSub>(c.body);
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(without_position(e.cause), c.cause);
}

std::vector<Refused> refusals() {
    // Returns a patch that sets one top-level member. The value is captured by copy, as the patch
    // runs only after this call has returned.
    const auto set = [](const char* key, nlohmann::ordered_json v) {
        return [key, v](nlohmann::ordered_json& j) { j[key] = v; };
    };
    // For values that must reach the reader exactly as typed. 100.0 and 1e2 test how a number is
    // spelled, and 012 or a broken escape could not be put into a parsed document at all.
    const auto raw_member = [](const char* key, const std::string& raw) {
        return bill_raw([key](auto& j) { j[key] = "@@"; }, raw);
    };
    // The rows from missing_kind to wrong_type_inside_array_form are valid JSON that does not fit
    // the record; those after the syntax remark break the parse. Numbers beyond the limits show
    // two messages: 9223372036854775808 is one above the signed range but fits 64 unsigned bits,
    // so it is still called an integer, while 18446744073709551616 and -9223372036854775809 fit
    // neither and are reported as floating point.
    return {
        {"missing_kind", bill([](auto& j) { j.erase("kind"); }), 422, "missing field `kind`"},
        {"first_missing_in_declared_order", bill([](auto& j) {
             // Both are removed, kind first, yet the refusal must name client_ref. The order of
             // declaration decides, not the order of removal.
             j.erase("kind");
             j.erase("client_ref");
         }),
         422, "missing field `client_ref`"},
        {"missing_in_line_carries_its_location", bill([](auto& j) { j["lines"][0].erase("sku"); }), 422,
         "lines[0]: missing field `sku`"},
        {"empty_fiscal", bill(set("fiscal", nlohmann::ordered_json::object())), 422,
         "fiscal: missing field `jurisdiction`"},
        {"duplicate_member", bill_raw([](auto& j) { j["extra"] = "@@"; }, R"("x","store_code":"B")"), 422,
         "duplicate field `store_code`"},
        {"float_for_integer", raw_member("payable_minor", "100.0"), 422,
         "payable_minor: invalid type: floating point `100.0`, expected i64"},
        {"exponent_for_integer", raw_member("payable_minor", "1e2"), 422,
         "payable_minor: invalid type: floating point `100.0`, expected i64"},
        {"string_for_integer", bill(set("payable_minor", "100")), 422,
         "payable_minor: invalid type: string \"100\", expected i64"},
        {"above_i64", raw_member("payable_minor", "9223372036854775808"), 422,
         "payable_minor: invalid value: integer `9223372036854775808`, expected i64"},
        {"below_i64", raw_member("payable_minor", "-9223372036854775809"), 422,
         "payable_minor: invalid type: floating point `-9.223372036854776e18`, expected i64"},
        {"beyond_u64", raw_member("payable_minor", "18446744073709551616"), 422,
         "payable_minor: invalid type: floating point `1.8446744073709552e19`, expected i64"},
        {"above_i32", bill([](auto& j) { j["lines"][0]["taxes"][0]["rate_bps"] = 2147483648LL; }), 422,
         "lines[0].taxes[0].rate_bps: invalid value: integer `2147483648`, expected i32"},
        {"above_i32_optional", bill([](auto& j) { j["lines"][0]["reverses_line_no"] = 2147483648LL; }), 422,
         "lines[0].reverses_line_no: invalid value: integer `2147483648`, expected i32"},
        {"null_for_defaulted", bill([](auto& j) { j["lines"][0]["qty_milli"] = nullptr; }), 422,
         "lines[0].qty_milli: invalid type: null, expected i64"},
        {"null_for_required", bill(set("store_code", nullptr)), 422,
         "store_code: invalid type: null, expected a string"},
        {"null_for_required_list", bill(set("lines", nullptr)), 422, "lines: invalid type: null, expected a sequence"},
        {"object_for_list", bill(set("lines", nlohmann::ordered_json::object())), 422,
         "lines: invalid type: map, expected a sequence"},
        {"date_time_without_offset", bill(set("issued_at", "2025-03-01T09:30:00")), 422,
         "issued_at: invalid value: string \"2025-03-01T09:30:00\", expected an RFC 3339 date-time"},
        {"date_time_as_number", bill(set("issued_at", 5)), 422,
         "issued_at: invalid type: integer `5`, expected an RFC 3339 date-time"},
        {"bad_uuid", bill(set("client_ref", "not-a-uuid")), 422,
         "client_ref: invalid value: string \"not-a-uuid\", expected a UUID string"},
        {"bool_for_text", bill([](auto& j) { j["tenders"][0]["currency"] = true; }), 422,
         "tenders[0].currency: invalid type: boolean `true`, expected a string"},
        {"string_for_line", bill([](auto& j) { j["lines"][0] = "x\ty"; }), 422,
         "lines[0]: invalid type: string \"x\\ty\", expected struct LineSubmission"},
        {"string_body", R"("bill")", 422, "invalid type: string \"bill\", expected struct BillSubmission"},
        {"null_body", "null", 422, "invalid type: null, expected struct BillSubmission"},
        {"short_array_form", bill([](auto& j) {
             // Two values leave out currency, the third member and a required one. The message
             // gives the length found and the full member count of 8, not the minimum of 3.
             j["tenders"][0] = {"cash", 1};
         }),
         422, "tenders[0]: invalid length 2, expected struct TenderSubmission with 8 elements"},
        {"short_line_array_stops_at_required_uom", bill([](auto& j) {
             // The position after these two values belongs to qty_milli, which has a default; the
             // one after that belongs to uom, which has none. The default is taken and the read
             // still fails, reporting length 2.
             j["lines"][0] = {"A1", "Tea"};
         }),
         422, "lines[0]: invalid length 2, expected struct LineSubmission with 12 elements"},
        {"empty_bill_array", "[]", 422, "invalid length 0, expected struct BillSubmission with 20 elements"},
        {"wrong_type_inside_array_form", bill([](auto& j) {
             // Inside an array form the path uses the position, [1], where the object form would
             // say amount_minor.
             j["tenders"][0] = {"cash", "1", "MUR"};
         }),
         422, "tenders[0][1]: invalid type: string \"1\", expected i64"},
        // Syntax: 400.
        {"long_array_form", bill([](auto& j) {
             // One value more than the three members. An array that is too short is a data fault
             // with 422, but one that is too long counts as a syntax fault with 400.
             j["lines"][0]["taxes"][0] = {"VAT", 1, 2, 3};
         }),
         400, "lines[0].taxes[0]: trailing characters"},
        {"second_value", bill() + " {}", 400, "trailing characters"},
        {"malformed_unknown_member", bill_raw([](auto& j) { j["extra"] = "@@"; }, "[1,}"), 400,
         "extra: expected value"},
        {"malformed_unknown_in_line", bill_raw([](auto& j) { j["lines"][0]["extra"] = "@@"; }, "tru"), 400,
         "lines[0].extra: expected ident"},
        {"deep_unknown_member", bill_raw([](auto& j) { j["extra"] = "@@"; }, std::string(200, '[')), 400,
         "extra: recursion limit exceeded"},
        {"huge_float_anywhere", bill_raw([](auto& j) { j["extra"] = "@@"; }, "1e400"), 400,
         "extra: number out of range"},
        {"leading_zero", raw_member("payable_minor", "012"), 400, "payable_minor: invalid number"},
        {"truncated", bill().substr(0, 40), 400, "client_ref: EOF while parsing a string"},
        {"truncated_after_member", R"({"client_ref": "0190f5d2-8a6e-7c3b-9f00-1a2b3c4d5e6f")", 400,
         "EOF while parsing an object"},
        {"empty_body", "", 400, "EOF while parsing a value"},
        {"missing_colon", R"({"client_ref" 1})", 400, "expected `:`"},
        {"trailing_comma", bill_raw([](auto& j) { j["extra"] = "@@"; }, "[1,]"), 400, "extra: trailing comma"},
        {"invalid_utf8", raw_member("store_code", "\"M\xc3\x28\""), 400, "store_code: invalid unicode code point"},
        {"encoded_surrogate_utf8", raw_member("store_code", "\"\xed\xa0\x80\""), 400,
         "store_code: invalid unicode code point"},
        {"lone_leading_surrogate", raw_member("store_code", R"("\ud83dx")"), 400,
         "store_code: unexpected end of hex escape"},
        {"lone_trailing_surrogate", raw_member("store_code", R"("\ude00")"), 400,
         "store_code: lone trailing surrogate in hex escape"},
        {"bad_escape", raw_member("store_code", R"("\q")"), 400, "store_code: invalid escape"},
        {"raw_control_character", raw_member("store_code", "\"a\nb\""), 400,
         "store_code: control character (\\u0000-\\u001F) found while parsing a string"},
    };
}

// The generator names each test after its row, so a failure shows up as missing_kind and not as a
// bare index.
INSTANTIATE_TEST_SUITE_P(Bill, JsonRefusal, ::testing::ValuesIn(refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReader, PlacesFaultsByLineAndColumn) {
    struct Case {
        std::string body;
        std::string cause;
    };
    // Lines and columns count from 1, and a line break starts the columns again, so the brace on
    // the fourth line is at column 1. In the first body the value 1.5 fills columns 31 to 33, and
    // the fault is placed at 33, once the whole number has been read. An empty body has no
    // character to point at and gives column 0.
    const std::vector<Case> cases = {
        // the last digit of the number
        {R"({"component":"VAT","rate_bps":1.5,"amount_minor":1})",
         "rate_bps: invalid type: floating point `1.5`, expected i32 at line 1 column 33"},
        // the closing brace of the object
        {"{\n  \"component\": \"VAT\",\n  \"rate_bps\": 1\n}", "missing field `amount_minor` at line 4 column 1"},
        // the closing quote of the repeated name
        {R"({"component":"VAT","component":"X"})", "duplicate field `component` at line 1 column 30"},
        // the byte that should not be there
        {R"({"component":"VAT","rate_bps":1,"amount_minor":2} x)", "trailing characters at line 1 column 51"},
        // the end of the body
        {R"({"component":"VA)", "component: EOF while parsing a string at line 1 column 16"},
        {"", "EOF while parsing a value at line 1 column 0"},
        // the closing bracket of a short array
        {R"(["VAT"])", "invalid length 1, expected struct TaxSubmission with 3 elements at line 1 column 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(refusal_of<TaxSub>(c.body).cause, c.cause);
    }
    // A list can be the outermost value, and the path then starts with the index. The opening
    // bracket shifts everything by one: the string "x" fills columns 32 to 34, and its closing
    // quote is the position.
    EXPECT_EQ(refusal_of<std::vector<TaxSub>>(R"([{"component":"VAT","rate_bps":"x"}])").cause,
              "[0].rate_bps: invalid type: string \"x\", expected i32 at line 1 column 34");
}

TEST(JsonReader, RefusalCarriesStatusAndPrefix) {
    // An empty object is complete JSON that lacks members, while a lone brace is JSON cut short.
    // The two differ in status and in the opening words of the body sent to the client.
    const auto data = refusal_of<TaxSub>("{}").refusal();
    EXPECT_EQ(data.status, 422);
    EXPECT_EQ(data.body,
              "Failed to deserialize the JSON body into the target type: missing field `component` at line 1 column 2");
    const auto syntax = refusal_of<TaxSub>("{").refusal();
    EXPECT_EQ(syntax.status, 400);
    EXPECT_EQ(syntax.body, "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1");
}

TEST(JsonReader, ArrayFormCanBeTurnedOff) {
    EXPECT_EQ(read_json<ObjectOnly>(R"({"a": 1})").a, 1);
    EXPECT_EQ(without_position(refusal_of<ObjectOnly>("[1]").cause),
              "invalid type: sequence, expected struct ObjectOnly");
}

TEST(JsonReader, OwnTypesAndFreeFormValues) {
    const auto e = read_json<Extras>(
        R"({"colour": "green", "sorted": {"b": 1, "a": [2.5, -3, "x"]}, "ordered": {"b": 1, "a": null}, "tags": []})");
    EXPECT_EQ(e.colour, Colour::green);
    // The members a and b arrive in the order b, a. The sorted value puts a first, and the ordered
    // one on the next line keeps b first.
    EXPECT_EQ(e.sorted.dump(), R"({"a":[2.5,-3,"x"],"b":1})");
    EXPECT_EQ(e.ordered.dump(), R"({"b":1,"a":null})");
    EXPECT_EQ(e.small, 7u);
    // The record's own members are written in declared order whatever the kind of value inside
    // them, and small appears with its default although the body did not give it.
    EXPECT_EQ(json::write(e).dump(),
              R"({"colour":"green","sorted":{"a":[2.5,-3,"x"],"b":1},"ordered":{"b":1,"a":null},"small":7,"tags":[]})");

    const auto absent = read_json<Extras>("{}");
    EXPECT_EQ(absent.colour, std::nullopt);
    // A defaulted member without a stated default takes the empty value of its type, which for
    // free-form JSON is null.
    EXPECT_TRUE(absent.sorted.is_null());

    // An unknown text and a wrong type get different messages, but both list the accepted codes.
    EXPECT_EQ(without_position(refusal_of<Extras>(R"({"colour": "mauve"})").cause),
              "colour: unknown variant `mauve`, expected one of `red`, `green`, `blue`");
    EXPECT_EQ(without_position(refusal_of<Extras>(R"({"colour": 1})").cause),
              "colour: invalid type: integer `1`, expected one of `red`, `green`, `blue`");
    // The unsigned 32-bit limits are tested just outside each end: -1, and 4294967296, which is 2
    // to the power of 32. Both are still integers, so the message says invalid value and not
    // invalid type.
    EXPECT_EQ(without_position(refusal_of<Extras>(R"({"small": -1})").cause),
              "small: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(without_position(refusal_of<Extras>(R"({"small": 4294967296})").cause),
              "small: invalid value: integer `4294967296`, expected u32");
    // The path continues into free-form JSON: the fault is at the second element of a, where a
    // bracket stands after the comma.
    EXPECT_EQ(without_position(refusal_of<Extras>(R"({"ordered": {"a": [1, }})").cause),
              "ordered.a[1]: expected value");
    EXPECT_EQ(without_position(refusal_of<Extras>(R"({"tags": ["a", 0.001]})").cause),
              "tags[1]: invalid type: floating point `0.001`, expected a string");
}

struct Sparse {
    std::optional<std::string> kept;
    std::optional<std::string> dropped;
    std::int32_t count = 0;
};

constexpr auto json_record(const Sparse*) {
    return json::record("Sparse", json::optional("kept", &Sparse::kept),
                        json::optional("dropped", &Sparse::dropped).omit_when_absent(),
                        json::required("count", &Sparse::count));
}

TEST(JsonWriter, LeavesOutOnlyTheAbsentMembersThatAskForIt) {
    // The first two members differ only in omit_when_absent: when both are absent, kept is written
    // as null and dropped is left out. The last row separates absent from empty: an empty text is
    // a value, so dropped is written as "".
    const struct {
        Sparse record;
        const char* written;
    } cases[] = {
        {{std::nullopt, std::nullopt, 1}, R"({"kept":null,"count":1})"},
        {{"a", "b", 2}, R"({"kept":"a","dropped":"b","count":2})"},
        {{std::nullopt, "", 3}, R"({"kept":null,"dropped":"","count":3})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::write(c.record).dump(), c.written);
        // The same choice in a free-form map, whose members come out sorted.
        EXPECT_EQ(json::to_value<nlohmann::json>(c.record), nlohmann::json::parse(c.written));
        // What is written reads back as the same record.
        const auto back = read_json<Sparse>(c.written);
        // A member that was left out and one written as null both come back as nullopt, so leaving
        // it out loses nothing on the way back.
        EXPECT_EQ(back.kept, c.record.kept);
        EXPECT_EQ(back.dropped, c.record.dropped);
    }
}

TEST(JsonWriter, WritesRecordsInDeclaredOrder) {
    auto b = read_json<BillSub>(bill([](auto& j) {
        j.erase("fiscal");
        // The fraction has to come back as .120: the formatter removes zeros in groups of three
        // only, so it never shortens this to .12.
        j["issued_at"] = "2025-03-01T05:30:00.120Z";
    }));
    const auto written = json::write(b);
    EXPECT_EQ(written.begin().key(), "client_ref");
    EXPECT_EQ(written["client_ref"], "0190f5d2-8a6e-7c3b-9f00-1a2b3c4d5e6f");
    EXPECT_EQ(written["issued_at"], "2025-03-01T05:30:00.120Z");
    // fiscal does not ask to be omitted, so the absent record is written as null and the key stays
    // in the output.
    EXPECT_TRUE(written["fiscal"].is_null());
    EXPECT_EQ(written["lines"][0]["taxes"][0].dump(), R"({"component":"VAT","rate_bps":1500,"amount_minor":1500})");
    // What is written reads back as the same record.
    EXPECT_EQ(read_json<BillSub>(written.dump()), b);

    // Uuid and Instant also go into free-form maps as text.
    nlohmann::json map = {{"id", b.client_ref}, {"at", b.issued_at}};
    // The free-form map sorts its members, so at comes before id although id was put in first. The
    // values are the same texts the records use, and the next two checks turn them back into their
    // types.
    EXPECT_EQ(map.dump(), R"({"at":"2025-03-01T05:30:00.120Z","id":"0190f5d2-8a6e-7c3b-9f00-1a2b3c4d5e6f"})");
    EXPECT_EQ(map["id"].get<Uuid>(), b.client_ref);
    EXPECT_EQ(map["at"].get<Instant>(), b.issued_at);
}

}  // namespace
}  // namespace tarvenel
