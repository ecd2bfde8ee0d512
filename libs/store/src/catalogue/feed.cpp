// The till feed. A shop of 300,000 items gives a feed of tens of megabytes, so the items never
// become objects: each is written as JSON into one buffer, in name order. The server is asked for
// the rows only (the items, their prices in force, the tenant's codes), and they are joined and put
// in order here: the server would sort the whole wide rows, and sort each item's codes apart, which
// took most of the feed's time. The item rows come in the binary form: the server then writes no
// uuid or number as text, and a uuid crosses as 16 bytes instead of 36.

#include "catalogue/feed.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

#include "catalogue/shares.hpp"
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

// Counts the bytes a writer would append instead of writing them: each item's place in the feed
// is known before it is written.
struct ByteCount {
    std::size_t size = 0;
    void push_back(char) { ++size; }
    void append(std::string_view text) { size += text.size(); }
    void append(const char* from, const char* to) { size += static_cast<std::size_t>(to - from); }
};

void put_json_string(std::string& out, std::string_view text) { append_json_string(out, text); }
void put_json_string(ByteCount& out, std::string_view text) { out.size += json_string_size(text); }

template <class Out>
void key(Out& out, std::string_view k) {
    out.push_back('"');
    out.append(k);
    out.append("\":");
}

// A number as the database wrote it.
void number_member(std::string& out, std::string_view k, std::string_view digits) {
    key(out, k);
    out.append(digits);
}

template <class Out>
void text_member(Out& out, std::string_view k, std::string_view value) {
    key(out, k);
    put_json_string(out, value);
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

template <class Out>
void int64_member(Out& out, std::string_view k, int64_t value) {
    key(out, k);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

template <class Out>
void binary_number_member(Out& out, std::string_view k, std::string_view bytes) {
    int64_member(out, k, binary_int64(bytes));
}

// A uuid's 16 bytes as its quoted text, lower-case as the server writes it.
template <class Out>
void binary_uuid_member(Out& out, std::string_view k, std::string_view bytes) {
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

template <class Out>
void write_item(Out& out, const db::Result& items, std::size_t row, int64_t price,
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
        put_json_string(out, *code);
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
void sort_by_name(std::vector<int32_t>& listed, const db::Result& items, const TextOrder& order) {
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
        return items.text(static_cast<std::size_t>(a.item), ID) < items.text(static_cast<std::size_t>(b.item), ID);
    });
    for (std::size_t k = 0; k < entries.size(); ++k) listed[k] = entries[k].item;
}

// The number of characters to_chars writes for `value`.
std::size_t decimal_size(int64_t value) {
    char digits[24];
    return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

// The priced, active items as the feed's JSON array, by name. A large shop's feed is rebuilt while
// its tills wait, so the work on the rows starts as each of them is read, on threads of its own:
// once the items are in, their index by id and their order by name; once the codes are, each
// item's codes and the size of each item written (but for its price); once the prices are, the
// items are written straight to their places in the array, in shares at once, while the rest of
// the feed is read.
class ItemsWriter {
  public:
    explicit ItemsWriter(const TextOrder& order) : order_(order) {}
    ItemsWriter(const ItemsWriter&) = delete;
    ItemsWriter& operator=(const ItemsWriter&) = delete;

    void items_read(const db::Result& items) {
        items_.emplace(items);
        const std::size_t n = items.size();
        threads_ = share_threads(n, 4096);
        indexed_ = std::async(std::launch::async, [this, n] {
            std::vector<std::string_view> ids(n);
            for (std::size_t i = 0; i < n; ++i) ids[i] = items_->text(i, ID);
            index_ = std::make_unique<ItemIndex>(ids);
        });
        sorted_ = std::async(std::launch::async, [this, n] {
            by_name_.resize(n);
            for (std::size_t i = 0; i < n; ++i) by_name_[i] = static_cast<int32_t>(i);
            sort_by_name(by_name_, *items_, order_);
        });
    }

    void codes_read(const db::Result& codes) {
        codes_.emplace(codes);
        grouped_ = std::async(std::launch::async, [this] {
            indexed_.wait();
            if (index_) group_codes();  // else the index's own future tells why
        });
    }

    // The writing starts at once, while the rest of the feed is read.
    void prices_read(const db::Result& prices) {
        prices_.emplace(prices);
        written_ = std::async(std::launch::async, [this] { return write_items(); });
    }

    // The array, once the items, the codes and the prices are read.
    std::string write(std::size_t& count) {
        std::string out = written_.get();
        count = count_;
        return out;
    }

  private:
    std::string write_items() {
        grouped_.wait();
        indexed_.get();
        grouped_.get();
        const db::Result& items = *items_;
        const db::Result& prices = *prices_;
        const std::size_t n = items.size();

        // Read in the prices' own order, as the items' is another; an item has one price at most.
        std::vector<int64_t> price_of(n, 0);
        std::vector<char> priced(n, 0);
        in_parallel(threads_, [&](std::size_t k) {
            const std::size_t end = share_begin(prices.size(), threads_, k + 1);
            for (std::size_t r = share_begin(prices.size(), threads_, k); r < end; ++r) {
                if (r + LOOK_AHEAD < end) index_->prefetch(prices.text(r + LOOK_AHEAD, 0));
                const int32_t at = index_->find(prices.text(r, 0));
                if (at < 0) continue;
                price_of[at] = binary_int64(prices.text(r, 1));
                priced[at] = 1;
            }
        });
        // Each priced item's size, whose price of 0 was counted as one digit.
        in_parallel(threads_, [&](std::size_t k) {
            const std::size_t end = share_begin(n, threads_, k + 1);
            for (std::size_t i = share_begin(n, threads_, k); i < end; ++i) {
                if (priced[i]) size_[i] += decimal_size(price_of[i]) - 1;
            }
        });

        // Each item's place in name order (ties of name by id, so that the same rows always give
        // the same feed), a comma before all but the first.
        sorted_.get();
        std::vector<std::size_t> place(n, 0);
        std::size_t length = 1;
        for (const int32_t item : by_name_) {
            const auto i = static_cast<std::size_t>(item);
            if (!priced[i]) continue;
            place[i] = length;
            length += size_[i] + 1;
            ++count_;
        }
        if (count_ == 0) length = 2;

        std::string out;
        // Room for the feed around the items too, which write_catalogue puts in this buffer.
        out.reserve(length + 65536);
        ask_for_large_pages(out);
        out.resize(length);
        out.front() = '[';
        out.back() = ']';
        // Written in the rows' own order, each in a scratch buffer that stays in the cache, and
        // then put in its place: taken in name order, the rows' cells were read scattered over a
        // result of tens of megabytes, a cache miss at nearly every cell.
        in_parallel(threads_, [&](std::size_t part) {
            std::string item;
            item.reserve(4096);
            const std::size_t end = share_begin(n, threads_, part + 1);
            for (std::size_t i = share_begin(n, threads_, part); i < end; ++i) {
                if (!priced[i]) continue;
                item.clear();
                write_item(item, items, i, price_of[i], code_text_.data() + start_[i], code_text_.data() + start_[i + 1]);
                if (item.size() != size_[i]) {
                    throw std::logic_error("an item of the feed came out of another size than counted");
                }
                if (place[i] > 1) out[place[i] - 1] = ',';
                std::memcpy(out.data() + place[i], item.data(), item.size());
            }
        });
        return out;
    }

    // Each item's codes together, in the database's text order: their owners looked up, counted
    // per item, laid out item after item, then each item's few sorted. Then each item's size.
    void group_codes() {
        const db::Result& items = *items_;
        const db::Result& codes = *codes_;
        const std::size_t n = items.size();
        std::vector<int32_t> owner(codes.size());
        for (std::size_t r = 0; r < codes.size(); ++r) {
            if (r + LOOK_AHEAD < codes.size()) index_->prefetch(codes.text(r + LOOK_AHEAD, 0));
            owner[r] = index_->find(codes.text(r, 0));
        }
        start_.assign(n + 1, 0);
        for (const int32_t o : owner) {
            if (o >= 0) ++start_[static_cast<std::size_t>(o) + 1];
        }
        for (std::size_t i = 0; i < n; ++i) start_[i + 1] += start_[i];
        code_text_.resize(start_[n]);
        {
            std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
            for (std::size_t r = 0; r < codes.size(); ++r) {
                if (owner[r] >= 0) code_text_[next[owner[r]]++] = codes.text(r, 1);
            }
        }
        const auto text_less = [&](std::string_view a, std::string_view b) { return order_.less(a.data(), b.data()); };
        size_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (start_[i + 1] - start_[i] > 1) {
                std::sort(code_text_.begin() + start_[i], code_text_.begin() + start_[i + 1], text_less);
            }
            ByteCount counted;
            write_item(counted, items, i, 0, code_text_.data() + start_[i], code_text_.data() + start_[i + 1]);
            size_[i] = counted.size;
        }
    }

    const TextOrder& order_;
    std::size_t threads_ = 1;
    std::optional<db::Result> items_, codes_, prices_;
    std::unique_ptr<ItemIndex> index_;
    std::vector<int32_t> by_name_;
    std::vector<std::size_t> start_;          // where each item's codes begin in code_text_
    std::vector<std::string_view> code_text_;
    std::vector<std::size_t> size_;           // each item's size, counted with a price of 0 until priced
    std::size_t count_ = 0;                   // the items written
    // Last, so that a build given up on waits here for its threads before anything they touch
    // goes (a future of std::async waits as it goes).
    std::future<void> indexed_, sorted_, grouped_;
    std::future<std::string> written_;
};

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

namespace {

// Told of the rows as they come in, so that work on them can start while the rest is read.
struct ReadSteps {
    std::function<void(const db::Row& store)> store;
    std::function<void(const db::Result& items)> items;
    std::function<void(const db::Result& codes)> codes;
    std::function<void(const db::Result& prices)> prices;
};

CatalogueRows read_rows(db::Database& pool, std::string_view code, const ReadSteps& steps) {
    auto store = pool.query_opt(SELECT_STORE, {code});
    if (!store) throw ApiError::not_found("store", std::string(code));
    if (steps.store) steps.store(*store);
    const Uuid tenant_id = store->get<Uuid>(0);
    db::Result tax_classes = pool.query(SELECT_TAX_CLASSES, {tenant_id});
    auto tx = pool.begin();
    tx.query("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    db::Result items = tx.query_binary(SELECT_ITEMS, {tenant_id});
    if (steps.items) steps.items(items);
    db::Result codes = tx.query_binary(SELECT_CODES, {tenant_id});
    if (steps.codes) steps.codes(codes);
    db::Result prices = tx.query_binary(SELECT_PRICES, {tenant_id});
    if (steps.prices) steps.prices(prices);
    const auto changes_at = tx.query_one(SELECT_NEXT_CHANGE, {tenant_id}).get<std::optional<int64_t>>(0);
    tx.commit();
    db::Result promotions = pool.query(SELECT_PROMOTIONS, {tenant_id});
    return {std::move(*store),  std::move(tax_classes), std::move(items),     std::move(prices),
            std::move(codes),   changes_at,             std::move(promotions)};
}

// The feed of the rows, its items written by `writer`, which has been given the item rows, the
// codes and the prices.
Catalogue assemble(const CatalogueRows& rows, ItemsWriter& writer) {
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

    out.items = writer.write(out.item_count);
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

// The collation the items' order follows.
std::string collation_of(const db::Row& store_row) { return store_row.get<std::string>(5); }

}  // namespace

CatalogueRows read_catalogue(db::Database& pool, std::string_view code) { return read_rows(pool, code, {}); }

Catalogue build_catalogue(db::Database& pool, std::string_view code) {
    // The writer goes before the order it sorts by.
    std::optional<TextOrder> order;
    std::optional<ItemsWriter> writer;
    const CatalogueRows rows = read_rows(
        pool, code,
        {[&](const db::Row& store) {
             order.emplace(collation_of(store));
             writer.emplace(*order);
         },
         [&](const db::Result& items) { writer->items_read(items); },
         [&](const db::Result& codes) { writer->codes_read(codes); },
         [&](const db::Result& prices) { writer->prices_read(prices); }});
    return assemble(rows, *writer);
}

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

std::size_t share_threads(std::size_t units, std::size_t units_each) {
    constexpr std::size_t MOST = 4;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const std::size_t cores =
        ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<std::size_t>(CPU_COUNT(&cpus)) : 1;
    return std::clamp<std::size_t>(std::min(cores, units / units_each), 1, MOST);
}

}  // namespace tarvenel::store::catalogue
