// The till feed. A shop of 300,000 items gives a feed of tens of megabytes, so the items never
// become objects: each is written as JSON into one buffer, in name order. The server is asked for
// the rows only (the items, their prices in force, the tenant's codes), and they are joined and put
// in order here: the server would sort the whole wide rows, and sort each item's codes apart, which
// took most of the feed's time. The item rows come in the binary form: the server then writes no
// uuid or number as text, and a uuid crosses as 16 bytes instead of 36.

#include "catalogue/feed.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "core/error.hpp"
#include "setup/profile.hpp"
#include "tarvenel/base/json_string.hpp"

namespace tarvenel::store::catalogue {
namespace {

// With the collation the database compares texts by, which the items' order follows.
constexpr std::string_view SELECT_STORE = R"(
SELECT s.tenant_id, s.cash_rounding_unit, t.jurisdiction, t.base_currency, m.mask,
       (SELECT datcollate FROM pg_database WHERE datname = current_database())
  FROM store s
  JOIN tenant t ON t.id = s.tenant_id
  LEFT JOIN store_barcode_mask m ON m.store_id = s.id
 WHERE s.code = $1
 LIMIT 1)";

constexpr std::string_view SELECT_TAX_CLASSES = R"(
SELECT c.code, c.description, to_char(v.valid_from, 'YYYY-MM-DD'), to_char(v.valid_to, 'YYYY-MM-DD'),
       v.treatment, v.rate_bps, v.cess_bps, v.specific_minor
  FROM tax_class c
  JOIN tax_rate_version v ON v.tax_class_id = c.id
 WHERE c.tenant_id = $1
 ORDER BY c.code, v.valid_from)";

// The three reads of the items, in one snapshot and at one now(), as one statement would be: the
// active items with their tax class and live category, in no order; their prices in force (among
// the entries in force the latest start prices the item, the later id breaking a tie); and the
// tenant's codes.
constexpr std::string_view SELECT_ITEMS = R"(
SELECT i.id, i.sku, i.name, tc.code, i.uom, i.ceiling_kind, i.ceiling_minor, i.age_restricted, c.code
  FROM item i
  JOIN tax_class tc ON tc.id = i.tax_class_id
  LEFT JOIN item_category c ON c.id = i.category_id AND c.active
 WHERE i.tenant_id = $1 AND i.active)";

// The tenant's lists are found first and named by their ids, so that the entries are read in the
// order of the price_in_force index (by item, the latest start first, the later id first), whose
// columns hold all the statement reads: the first entry in force of each item is its price, and
// nothing is sorted. Joined to the lists instead, the entries were hashed and then sorted, on disk
// at a shop's size.
constexpr std::string_view SELECT_PRICES = R"(
SELECT DISTINCT ON (e.item_id) e.item_id, e.unit_price_minor
  FROM price_list_entry e
 WHERE e.price_list_id = ANY (ARRAY(SELECT l.id FROM price_list l WHERE l.tenant_id = $1 AND l.channel = 'in_store'))
   AND e.valid_from <= now() AND (e.valid_to IS NULL OR e.valid_to > now())
 ORDER BY e.item_id, e.valid_from DESC, e.id DESC)";

constexpr std::string_view SELECT_CODES = "SELECT item_id, barcode FROM item_barcode WHERE tenant_id = $1";

constexpr std::string_view SELECT_PROMOTIONS = R"(
SELECT code, name, kind, scope, sku, category_code, percent_bps, amount_minor, buy_qty, pay_qty,
       to_char(starts_on, 'YYYY-MM-DD'), to_char(ends_on, 'YYYY-MM-DD')
  FROM promotion
 WHERE tenant_id = $1 AND active AND (ends_on IS NULL OR ends_on >= CURRENT_DATE - 1)
 ORDER BY code)";

// The moments after now() at which the feed of the same rows changes: a price entry that starts or
// ends, and the days at which a tax rate version or a promotion starts or ends (a promotion leaves
// the feed on the second day after its last). Read in the items' snapshot, at their now().
constexpr std::string_view SELECT_NEXT_CHANGE = R"(
SELECT (extract(epoch FROM min(t)) * 1000000)::bigint FROM (
    SELECT min(e.valid_from) FROM price_list_entry e JOIN price_list l ON l.id = e.price_list_id
     WHERE l.tenant_id = $1 AND l.channel = 'in_store' AND e.valid_from > now()
    UNION ALL
    SELECT min(e.valid_to) FROM price_list_entry e JOIN price_list l ON l.id = e.price_list_id
     WHERE l.tenant_id = $1 AND l.channel = 'in_store' AND e.valid_to > now()
    UNION ALL
    SELECT min(d::timestamptz) FROM tax_rate_version v JOIN tax_class c ON c.id = v.tax_class_id,
           LATERAL (VALUES (v.valid_from), (v.valid_to + 1)) AS days(d)
     WHERE c.tenant_id = $1 AND d > CURRENT_DATE
    UNION ALL
    SELECT min(d::timestamptz) FROM promotion p, LATERAL (VALUES (p.starts_on), (p.ends_on + 2)) AS days(d)
     WHERE p.tenant_id = $1 AND p.active AND d > CURRENT_DATE
) AS moments(t))";

std::optional<std::string> opt_text(const db::Row& row, int col) {
    if (row.is_null(col)) return std::nullopt;
    return std::string(row.text(col));
}

void key(std::string& out, std::string_view k) {
    out.push_back('"');
    out.append(k);
    out.append("\":");
}

// A number as the database wrote it.
void number_member(std::string& out, std::string_view k, std::string_view digits) {
    key(out, k);
    out.append(digits);
}

void text_member(std::string& out, std::string_view k, std::string_view value) {
    key(out, k);
    append_json_string(out, value);
}

template <class T>
void opt_number(std::string& out, std::string_view k, const std::optional<T>& v) {
    if (!v) return;
    out.push_back(',');
    key(out, k);
    out.append(std::to_string(*v));
}

void opt_text_member(std::string& out, std::string_view k, const std::optional<std::string>& v) {
    if (!v) return;
    out.push_back(',');
    text_member(out, k, *v);
}

// Texts in the order the database's ORDER BY and min() give them under its collation: the
// collation's comparison, equal texts then told apart by their bytes (as the server does for a
// deterministic collation). "C" and "POSIX" compare bytes alone.
class TextOrder {
  public:
    explicit TextOrder(const std::string& collation) {
        if (collation == "C" || collation == "POSIX") return;
        locale_ = ::newlocale(LC_COLLATE_MASK, collation.c_str(), nullptr);
        if (!locale_) throw ApiError::database("the database's collation " + collation + " is not installed");
    }
    ~TextOrder() {
        if (locale_) ::freelocale(locale_);
    }
    TextOrder(const TextOrder&) = delete;
    TextOrder& operator=(const TextOrder&) = delete;

    // Both end in a NUL, as every value the client library hands out does.
    bool less(const char* a, const char* b) const {
        if (locale_) {
            const int c = ::strcoll_l(a, b, locale_);
            if (c != 0) return c < 0;
        }
        return std::strcmp(a, b) < 0;
    }

    // The text's collation key put at the end of `keys`: keys compared as bytes order their texts
    // as less() does up to its byte tie-break. Under "C" the text is its own key. The text ends in
    // a NUL, as less() needs too.
    void append_key(std::string& keys, std::string_view text) const {
        if (!locale_) {
            keys.append(text);
            return;
        }
        const std::size_t at = keys.size();
        std::size_t room = text.size() * 4 + 16;
        keys.resize(at + room);
        std::size_t need = ::strxfrm_l(keys.data() + at, text.data(), room, locale_);
        if (need >= room) {
            room = need + 1;
            keys.resize(at + room);
            need = ::strxfrm_l(keys.data() + at, text.data(), room, locale_);
        }
        keys.resize(at + need);
    }

  private:
    locale_t locale_ = nullptr;
};

// The items' positions by their ids (uuids in their binary form, 16 bytes), without an
// allocation per item: open addressing over a table of twice their number or more. Each slot holds
// the id itself: a lookup that had to follow the slot to the id in the rows met a cache miss or
// two more, for each of the hundreds of thousands of prices and codes looked up.
class ItemIndex {
  public:
    explicit ItemIndex(const std::vector<std::string_view>& ids)
        : slots_(std::bit_ceil(ids.size() * 2 + 2)), mask_(slots_.size() - 1) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const Key k = key_of(ids[i]);
            std::size_t s = first_slot(k);
            while (slots_[s].item >= 0) s = (s + 1) & mask_;
            slots_[s] = {k, static_cast<int32_t>(i)};
        }
    }
    // Asks for the slot where a lookup of `id` starts, ahead of that lookup.
    void prefetch(std::string_view id) const { __builtin_prefetch(&slots_[first_slot(key_of(id))]); }
    // The item's position, or -1.
    int32_t find(std::string_view id) const {
        const Key k = key_of(id);
        for (std::size_t s = first_slot(k);; s = (s + 1) & mask_) {
            const Slot& slot = slots_[s];
            if (slot.item < 0 || slot.key == k) return slot.item;
        }
    }

  private:
    struct Key {
        uint64_t high = 0, low = 0;
        bool operator==(const Key&) const = default;
    };
    struct Slot {
        Key key;
        int32_t item = -1;
    };
    static Key key_of(std::string_view id) {
        if (id.size() != 16) throw std::logic_error("an item id is not a uuid in its binary form");
        Key k;
        std::memcpy(&k.high, id.data(), 8);
        std::memcpy(&k.low, id.data() + 8, 8);
        return k;
    }
    std::size_t first_slot(const Key& k) const {
        // Both halves mixed: the leading half of a time-ordered uuid is mostly its time.
        const uint64_t h = (k.high * 0x9E3779B97F4A7C15ull) ^ (k.low * 0xC2B2AE3D27D4EB4Full);
        return static_cast<std::size_t>(h ^ (h >> 29)) & mask_;
    }
    std::vector<Slot> slots_;
    std::size_t mask_;
};

// How far ahead the lookups and copies over scattered places are asked for, so that their cache
// misses overlap.
constexpr std::size_t LOOK_AHEAD = 8;

// A shop of 300,000 items writes some 75 MB. The allocator maps a block that large afresh for each
// feed (32 MB is the most it keeps in its arenas), and faulting it in 4 KB page by page took more
// time than writing it; in 2 MB pages it is a few dozen faults. Only the block's whole 2 MB
// stretches can be so marked; a kernel without such pages refuses and the feed is the same.
void ask_for_large_pages(std::string& out) {
    constexpr std::uintptr_t LARGE_PAGE = std::uintptr_t(2) << 20;
    if (out.capacity() < (std::size_t(32) << 20)) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
    const std::uintptr_t from = (begin + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const std::uintptr_t to = (begin + out.capacity()) & ~(LARGE_PAGE - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// Columns of SELECT_ITEMS.
enum ItemColumn { ID, SKU, NAME, TAX_CLASS, UOM, CEILING_KIND, CEILING_MINOR, AGE_RESTRICTED, CATEGORY };

// A bigint in its binary form: 8 bytes, most significant first.
int64_t binary_int64(std::string_view bytes) {
    uint64_t v = 0;
    for (const char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
    return static_cast<int64_t>(v);
}

void int64_member(std::string& out, std::string_view k, int64_t value) {
    key(out, k);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void binary_number_member(std::string& out, std::string_view k, std::string_view bytes) {
    int64_member(out, k, binary_int64(bytes));
}

// A uuid's 16 bytes as its quoted text, lower-case as the server writes it.
void binary_uuid_member(std::string& out, std::string_view k, std::string_view bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    key(out, k);
    char text[38];
    char* at = text;
    *at++ = '"';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *at++ = '-';
        const auto b = static_cast<unsigned char>(bytes[i]);
        *at++ = HEX[b >> 4];
        *at++ = HEX[b & 15];
    }
    *at++ = '"';
    out.append(text, at);
}

void write_item(std::string& out, const db::Result& items, std::size_t row, int64_t price,
                const std::string_view* codes, const std::string_view* codes_end) {
    out.append("{");
    binary_uuid_member(out, "id", items.text(row, ID));
    out.push_back(',');
    text_member(out, "sku", items.text(row, SKU));
    out.push_back(',');
    text_member(out, "name", items.text(row, NAME));
    // Codes under six bytes are price look-up codes: the lowest is the item's plu, the others are
    // not sent.
    out.append(",\"barcodes\":[");
    const std::string_view* plu = nullptr;
    bool first = true;
    for (const std::string_view* code = codes; code != codes_end; ++code) {
        if (code->size() < 6) {
            if (!plu) plu = code;
            continue;
        }
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, *code);
    }
    out.push_back(']');
    if (plu) {
        out.push_back(',');
        text_member(out, "plu", *plu);
    }
    out.push_back(',');
    text_member(out, "tax_class", items.text(row, TAX_CLASS));
    out.push_back(',');
    text_member(out, "uom", items.text(row, UOM));
    out.push_back(',');
    int64_member(out, "unit_price_minor", price);
    if (!items.is_null(row, CEILING_KIND)) {
        out.push_back(',');
        text_member(out, "ceiling_kind", items.text(row, CEILING_KIND));
    }
    if (!items.is_null(row, CEILING_MINOR)) {
        out.push_back(',');
        binary_number_member(out, "ceiling_minor", items.text(row, CEILING_MINOR));
    }
    out.append(items.text(row, AGE_RESTRICTED) == std::string_view("\1", 1) ? ",\"age_restricted\":true"
                                                                            : ",\"age_restricted\":false");
    if (!items.is_null(row, CATEGORY)) {
        out.push_back(',');
        text_member(out, "category", items.text(row, CATEGORY));
    }
    out.push_back('}');
}

// The items in the order of their names under the collation, equal names by their bytes, then by
// id. Comparing the texts with the collation at each step of the sort read names scattered over
// the rows again and again and cost more than the read of the rows: each name's collation key is
// made once instead, and its first 16 bytes kept beside the item, so that most comparisons look
// at nothing else.
void sort_by_name(std::vector<int32_t>& listed, const db::Result& items, const std::vector<std::string_view>& ids,
                  const TextOrder& order) {
    struct Entry {
        uint64_t head[2];  // the key's first bytes, big-endian, so that integer order is byte order
        std::size_t key_at;
        uint32_t key_size;
        int32_t item;
    };
    std::string keys;
    std::vector<Entry> entries(listed.size());
    std::size_t name_bytes = 0;
    for (const int32_t i : listed) name_bytes += items.text(static_cast<std::size_t>(i), NAME).size();
    keys.reserve(name_bytes + 1);
    for (std::size_t k = 0; k < listed.size(); ++k) {
        const std::size_t at = keys.size();
        order.append_key(keys, items.text(static_cast<std::size_t>(listed[k]), NAME));
        Entry& e = entries[k];
        e.key_at = at;
        e.key_size = static_cast<uint32_t>(keys.size() - at);
        e.item = listed[k];
        unsigned char head[16] = {};
        std::memcpy(head, keys.data() + at, std::min<std::size_t>(e.key_size, sizeof head));
        for (int w = 0; w < 2; ++w) {
            uint64_t v = 0;
            for (int b = 0; b < 8; ++b) v = (v << 8) | head[w * 8 + b];
            e.head[w] = v;
        }
    }
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
        if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
        const std::string_view ka(keys.data() + a.key_at, a.key_size);
        const std::string_view kb(keys.data() + b.key_at, b.key_size);
        if (const int c = ka.compare(kb); c != 0) return c < 0;
        const std::string_view na = items.text(static_cast<std::size_t>(a.item), NAME);
        const std::string_view nb = items.text(static_cast<std::size_t>(b.item), NAME);
        if (const int c = na.compare(nb); c != 0) return c < 0;
        return ids[a.item] < ids[b.item];
    });
    for (std::size_t k = 0; k < entries.size(); ++k) listed[k] = entries[k].item;
}

// The priced, active items as the feed's JSON array, by name.
std::string write_items(const CatalogueRows& rows, const TextOrder& order, std::size_t& count) {
    const db::Result& items = rows.items;
    const db::Result& prices = rows.prices;
    const db::Result& codes = rows.codes;
    const std::size_t n = items.size();
    std::vector<std::string_view> ids(n);
    for (std::size_t i = 0; i < n; ++i) ids[i] = items.text(i, ID);
    const ItemIndex index(ids);

    // Read in the prices' own order, as the items' is another.
    std::vector<int64_t> price_of(n);
    std::vector<bool> priced(n, false);
    for (std::size_t r = 0; r < prices.size(); ++r) {
        if (r + LOOK_AHEAD < prices.size()) index.prefetch(prices.text(r + LOOK_AHEAD, 0));
        const int32_t at = index.find(prices.text(r, 0));
        if (at < 0) continue;
        price_of[at] = binary_int64(prices.text(r, 1));
        priced[at] = true;
    }

    // Each item's codes together, in the database's text order: counted per item, laid out
    // item after item, then each item's few sorted.
    std::vector<int32_t> owner(codes.size());
    std::vector<std::size_t> start(n + 1, 0);
    for (std::size_t r = 0; r < codes.size(); ++r) {
        if (r + LOOK_AHEAD < codes.size()) index.prefetch(codes.text(r + LOOK_AHEAD, 0));
        owner[r] = index.find(codes.text(r, 0));
        if (owner[r] >= 0) ++start[owner[r] + 1];
    }
    for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
    std::vector<std::string_view> code_text(start[n]);
    {
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (std::size_t r = 0; r < codes.size(); ++r) {
            if (owner[r] >= 0) code_text[next[owner[r]]++] = codes.text(r, 1);
        }
    }
    const auto text_less = [&](std::string_view a, std::string_view b) { return order.less(a.data(), b.data()); };
    for (std::size_t i = 0; i < n; ++i) {
        if (start[i + 1] - start[i] > 1) {
            std::sort(code_text.begin() + start[i], code_text.begin() + start[i + 1], text_less);
        }
    }

    // Ties of name come out by id, so that the same rows always give the same feed.
    std::vector<int32_t> listed;
    listed.reserve(n);
    std::size_t bytes = 2;
    for (std::size_t i = 0; i < n; ++i) {
        if (!priced[i]) continue;
        listed.push_back(static_cast<int32_t>(i));
        bytes += 224 + (start[i + 1] - start[i]) * 4;
        for (int col = ID; col <= CATEGORY; ++col) bytes += items.text(i, col).size();
        for (std::size_t c = start[i]; c < start[i + 1]; ++c) bytes += code_text[c].size();
    }
    // Each item is written in the rows' own order, into a buffer of its own: taken in name order,
    // the rows' cells were read scattered over a result of tens of megabytes, a cache miss at
    // nearly every cell, which cost more than writing. The written items, a few hundred bytes
    // each, are then put in name order whole.
    std::string written;
    written.reserve(bytes);
    ask_for_large_pages(written);
    std::vector<std::size_t> begins(n, 0), ends(n, 0);
    for (const int32_t row : listed) {
        const std::size_t i = static_cast<std::size_t>(row);
        begins[i] = written.size();
        write_item(written, items, i, price_of[i], code_text.data() + start[i], code_text.data() + start[i + 1]);
        ends[i] = written.size();
    }
    sort_by_name(listed, items, ids, order);

    count = listed.size();
    std::string out;
    // Room for the feed around the items too, which write_catalogue puts in this buffer.
    out.reserve(written.size() + listed.size() + 65536);
    ask_for_large_pages(out);
    out.push_back('[');
    for (std::size_t k = 0; k < listed.size(); ++k) {
        if (k + LOOK_AHEAD < listed.size()) {
            __builtin_prefetch(written.data() + begins[static_cast<std::size_t>(listed[k + LOOK_AHEAD])]);
        }
        const std::size_t i = static_cast<std::size_t>(listed[k]);
        if (k) out.push_back(',');
        out.append(written, begins[i], ends[i] - begins[i]);
    }
    out.push_back(']');
    return out;
}

void write_store(std::string& out, const CatalogueStore& s) {
    out.push_back('{');
    text_member(out, "jurisdiction", s.jurisdiction);
    out.push_back(',');
    text_member(out, "currency", s.currency);
    out.push_back(',');
    number_member(out, "cash_rounding_unit", std::to_string(s.cash_rounding_unit));
    opt_text_member(out, "barcode_mask", s.barcode_mask);
    out.push_back('}');
}

void write_tax_class(std::string& out, const CatalogueTaxClass& c) {
    out.push_back('{');
    text_member(out, "code", c.code);
    out.push_back(',');
    text_member(out, "description", c.description);
    out.append(",\"versions\":[");
    for (std::size_t i = 0; i < c.versions.size(); ++i) {
        const auto& v = c.versions[i];
        if (i) out.push_back(',');
        out.push_back('{');
        text_member(out, "valid_from", v.valid_from);
        opt_text_member(out, "valid_to", v.valid_to);
        out.push_back(',');
        text_member(out, "treatment", v.treatment);
        out.push_back(',');
        number_member(out, "rate_bps", std::to_string(v.rate_bps));
        out.push_back(',');
        number_member(out, "cess_bps", std::to_string(v.cess_bps));
        opt_number(out, "specific_minor", v.specific_minor);
        out.push_back('}');
    }
    out.append("]}");
}

void write_promotion(std::string& out, const CataloguePromotion& p) {
    out.push_back('{');
    text_member(out, "code", p.code);
    out.push_back(',');
    text_member(out, "name", p.name);
    out.push_back(',');
    text_member(out, "kind", p.kind);
    out.push_back(',');
    text_member(out, "scope", p.scope);
    opt_text_member(out, "sku", p.sku);
    opt_text_member(out, "category", p.category);
    opt_number(out, "percent_bps", p.percent_bps);
    opt_number(out, "amount_minor", p.amount_minor);
    opt_number(out, "buy_qty", p.buy_qty);
    opt_number(out, "pay_qty", p.pay_qty);
    opt_text_member(out, "starts_on", p.starts_on);
    opt_text_member(out, "ends_on", p.ends_on);
    out.push_back('}');
}

}  // namespace

CatalogueRows read_catalogue(db::Database& pool, std::string_view code) {
    auto store = pool.query_opt(SELECT_STORE, {code});
    if (!store) throw ApiError::not_found("store", std::string(code));
    const Uuid tenant_id = store->get<Uuid>(0);
    db::Result tax_classes = pool.query(SELECT_TAX_CLASSES, {tenant_id});
    auto tx = pool.begin();
    tx.query("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    db::Result items = tx.query_binary(SELECT_ITEMS, {tenant_id});
    db::Result prices = tx.query_binary(SELECT_PRICES, {tenant_id});
    db::Result codes = tx.query_binary(SELECT_CODES, {tenant_id});
    const auto changes_at = tx.query_one(SELECT_NEXT_CHANGE, {tenant_id}).get<std::optional<int64_t>>(0);
    tx.commit();
    db::Result promotions = pool.query(SELECT_PROMOTIONS, {tenant_id});
    return {std::move(*store),  std::move(tax_classes), std::move(items),     std::move(prices),
            std::move(codes),   changes_at,             std::move(promotions)};
}

Catalogue build_catalogue(const CatalogueRows& rows) {
    const db::Row& store_row = rows.store;
    Catalogue out;
    out.store.cash_rounding_unit = store_row.get<int64_t>(1);
    out.store.jurisdiction = store_row.get<std::string>(2);
    out.store.currency = store_row.get<std::string>(3);
    out.store.barcode_mask = opt_text(store_row, 4);

    for (const auto& row : rows.tax_classes) {
        const std::string_view class_code = row.text(0);
        if (out.tax_classes.empty() || out.tax_classes.back().code != class_code) {
            out.tax_classes.push_back({std::string(class_code), std::string(row.text(1)), {}});
        }
        out.tax_classes.back().versions.push_back({std::string(row.text(2)), opt_text(row, 3), std::string(row.text(4)),
                                                   row.get<int32_t>(5), row.get<int32_t>(6),
                                                   row.get<std::optional<int64_t>>(7)});
    }

    const TextOrder order(store_row.get<std::string>(5));
    out.items = write_items(rows, order, out.item_count);
    out.changes_at = rows.changes_at;

    for (const auto& row : rows.promotions) {
        out.promotions.push_back({std::string(row.text(0)), std::string(row.text(1)), std::string(row.text(2)),
                                  std::string(row.text(3)), opt_text(row, 4), opt_text(row, 5),
                                  row.get<std::optional<int32_t>>(6), row.get<std::optional<int64_t>>(7),
                                  row.get<std::optional<int32_t>>(8), row.get<std::optional<int32_t>>(9),
                                  opt_text(row, 10), opt_text(row, 11)});
    }
    return out;
}

Catalogue build_catalogue(db::Database& pool, std::string_view code) { return build_catalogue(read_catalogue(pool, code)); }

namespace {

// The feed up to its items' array, and from the end of that array on.
std::string write_head(const Catalogue& c) {
    std::string out = "{\"store\":";
    write_store(out, c.store);
    out.append(",\"tax_classes\":[");
    for (std::size_t i = 0; i < c.tax_classes.size(); ++i) {
        if (i) out.push_back(',');
        write_tax_class(out, c.tax_classes[i]);
    }
    out.append("],\"items\":");
    return out;
}

void write_tail(const Catalogue& c, std::string& out) {
    out.append(",\"promotions\":[");
    for (std::size_t i = 0; i < c.promotions.size(); ++i) {
        if (i) out.push_back(',');
        write_promotion(out, c.promotions[i]);
    }
    out.append("]}");
}

// The feed written in the items' own buffer, `before` and the feed's head put in front of them: a
// shop's tens of megabytes of items are not copied into another.
std::string write_in_place(Catalogue&& c, std::string_view before) {
    std::string out = c.items.empty() ? std::string("[]") : std::move(c.items);
    std::string head(before);
    head.append(write_head(c));
    out.insert(0, head);
    write_tail(c, out);
    return out;
}

}  // namespace

void write_catalogue(const Catalogue& c, std::string& out) {
    out.append(write_head(c));
    out.append(c.items.empty() ? std::string_view("[]") : std::string_view(c.items));
    write_tail(c, out);
}

std::string write_catalogue(const Catalogue& catalogue) {
    std::string out;
    write_catalogue(catalogue, out);
    return out;
}

std::string write_catalogue(Catalogue&& catalogue) { return write_in_place(std::move(catalogue), {}); }

std::string load_bootstrap(db::Database& pool, std::string_view code) {
    Catalogue catalogue = build_catalogue(pool, code);
    const std::string business =
        setup::write_business_profile(setup::load_business_profile(pool, std::nullopt, code)).dump();
    std::string out = write_in_place(std::move(catalogue), "{\"catalogue\":");
    out.append(",\"business\":");
    out.append(business);
    out.push_back('}');
    return out;
}

}  // namespace tarvenel::store::catalogue
