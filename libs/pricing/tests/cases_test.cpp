// The shared table of cases through the engine's C interface: the page runs the same table through
// the same functions compiled to WebAssembly (web/test/pricing_engine.test.ts), so a case that
// passes here and fails there is a fault of the wasm build, and the other way round.

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tarvenel/pricing/abi.hpp"
#include "tarvenel/pricing/arithmetic.hpp"
#include "test_path.hpp"

namespace tarvenel::pricing {
namespace {

using nlohmann::json;

struct Case {
    std::string name;
    json body;
};

// Runs while the parameterized suite is being registered, before any test. An unreadable file,
// malformed JSON or a record without a name throws here, so the whole run stops instead of passing
// with fewer cases.
std::vector<Case> load_cases() {
    const auto path = test::test_path(TARVENEL_PRICING_CASES);
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    const json table = json::parse(file);
    std::vector<Case> cases;
    for (const json& c : table.at("cases")) cases.push_back({c.at("name").get<std::string>(), c});
    return cases;
}

// Integers beyond what a JavaScript number holds are written as decimal text.
std::int64_t integer(const json& value) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        std::int64_t out = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        // Both checks are needed: the error code catches empty text and values past 64 bits, while
        // the end pointer catches trailing characters, since "12x" parses as 12 and stops at the
        // x.
        if (error != std::errc{} || end != text.data() + text.size())
            throw std::runtime_error("not an integer: " + text);
        return out;
    }
    // The parser keeps non-negative integers as unsigned, and reading one above the signed maximum
    // as int64_t would wrap to a negative number. 9223372036854775808 is therefore refused here,
    // before the integer test below, which unsigned values pass too.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
        throw std::runtime_error("integer past 64 bits: " + value.dump());
    }
    // Fractional numbers end here, even 1.0, since converting them would silently drop a fraction.
    if (!value.is_number_integer()) throw std::runtime_error("not an integer: " + value.dump());
    return value.get<std::int64_t>();
}

// Only an absent key gives the fallback; a key that is present with null or another unusable value
// still throws.
std::int64_t integer_or(const json& object, const char* key, std::int64_t fallback) {
    return object.contains(key) ? integer(object.at(key)) : fallback;
}

// Expected figures with their text integers read as numbers, to compare with what the engine gave.
json normalized(const json& value) {
    // Walks objects and arrays down to their leaves, so a figure written as text at any depth
    // compares equal to the engine's integer. Every string is taken as an integer and other text
    // throws; booleans and null pass through unchanged.
    if (value.is_object()) {
        json out = json::object();
        for (const auto& [key, item] : value.items()) out[key] = normalized(item);
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const json& item : value) out.push_back(normalized(item));
        return out;
    }
    if (value.is_string() || value.is_number()) return integer(value);
    return value;
}

// A record with "times": N stands for N copies of itself.
json expanded(const json& records) {
    json out = json::array();
    for (const json& record : records) {
        json copy = record;
        // The count must not stay in the copies: expected lines are compared whole with the
        // engine's, which have no such key.
        copy.erase("times");
        // A count of zero or less leaves the record out altogether.
        for (std::int64_t n = record.value("times", std::int64_t{1}); n > 0; --n) out.push_back(copy);
    }
    return out;
}

// A name's code is its position in the list, so the order at each call has to match the numbers
// the engine reads. With "none", "percent_off", "amount_off", "multibuy", the text "amount_off"
// gives 2.
std::int64_t code_of(const std::string& text, std::initializer_list<const char*> names) {
    std::int64_t code = 0;
    for (const char* name : names) {
        if (text == name) return code;
        ++code;
    }
    throw std::runtime_error("unknown code: " + text);
}

// What one case produced, in the shape the table uses. A runner leaves the fields it has nothing
// for null, and the test compares them only when the case lists them.
struct Outcome {
    std::string status;
    json out;          // the figures, when the engine gives them
    json failed = {};  // the line or part at fault
};

// One buffer shared by every operation, for input and output alike. A runner writes its inputs,
// makes the call and reads the results before the next call replaces them.
std::int64_t* const work = pricing_work();

// The engine call is the argument, so it has finished by the time work[0] is read. The slot is
// copied on failure too, but it counts only if the case lists figures.
Outcome scalar(std::int32_t status) { return {status_name(static_cast<Status>(status)), {{"value", work[0]}}}; }

// A manual discount as the table writes it: {"percent_bps": N} or {"amount_minor": N}; kind and
// value as the module reads them.
std::pair<std::int64_t, std::int64_t> manual_of(const json& holder, const char* key) {
    // Kind 0 means no discount, 1 a percentage and 2 an amount. A record with both keys is read as
    // a percentage.
    if (!holder.contains(key)) return {0, 0};
    const json& d = holder.at(key);
    if (d.contains("percent_bps")) return {1, integer(d.at("percent_bps"))};
    return {2, integer(d.at("amount_minor"))};
}

// A case with manual discounts lists each line's parts of its discount and the bill's.
Outcome run_basket(const json& in) {
    // The buffer holds n input blocks, then n output blocks, then the totals, so each offset
    // depends on the expanded line count and not on the number of records in the table.
    const json lines = expanded(in.at("lines"));
    const auto n = static_cast<std::uint32_t>(lines.size());
    // Becomes true when the bill or at least one line has a manual discount. It decides whether
    // the results carry the split of the discount, so cases without one need not list those
    // figures.
    bool manual = in.contains("bill");
    for (std::uint32_t i = 0; i < n; ++i) {
        const json& line = lines[i];
        std::int64_t* slot = work + i * abi::line_in_slots;
        const json promotion = line.value("promotion", json{{"kind", "none"}});
        const std::int64_t kind = code_of(promotion.at("kind"), {"none", "percent_off", "amount_off", "multibuy"});
        slot[0] = integer(line.at("unit_price_minor"));
        slot[1] = integer(line.at("qty_milli"));
        slot[2] = code_of(line.at("treatment"), {"standard", "zero_rated", "exempt", "non_taxable"});
        slot[3] = integer(line.at("rate_bps"));
        slot[4] = integer_or(line, "levy_minor", 0);
        slot[5] = kind;
        // The meaning of this slot follows the kind: basis points for 1, minor units for 2. A
        // multibuy takes its terms from the next two slots instead and leaves this one 0.
        slot[6] = kind == 1   ? integer(promotion.at("percent_bps"))
                  : kind == 2 ? integer(promotion.at("amount_minor"))
                              : 0;
        // Absent fields are written as 0, not skipped, because the slots may still hold values
        // from an earlier case.
        slot[7] = integer_or(promotion, "buy_qty", 0);
        slot[8] = integer_or(promotion, "pay_qty", 0);
        slot[9] = integer_or(line, "group", 0);
        std::tie(slot[10], slot[11]) = manual_of(line, "manual");
        manual = manual || line.contains("manual");
    }
    const auto [bill_kind, bill_value] = manual_of(in, "bill");
    const std::int32_t status =
        pricing_price_basket(static_cast<std::int32_t>(n), static_cast<std::int32_t>(bill_kind), bill_value);
    const std::int64_t* totals = work + n * (abi::line_in_slots + abi::line_out_slots);
    // On failure the fifth total is read as the index of the line at fault, counted after
    // expansion, and no figures are reported.
    if (status != 0) return {status_name(static_cast<Status>(status)), {}, totals[4]};
    json out_lines = json::array();
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int64_t* a = work + n * abi::line_in_slots + i * abi::line_out_slots;
        json line = {{"extended", a[0]}, {"discount", a[1]}, {"gross", a[2]}, {"levy", a[3]},
                     {"taxable", a[4]},  {"vat", a[5]},      {"tax", a[6]},   {"unsatisfied", a[7] == 1}};
        // These three figures show how the line's discount divides between promotion, manual
        // discount and share of the bill's.
        if (manual) line.update({{"promotion", a[8]}, {"manual", a[9]}, {"bill", a[10]}});
        out_lines.push_back(line);
    }
    json sums = {{"taxable", totals[0]}, {"tax", totals[1]}, {"gross", totals[2]}, {"discount", totals[3]}};
    if (manual) sums["bill_discount"] = totals[5];
    return {"ok", {{"lines", out_lines}, {"totals", sums}}};
}

Outcome run_settle(const json& in) {
    const json& tenders = in.at("tenders");
    const auto n = static_cast<std::uint32_t>(tenders.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        work[i * abi::tender_in_slots] = tenders[i].at("cash").get<bool>() ? 1 : 0;
        work[i * abi::tender_in_slots + 1] = integer(tenders[i].at("offered_minor"));
    }
    const std::int32_t status = pricing_settle(integer(in.at("gross_minor")), integer(in.at("cash_rounding_unit")),
                                               static_cast<std::int32_t>(n));
    const std::string name = status_name(static_cast<Status>(status));
    // A short tender is the one failure that still has figures to compare, among them the missing
    // amount; other failures return the status alone.
    if (status != 0 && static_cast<Status>(status) != Status::tender_short) return {name, {}};
    json results = json::array();
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int64_t* r = work + n * abi::tender_in_slots + i * abi::tender_out_slots;
        results.push_back({{"amount_minor", r[0]}, {"tendered_minor", r[1]}});
    }
    const std::int64_t* s = work + n * (abi::tender_in_slots + abi::tender_out_slots);
    return {name, {{"round_off", s[0]}, {"payable", s[1]}, {"change", s[2]}, {"short_by", s[3]}, {"tenders", results}}};
}

// Each part in turn against what came back before it. A line returned whole must come back to
// the cent in every figure, whatever the parts.
Outcome run_credit_note(const json& in) {
    // The engine is told how much was returned before each part, so the calls must follow the
    // table's order. For a line of 3000 in three parts of 1000, before is 0, 1000 and 2000, then
    // ends at 3000 and the sums are checked.
    const json& line = in.at("line");
    const std::int64_t qty = integer(line.at("qty_milli"));
    const char* figures[] = {"taxable", "vat", "levy", "discount"};
    json parts = json::array();
    std::int64_t before = 0;
    std::int64_t sums[4] = {};
    for (std::size_t p = 0; p < in.at("parts").size(); ++p) {
        const std::int64_t returning = integer(in.at("parts")[p]);
        const std::int32_t status =
            pricing_credit_share(qty, integer(line.at("taxable")), integer(line.at("vat")), integer(line.at("levy")),
                                 integer(line.at("discount")), before, returning);
        // Stops at the first refused part and reports its zero-based index; the parts already
        // accepted are dropped.
        if (status != 0) return {status_name(static_cast<Status>(status)), {}, p};
        parts.push_back({{"qty_milli", work[0]},
                         {"taxable", work[1]},
                         {"vat", work[2]},
                         {"levy", work[3]},
                         {"discount", work[4]},
                         {"gross", work[5]}});
        // work[0] is the quantity, so the four money figures start one slot later, in the same
        // order as the names in figures.
        for (int f = 0; f < 4; ++f) sums[f] += work[f + 1];
        before += returning;
    }
    // A line returned only in part has no full figures to meet, so its sums go unchecked.
    // EXPECT_EQ records a mismatch and goes on, so all four figures are reported.
    if (before == qty) {
        for (int f = 0; f < 4; ++f) EXPECT_EQ(sums[f], integer(line.at(figures[f]))) << figures[f] << " of the parts";
    }
    return {"ok", {{"parts", parts}}};
}

// Picks the engine call by the case's op and gives each result the shape of the table's "out". An
// unknown op throws, which fails that case, so a misspelt one cannot pass unnoticed.
Outcome run(const json& c) {
    const std::string op = c.at("op");
    const json& in = c.at("in");
    if (op == "checked_add") return scalar(pricing_checked_add(integer(in.at("a")), integer(in.at("b"))));
    if (op == "checked_sub") return scalar(pricing_checked_sub(integer(in.at("a")), integer(in.at("b"))));
    if (op == "checked_mul") return scalar(pricing_checked_mul(integer(in.at("a")), integer(in.at("b"))));
    if (op == "round_div") {
        return scalar(pricing_round_div(integer(in.at("numerator")), integer(in.at("denominator"))));
    }
    if (op == "mul_div_round") {
        return scalar(pricing_mul_div_round(integer(in.at("a")), integer(in.at("b")), integer(in.at("denominator"))));
    }
    if (op == "qty_price") return scalar(pricing_qty_price(integer(in.at("unit_minor")), integer(in.at("qty_milli"))));
    if (op == "bps_share") return scalar(pricing_bps_share(integer(in.at("amount_minor")), integer(in.at("rate_bps"))));
    if (op == "cash_round") {
        return scalar(pricing_cash_round(integer(in.at("amount_minor")), integer(in.at("unit_minor"))));
    }
    if (op == "split_vat") {
        const std::int32_t status =
            pricing_split_vat(integer(in.at("gross_minor")), static_cast<std::int32_t>(integer(in.at("rate_bps"))));
        return {status_name(static_cast<Status>(status)),
                {{"net", work[0]}, {"vat", work[1]}, {"exact", work[2] == 1}}};
    }
    if (op == "allocate") {
        const json& weights = in.at("weights");
        const auto n = static_cast<std::int32_t>(weights.size());
        for (std::int32_t i = 0; i < n; ++i) work[i] = integer(weights[i]);
        const std::int32_t status = pricing_allocate(integer(in.at("amount")), n);
        json parts = json::array();
        // The parts follow the n weights in the buffer: with three weights they are read from
        // work[3] to work[5].
        for (std::int32_t i = 0; i < n; ++i) parts.push_back(work[n + i]);
        return {status_name(static_cast<Status>(status)), {{"parts", parts}}};
    }
    if (op == "basket") return run_basket(in);
    if (op == "settle") return run_settle(in);
    if (op == "credit_note") return run_credit_note(in);
    throw std::runtime_error("unknown op " + op);
}

// Failures name the case, not the bytes of its record.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PricingCase : public ::testing::TestWithParam<Case> {};

TEST_P(PricingCase, GivesTheTablesFigures) {
    const json& c = GetParam().body;
    const Outcome got = run(c);
    const std::string expected_status = c.value("status", "ok");
    EXPECT_EQ(got.status, expected_status);
    if (expected_status == "ok") {
        // Without this, a successful case that forgot its figures would pass on its status alone.
        ASSERT_TRUE(c.contains("out")) << "a case that succeeds lists its figures";
    }
    // Figures are compared only once the statuses agree, so a wrong status is not buried under a
    // second mismatch. Failing cases may list figures too, as a short tender can.
    if (c.contains("out") && got.status == expected_status) {
        json expected = c.at("out");
        // Expected lines may use "times" as the input lines do, and need the same expansion to
        // match one for one.
        if (expected.contains("lines")) expected["lines"] = expanded(expected["lines"]);
        EXPECT_EQ(got.out, normalized(expected));
    }
    for (const char* key : {"failed_line", "failed_part"}) {
        if (c.contains(key)) {
            EXPECT_EQ(got.failed, normalized(c.at(key))) << key;
        }
    }
}

std::string test_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    // GoogleTest accepts only letters, digits and underscores here, and the names must be unique:
    // "a-b" and "a b" both become "a_b" and would clash. The cast matters because isalnum is
    // undefined for negative char values, which bytes outside ASCII can be.
    for (const char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, PricingCase, ::testing::ValuesIn(load_cases()), test_name);

}  // namespace
}  // namespace tarvenel::pricing
