// The till feed. A shop of 300,000 items gives a feed of tens of megabytes, so the items never
// become objects: each row is written as JSON into one buffer as it is read. The barcodes of the
// tenant are aggregated once (item_barcode has no index by item), and the prices in force are
// picked in one pass over the tenant's entries.

#include "catalogue/feed.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "setup/profile.hpp"
#include "tarvenel/base/json_string.hpp"

namespace tarvenel::store::catalogue {
namespace {

constexpr std::string_view SELECT_STORE = R"(
SELECT s.tenant_id, s.cash_rounding_unit, t.jurisdiction, t.base_currency, m.mask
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

// Codes under six bytes are price look-up codes: the lowest is the item's plu, the others are not
// sent. Among the entries in force the latest start prices the item, the later id breaking a tie.
constexpr std::string_view SELECT_ITEMS = R"(
WITH codes AS (
    SELECT item_id,
           array_agg(barcode ORDER BY barcode) FILTER (WHERE octet_length(barcode) >= 6) AS barcodes,
           min(barcode) FILTER (WHERE octet_length(barcode) < 6) AS plu
      FROM item_barcode
     WHERE tenant_id = $1
     GROUP BY item_id
), prices AS (
    SELECT DISTINCT ON (e.item_id) e.item_id, e.unit_price_minor
      FROM price_list_entry e
      JOIN price_list l ON l.id = e.price_list_id
     WHERE l.tenant_id = $1 AND l.channel = 'in_store'
       AND e.valid_from <= now() AND (e.valid_to IS NULL OR e.valid_to > now())
     ORDER BY e.item_id, e.valid_from DESC, e.id DESC
)
SELECT i.id, i.sku, i.name, b.barcodes, b.plu, tc.code, i.uom, p.unit_price_minor, i.ceiling_kind,
       i.ceiling_minor, i.age_restricted, c.code
  FROM item i
  JOIN tax_class tc ON tc.id = i.tax_class_id
  JOIN prices p ON p.item_id = i.id
  LEFT JOIN item_category c ON c.id = i.category_id AND c.active
  LEFT JOIN codes b ON b.item_id = i.id
 WHERE i.tenant_id = $1 AND i.active
 ORDER BY i.name)";

constexpr std::string_view SELECT_PROMOTIONS = R"(
SELECT code, name, kind, scope, sku, category_code, percent_bps, amount_minor, buy_qty, pay_qty,
       to_char(starts_on, 'YYYY-MM-DD'), to_char(ends_on, 'YYYY-MM-DD')
  FROM promotion
 WHERE tenant_id = $1 AND active AND (ends_on IS NULL OR ends_on >= CURRENT_DATE - 1)
 ORDER BY code)";

std::optional<std::string> opt_text(const db::Row& row, int col) {
    if (row.is_null(col)) return std::nullopt;
    return std::string(row.text(col));
}

// The elements of a PostgreSQL text[] in its text form: {a,b,"c d"}. Elements are quoted when
// they hold blanks, commas, quotes, braces or backslashes, or are empty.
template <class F>
void for_each_array_element(std::string_view text, F&& f) {
    if (text.size() < 2) return;
    std::size_t i = 1;
    const std::size_t end = text.size() - 1;
    std::string scratch;
    while (i < end) {
        if (text[i] == '"') {
            scratch.clear();
            ++i;
            while (i < end && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < end) ++i;
                scratch.push_back(text[i++]);
            }
            ++i;  // closing quote
            f(std::string_view(scratch));
        } else {
            const std::size_t start = i;
            while (i < end && text[i] != ',') ++i;
            f(text.substr(start, i - start));
        }
        if (i < end && text[i] == ',') ++i;
    }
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

void write_item_row(std::string& out, const db::Row& row) {
    out.append("{");
    text_member(out, "id", row.text(0));
    out.push_back(',');
    text_member(out, "sku", row.text(1));
    out.push_back(',');
    text_member(out, "name", row.text(2));
    out.append(",\"barcodes\":[");
    if (!row.is_null(3)) {
        bool first = true;
        for_each_array_element(row.text(3), [&](std::string_view code) {
            if (!first) out.push_back(',');
            first = false;
            append_json_string(out, code);
        });
    }
    out.push_back(']');
    if (!row.is_null(4)) {
        out.push_back(',');
        text_member(out, "plu", row.text(4));
    }
    out.push_back(',');
    text_member(out, "tax_class", row.text(5));
    out.push_back(',');
    text_member(out, "uom", row.text(6));
    out.push_back(',');
    number_member(out, "unit_price_minor", row.text(7));
    if (!row.is_null(8)) {
        out.push_back(',');
        text_member(out, "ceiling_kind", row.text(8));
    }
    if (!row.is_null(9)) {
        out.push_back(',');
        number_member(out, "ceiling_minor", row.text(9));
    }
    out.append(row.text(10) == "t" ? ",\"age_restricted\":true" : ",\"age_restricted\":false");
    if (!row.is_null(11)) {
        out.push_back(',');
        text_member(out, "category", row.text(11));
    }
    out.push_back('}');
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

Catalogue build_catalogue(db::Pool& pool, std::string_view code) {
    auto store_row = pool.query_opt(SELECT_STORE, {code});
    if (!store_row) throw ApiError::not_found("store", std::string(code));
    const Uuid tenant_id = store_row->get<Uuid>(0);

    Catalogue out;
    out.store.cash_rounding_unit = store_row->get<int64_t>(1);
    out.store.jurisdiction = store_row->get<std::string>(2);
    out.store.currency = store_row->get<std::string>(3);
    out.store.barcode_mask = opt_text(*store_row, 4);

    for (const auto& row : pool.query(SELECT_TAX_CLASSES, {tenant_id})) {
        const std::string_view class_code = row.text(0);
        if (out.tax_classes.empty() || out.tax_classes.back().code != class_code) {
            out.tax_classes.push_back({std::string(class_code), std::string(row.text(1)), {}});
        }
        out.tax_classes.back().versions.push_back({std::string(row.text(2)), opt_text(row, 3), std::string(row.text(4)),
                                                   row.get<int32_t>(5), row.get<int32_t>(6),
                                                   row.get<std::optional<int64_t>>(7)});
    }

    const db::Result items = pool.query(SELECT_ITEMS, {tenant_id});
    out.item_count = items.size();
    out.items.reserve(64 + out.item_count * 220);
    out.items.push_back('[');
    for (std::size_t i = 0; i < out.item_count; ++i) {
        if (i) out.items.push_back(',');
        write_item_row(out.items, items[i]);
    }
    out.items.push_back(']');

    for (const auto& row : pool.query(SELECT_PROMOTIONS, {tenant_id})) {
        out.promotions.push_back({std::string(row.text(0)), std::string(row.text(1)), std::string(row.text(2)),
                                  std::string(row.text(3)), opt_text(row, 4), opt_text(row, 5),
                                  row.get<std::optional<int32_t>>(6), row.get<std::optional<int64_t>>(7),
                                  row.get<std::optional<int32_t>>(8), row.get<std::optional<int32_t>>(9),
                                  opt_text(row, 10), opt_text(row, 11)});
    }
    return out;
}

void write_catalogue(const Catalogue& c, std::string& out) {
    out.reserve(out.size() + c.items.size() + 4096);
    out.append("{\"store\":");
    write_store(out, c.store);
    out.append(",\"tax_classes\":[");
    for (std::size_t i = 0; i < c.tax_classes.size(); ++i) {
        if (i) out.push_back(',');
        write_tax_class(out, c.tax_classes[i]);
    }
    out.append("],\"items\":");
    out.append(c.items.empty() ? std::string_view("[]") : std::string_view(c.items));
    out.append(",\"promotions\":[");
    for (std::size_t i = 0; i < c.promotions.size(); ++i) {
        if (i) out.push_back(',');
        write_promotion(out, c.promotions[i]);
    }
    out.append("]}");
}

std::string write_catalogue(const Catalogue& catalogue) {
    std::string out;
    write_catalogue(catalogue, out);
    return out;
}

std::string load_bootstrap(db::Pool& pool, std::string_view code) {
    const Catalogue catalogue = build_catalogue(pool, code);
    const std::string business = setup::write_business_profile(setup::load_business_profile(pool, code)).dump();
    std::string out;
    out.reserve(catalogue.items.size() + business.size() + 4096);
    out.append("{\"catalogue\":");
    write_catalogue(catalogue, out);
    out.append(",\"business\":");
    out.append(business);
    out.push_back('}');
    return out;
}

}  // namespace tarvenel::store::catalogue
