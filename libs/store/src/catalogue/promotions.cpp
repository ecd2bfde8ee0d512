// Promotion rules: what the tills take off automatically. The server checks and keeps them; the
// tills apply them. Every change is written together with its audit row and answered from the
// same transaction, so a change either stands with its audit row or not at all.

#include "catalogue/promotions.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "setup/profile.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::catalogue {
namespace {

// Has no WHERE, so that load_promotion and load_promotions can each append their own. The joins
// are LEFT so that a rule without an item or category, or one whose SKU no longer matches, still
// gives a row, with null names. Both days count for live and a null day leaves that side open:
// from 1 May to 3 May it is live on the 1st, 2nd and 3rd and not on the 4th, by the database's
// date.
constexpr std::string_view SELECT_PROMOTION = R"(
SELECT p.id, p.code, p.name, p.kind, p.scope, p.sku, i.name AS item_name, p.category_code,
       c.name AS category_name, p.percent_bps, p.amount_minor, p.buy_qty, p.pay_qty,
       to_char(p.starts_on, 'YYYY-MM-DD') AS starts_on, to_char(p.ends_on, 'YYYY-MM-DD') AS ends_on, p.active,
       p.active AND (p.starts_on IS NULL OR p.starts_on <= CURRENT_DATE)
                AND (p.ends_on IS NULL OR p.ends_on >= CURRENT_DATE) AS live
  FROM promotion p
  LEFT JOIN item i ON i.tenant_id = p.tenant_id AND i.sku = p.sku
  LEFT JOIN item_category c ON c.tenant_id = p.tenant_id AND c.code = p.category_code)";

// The days are bound as ISO text and cast here. The parameters are positional and must stay in
// step with the list in save_new_promotion.
constexpr std::string_view INSERT_PROMOTION = R"(
INSERT INTO promotion (id, tenant_id, code, name, kind, scope, sku, category_code, percent_bps, amount_minor,
                       buy_qty, pay_qty, starts_on, ends_on, active)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13::date, $14::date, $15))";

// There is no tenant_id among the parameters, so from code on each number is one lower than in the
// insert. The row is matched by id alone: the caller must first have checked that it belongs to
// the tenant.
constexpr std::string_view UPDATE_PROMOTION = R"(
UPDATE promotion
   SET code = $2, name = $3, kind = $4, scope = $5, sku = $6, category_code = $7, percent_bps = $8,
       amount_minor = $9, buy_qty = $10, pay_qty = $11, starts_on = $12::date, ends_on = $13::date,
       active = $14, updated_at = now()
 WHERE id = $1)";

// Columns are read by name, so their order in SELECT_PROMOTION is free, but the aliases there
// (item_name, category_name, starts_on, ends_on, live) must match these names.
PromotionView promotion_view(const db::Row& row) {
    PromotionView v;
    v.id = row.get<Uuid>("id");
    v.code = row.get<std::string>("code");
    v.name = row.get<std::string>("name");
    v.kind = row.get<std::string>("kind");
    v.scope = row.get<std::string>("scope");
    v.sku = row.get<std::optional<std::string>>("sku");
    v.item_name = row.get<std::optional<std::string>>("item_name");
    v.category_code = row.get<std::optional<std::string>>("category_code");
    v.category_name = row.get<std::optional<std::string>>("category_name");
    v.percent_bps = row.get<std::optional<int32_t>>("percent_bps");
    v.amount_minor = row.get<std::optional<int64_t>>("amount_minor");
    v.buy_qty = row.get<std::optional<int32_t>>("buy_qty");
    v.pay_qty = row.get<std::optional<int32_t>>("pay_qty");
    v.starts_on = row.get<std::optional<std::string>>("starts_on");
    v.ends_on = row.get<std::optional<std::string>>("ends_on");
    v.active = row.get<bool>("active");
    v.live = row.get<bool>("live");
    return v;
}

// Counts bytes and accepts ASCII only: a letter such as É is refused because its UTF-8 bytes fall
// outside the three ranges.
bool is_promotion_code(std::string_view code) {
    if (code.size() < 2 || code.size() > 12) return false;
    for (char c : code) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// A missing value and one of nothing but blanks fail alike, with the caller's message; otherwise
// the trimmed text comes back.
std::string require_chosen(const std::optional<std::string>& text, std::string_view message) {
    std::string trimmed = text ? unicode::trim(*text) : std::string();
    if (trimmed.empty()) throw ApiError::bad_request(std::string(message));
    return trimmed;
}

std::string require_chosen_item(const std::optional<std::string>& sku) {
    return require_chosen(sku, "choose the item");
}

std::string require_chosen_category(const std::optional<std::string>& code) {
    return require_chosen(code, "choose the category");
}

// The unit is read together with the SKU, so the multibuy check in validate_promotion needs no
// second query.
struct ChosenItem {
    std::string sku;  // as the item keeps it
    std::string uom;
};

// Tills match a rule to an item by SKU, so the rule keeps the item's own SKU. The upper-cased
// text is tried first; an item that keeps lower-case letters is found when it alone matches
// without regard to case.
ChosenItem find_chosen_item(db::Executor& db, const Uuid& tenant_id, const std::string& upper_sku) {
    if (auto row = db.query_opt("SELECT sku, uom FROM item WHERE tenant_id = $1 AND sku = $2 LIMIT 1",
                                {tenant_id, upper_sku})) {
        return {row->get<std::string>(0), row->get<std::string>(1)};
    }
    // Two rows are enough to tell a single match from an ambiguous one. With items ab1 and Ab1, a
    // request for AB1 finds both and ends as not found rather than picking one of them.
    const auto rows =
        db.query("SELECT sku, uom FROM item WHERE tenant_id = $1 AND upper(sku) = $2 LIMIT 2", {tenant_id, upper_sku});
    if (rows.size() != 1) throw ApiError::not_found("item", upper_sku);
    return {rows[0].get<std::string>(0), rows[0].get<std::string>(1)};
}

// An absent day stays absent and is bound as SQL NULL, which the live test reads as open on that
// side.
std::optional<std::string> day_text(const std::optional<CalendarDate>& day) {
    if (!day) return std::nullopt;
    return day->iso();
}

// A promotion row carries a tenant and no store, so the store's code serves here just to find the
// tenant.
Uuid store_tenant(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code) {
    return store_scope(db, code, tenant).tenant_id;
}

}  // namespace

// Works on a copy and clears the fields that the chosen kind and scope do not use, so a rule
// changed from a percentage to a multibuy keeps no old percentage. Lookups go through the caller's
// executor and so run inside its transaction. A code already taken is not looked for here; the
// unique constraint reports it at the write.
SavePromotion validate_promotion(db::Executor& db, const Uuid& tenant_id, const SavePromotion& body) {
    SavePromotion out = body;
    // Normalised before the check, so " abc1 " is kept as ABC1 and codes that differ just in case
    // collide on the constraint.
    out.code = unicode::to_upper(unicode::trim(body.code));
    if (!is_promotion_code(out.code)) throw ApiError::bad_request("the code is 2 to 12 letters or digits");
    // The limit passed is the largest possible, so the length of a name is bounded by the JSON
    // record instead.
    out.name = setup::clean_text(body.name, std::numeric_limits<std::size_t>::max());
    if (out.name.empty()) throw ApiError::bad_request("the promotion needs a name — it is printed on the receipt");

    if (body.kind == "percent_off") {
        // Basis points: 1 is 0.01%, 1250 is 12.5% and 10000 is the whole price.
        if (!body.percent_bps || *body.percent_bps < 1 || *body.percent_bps > 10000) {
            throw ApiError::bad_request("a percentage off is between 0.01% and 100%");
        }
        out.amount_minor.reset();
        out.buy_qty.reset();
        out.pay_qty.reset();
    } else if (body.kind == "amount_off") {
        if (!body.amount_minor || *body.amount_minor <= 0) {
            throw ApiError::bad_request("an amount off must be more than nothing");
        }
        out.percent_bps.reset();
        out.buy_qty.reset();
        out.pay_qty.reset();
    } else if (body.kind == "multibuy") {
        // The defaults make a missing number fail the test below: no buy_qty gives 0, under the
        // minimum of 2, and no pay_qty gives -1, which keeps it apart from a real 0 (pay for
        // none). Buy 3 pay for 2 passes; buy 3 pay for 3 does not.
        const int64_t n = body.buy_qty.value_or(0);
        const int64_t m = body.pay_qty.value_or(-1);
        if (!(m < n && n >= 2 && m >= 0)) {
            throw ApiError::bad_request("a multibuy is buy N pay for M, with M smaller than N and N at least 2");
        }
        // Checked before the scope branches, so a multibuy on a category is refused without
        // looking the category up.
        if (body.scope != "item") {
            throw ApiError::bad_request("a multibuy is for one item — the units must be the same thing");
        }
        out.percent_bps.reset();
        out.amount_minor.reset();
    } else {
        throw ApiError::bad_request(fmt::format("'{}' is not a promotion kind", body.kind));
    }

    if (body.scope == "all") {
        out.sku.reset();
        out.category_code.reset();
    } else if (body.scope == "item") {
        const std::string upper = unicode::to_upper(require_chosen_item(body.sku));
        const ChosenItem item = find_chosen_item(db, tenant_id, upper);
        // The item's unit must be exactly "each", since a multibuy counts whole pieces.
        if (body.kind == "multibuy" && item.uom != "each") {
            throw ApiError::bad_request("a multibuy needs an item sold by the piece, not by weight");
        }
        // The item's own spelling replaces what was typed: a request for ab1 is searched as AB1,
        // finds an item kept as Ab1, and the rule stores Ab1.
        out.sku = item.sku;
        out.category_code.reset();
    } else if (body.scope == "category") {
        // Categories are matched on the upper-cased code alone, without the second, case-blind
        // search that items get.
        const std::string upper = unicode::to_upper(require_chosen_category(body.category_code));
        if (!db.query_one("SELECT EXISTS (SELECT 1 FROM item_category WHERE tenant_id = $1 AND code = $2)",
                          {tenant_id, upper})
                 .get<bool>(0)) {
            throw ApiError::not_found("category", upper);
        }
        out.category_code = upper;
        out.sku.reset();
    } else {
        throw ApiError::bad_request(fmt::format("'{}' is not a scope", body.scope));
    }

    // Equal days pass, giving a promotion of one day. With either day missing there is nothing to
    // compare.
    if (body.starts_on && body.ends_on && *body.ends_on < *body.starts_on) {
        throw ApiError::bad_request("the promotion ends before it starts");
    }
    return out;
}

// Given a transaction, this sees the row it has just written, before the commit. The lookup is by
// id without a tenant, so callers settle the tenant first.
PromotionView load_promotion(db::Executor& db, const Uuid& id) {
    auto row = db.query_opt(std::string(SELECT_PROMOTION) + " WHERE p.id = $1", {id});
    if (!row) throw ApiError::not_found("promotion", id.str());
    return promotion_view(*row);
}

// Creating, editing and switching off share one action name; the detail's key (created, updated or
// retired) tells them apart. The row goes through the caller's executor, which has to be the
// transaction of the change itself for the two to stand or fall together.
void record_promotion_audit(db::Executor& db, const Uuid& tenant_id, const Uuid& actor_id, std::string_view code,
                            const nlohmann::json& detail) {
    db.execute(
        "INSERT INTO audit_event (id, tenant_id, actor_id, action, subject, detail, occurred_at) "
        "VALUES ($1, $2, $3, 'catalogue.price_changed', $4, $5, $6)",
        {Uuid::v7(), tenant_id, actor_id, fmt::format("promotion {}", code), detail, now()});
}

// Filters on active, not on live, so a rule whose days are over or still to come is listed too.
// Descending order puts TRUE before FALSE: active rules come first, then by name.
std::vector<PromotionView> load_promotions(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                           bool include_inactive) {
    const Uuid tenant_id = store_tenant(pool, tenant, code);
    std::vector<PromotionView> out;
    for (const auto& row : pool.query(std::string(SELECT_PROMOTION) +
                                          " WHERE p.tenant_id = $1 AND ($2 OR p.active) ORDER BY p.active DESC, p.name",
                                      {tenant_id, include_inactive})) {
        out.push_back(promotion_view(row));
    }
    return out;
}

namespace {

// Recognises a duplicate by the constraint's name, so renaming the constraint in the schema would
// turn this message back into a plain database error. Any other failure is thrown on as it came.
[[noreturn]] void code_in_use(const db::DbError& e, const std::string& code) {
    if (e.constraint() == "promotion_tenant_id_code_key") {
        throw ApiError::bad_request(fmt::format("code {} is already in use", code));
    }
    throw e;
}

}  // namespace

PromotionView save_new_promotion(db::Database& pool, const Session& session, std::string_view code,
                                 const SavePromotion& body) {
    const Uuid tenant_id = store_tenant(pool, session.tenant_id, code);
    auto tx = pool.begin();
    const SavePromotion p = validate_promotion(tx, tenant_id, body);
    const Uuid id = Uuid::v7();
    try {
        // The database decides whether the code is free. A query beforehand could miss the same
        // code being inserted by another request that has not committed yet.
        tx.execute(INSERT_PROMOTION,
                   {id, tenant_id, p.code, p.name, p.kind, p.scope, p.sku, p.category_code, p.percent_bps,
                    p.amount_minor, p.buy_qty, p.pay_qty, day_text(p.starts_on), day_text(p.ends_on), p.active});
    } catch (const db::DbError& e) {
        code_in_use(e, p.code);  // the request ends here and its transaction with it
    }
    record_promotion_audit(tx, tenant_id, session.user_id, p.code, nlohmann::json{{"created", true}, {"kind", p.kind}});
    // Read back before the commit, so the answer has the joined names and live as the database
    // works them out, and a failure here still undoes the insert and its audit row.
    PromotionView view = load_promotion(tx, id);
    tx.commit();
    return view;
}

// Replaces the whole rule rather than merging: a field left out of the body is stored as null, and
// active left out counts as true, so an edit that omits it turns a switched-off promotion back on.
PromotionView save_promotion(db::Database& pool, const Session& session, const Uuid& id, const SavePromotion& body) {
    auto tx = pool.begin();
    const Uuid& tenant_id = session.tenant_id;
    // UPDATE_PROMOTION does not look at the tenant, so this check is what keeps one tenant from
    // changing another's rule.
    if (!tx.query_opt("SELECT 1 FROM promotion WHERE id = $1 AND tenant_id = $2", {id, tenant_id})) {
        throw ApiError::not_found("promotion", id.str());
    }
    const SavePromotion p = validate_promotion(tx, tenant_id, body);
    try {
        tx.execute(UPDATE_PROMOTION,
                   {id, p.code, p.name, p.kind, p.scope, p.sku, p.category_code, p.percent_bps, p.amount_minor,
                    p.buy_qty, p.pay_qty, day_text(p.starts_on), day_text(p.ends_on), p.active});
    } catch (const db::DbError& e) {
        // Happens when the new code belongs to another of the tenant's promotions; keeping its own
        // code does not collide.
        code_in_use(e, p.code);
    }
    record_promotion_audit(tx, tenant_id, session.user_id, p.code,
                           nlohmann::json{{"updated", true}, {"active", p.active}});
    PromotionView view = load_promotion(tx, id);
    tx.commit();
    return view;
}

// One statement finds the row, checks its tenant and changes it, and RETURNING supplies the code
// for the audit row. Doing it again on a promotion already off succeeds and records another audit
// row. Turning it on again goes through save_promotion.
PromotionView switch_off_promotion(db::Database& pool, const Session& session, const Uuid& id) {
    auto tx = pool.begin();
    auto row = tx.query_opt(
        "UPDATE promotion SET active = FALSE, updated_at = now() WHERE id = $1 AND tenant_id = $2 "
        "RETURNING tenant_id, code",
        {id, session.tenant_id});
    if (!row) throw ApiError::not_found("promotion", id.str());
    record_promotion_audit(tx, row->get<Uuid>(0), session.user_id, row->get<std::string>(1),
                           nlohmann::json{{"retired", true}});
    PromotionView view = load_promotion(tx, id);
    tx.commit();
    return view;
}

}  // namespace tarvenel::store::catalogue
