/*
 * Describes a promotion as it is sent in and as it is answered, and declares the functions that
 * check, store and list it. A SavePromotion parsed from JSON goes through validate_promotion, is
 * written with an audit row, and comes back as a PromotionView read in the same transaction. Kind
 * decides which of the numbers count, and scope whether an item or a category is named. The
 * functions taking an Executor join the caller's transaction; those taking the Database open their
 * own when they write.
 */
#pragma once
// Promotions: their rules, their days and their writes.

#include "catalogue/items.hpp"

namespace tarvenel::store::catalogue {

// ---- Promotions ---------------------------------------------------------------------------------

struct SavePromotion {
    // Stored trimmed and upper-cased, 2 to 12 ASCII letters or digits, unique within the tenant.
    std::string code;
    std::string name;
    // One of percent_off, amount_off or multibuy; other text is refused by validate_promotion, not
    // by the parser.
    std::string kind;
    // One of all, item or category. A multibuy accepts item alone.
    std::string scope;
    std::optional<std::string> sku;
    std::optional<std::string> category_code;
    // Hundredths of a percent, 1 to 10000, for percent_off.
    std::optional<int32_t> percent_bps;
    std::optional<int64_t> amount_minor;
    // Buy this many and pay for pay_qty: 3 and 2 means three for the price of two.
    std::optional<int32_t> buy_qty;
    std::optional<int32_t> pay_qty;
    // Both days are inclusive, and a missing one leaves that side open.
    std::optional<CalendarDate> starts_on;
    std::optional<CalendarDate> ends_on;
    bool active = true;
};

// The pointer is there to select the overload by type and is not read. The length limits apply to
// the text as sent, before validate_promotion trims it.
constexpr auto json_record(const SavePromotion*) {
    return json::record(
        "SavePromotion", json::required("code", &SavePromotion::code).at_most(json::CODE_CHARS),
        json::required("name", &SavePromotion::name).at_most(json::NAME_CHARS),
        json::required("kind", &SavePromotion::kind), json::required("scope", &SavePromotion::scope),
        json::optional("sku", &SavePromotion::sku).at_most(json::CODE_CHARS),
        json::optional("category_code", &SavePromotion::category_code).at_most(json::CODE_CHARS),
        json::optional("percent_bps", &SavePromotion::percent_bps),
        json::optional("amount_minor", &SavePromotion::amount_minor),
        json::optional("buy_qty", &SavePromotion::buy_qty), json::optional("pay_qty", &SavePromotion::pay_qty),
        json::optional("starts_on", &SavePromotion::starts_on), json::optional("ends_on", &SavePromotion::ends_on),
        json::defaulted("active", &SavePromotion::active, true));
}

struct PromotionView {
    Uuid id;
    std::string code;
    std::string name;
    std::string kind;
    std::string scope;
    std::optional<std::string> sku;
    // Looked up at reading time, not stored with the rule, so it follows a renamed item. It is
    // null when no item has the rule's SKU.
    std::optional<std::string> item_name;
    std::optional<std::string> category_code;
    std::optional<std::string> category_name;
    std::optional<int32_t> percent_bps;
    std::optional<int64_t> amount_minor;
    std::optional<int32_t> buy_qty;
    std::optional<int32_t> pay_qty;
    // Text as YYYY-MM-DD, formatted by the query, where SavePromotion has calendar dates.
    std::optional<std::string> starts_on;
    std::optional<std::string> ends_on;
    bool active = true;
    // Active and within its days today. It is worked out at each read, so it can change without a
    // write.
    bool live = false;
};

constexpr auto json_record(const PromotionView*) {
    return json::record(
        "PromotionView", json::required("id", &PromotionView::id), json::required("code", &PromotionView::code),
        json::required("name", &PromotionView::name), json::required("kind", &PromotionView::kind),
        json::required("scope", &PromotionView::scope), json::optional("sku", &PromotionView::sku),
        json::optional("item_name", &PromotionView::item_name),
        json::optional("category_code", &PromotionView::category_code),
        json::optional("category_name", &PromotionView::category_name),
        json::optional("percent_bps", &PromotionView::percent_bps),
        json::optional("amount_minor", &PromotionView::amount_minor),
        json::optional("buy_qty", &PromotionView::buy_qty), json::optional("pay_qty", &PromotionView::pay_qty),
        json::optional("starts_on", &PromotionView::starts_on), json::optional("ends_on", &PromotionView::ends_on),
        json::required("active", &PromotionView::active), json::required("live", &PromotionView::live));
}

// The normalised body, or the first failure in the order of the checks.
SavePromotion validate_promotion(db::Executor& db, const Uuid& tenant_id, const SavePromotion& body);
// Does not check the tenant; the id must already be known to belong to the caller's.
PromotionView load_promotion(db::Executor& db, const Uuid& id);
void record_promotion_audit(db::Executor& db, const Uuid& tenant_id, const Uuid& actor_id, std::string_view code,
                            const nlohmann::json& detail);
std::vector<PromotionView> load_promotions(db::Database& pool, const std::optional<Uuid>& tenant, std::string_view code,
                                           bool include_inactive);
// Takes the session rather than a tenant because the audit row names the user.
PromotionView save_new_promotion(db::Database& pool, const Session& session, std::string_view code,
                                 const SavePromotion& body);
// Both find the promotion by its id within the session's tenant: another tenant's is unknown.
PromotionView save_promotion(db::Database& pool, const Session& session, const Uuid& id, const SavePromotion& body);
PromotionView switch_off_promotion(db::Database& pool, const Session& session, const Uuid& id);

}  // namespace tarvenel::store::catalogue
