#pragma once
// A shop set up for fiscalisation against the loopback fake gateway, and sale documents written
// with plain SQL (the bill routes belong to the sales module): a tax class with dated rates, an
// item, the document with one line per amount and its tender.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_gateway.hpp"
#include "fiscal/records.hpp"
#include "fiscal/settings.hpp"
#include "shop.hpp"
#include "waits.hpp"

namespace tarvenel::test::fiscal {

namespace db = store::db;
namespace fiscal = store::fiscal;

struct Rate {
    std::string valid_from;
    std::optional<std::string> valid_to = std::nullopt;
    std::string treatment = "standard";
    int32_t bps = 1500;
};

// A tax class of the shop's tenant with these versions, and an item in it; gives the item's id.
inline Uuid add_taxed_item(Shop& shop, const std::vector<Rate>& rates) {
    const Uuid tax_class = Uuid::v7();
    shop.pool.execute("INSERT INTO tax_class (id, tenant_id, code) VALUES ($1, $2, $3)",
                      {tax_class, shop.tenant_id, "TC-" + tax_class.str()});
    for (const auto& r : rates) {
        shop.pool.execute(
            "INSERT INTO tax_rate_version (id, tax_class_id, valid_from, valid_to, treatment, rate_bps) "
            "VALUES ($1, $2, $3::date, $4::date, $5, $6)",
            {Uuid::v7(), tax_class, r.valid_from, r.valid_to, r.treatment, r.bps});
    }
    return shop.add_item({.sku = "SKU-" + Uuid::v7().str().substr(30), .name = "Rice 1kg", .tax_class = tax_class});
}

struct BillSpec {
    std::string number;
    Uuid item;
    std::string issued_at = "2026-03-02T10:00:00Z";
    std::string kind = "tax_invoice";
    std::string currency = "MUR";
    std::vector<int64_t> line_gross = {11500};    // each VAT-inclusive at 15%
    std::optional<Uuid> store_id = std::nullopt;  // the shop's own store
    std::optional<Uuid> reverses_id = std::nullopt;
};

// The document's id.
inline Uuid insert_bill(Shop& shop, const BillSpec& spec) {
    const Uuid id = Uuid::v7();
    const Uuid store = spec.store_id.value_or(shop.store_id);
    int64_t gross = 0, tax = 0;
    for (auto g : spec.line_gross) {
        gross += g;
        tax += g - g * 10000 / 11500;
    }
    auto till = shop.pool.query_opt("SELECT id FROM till WHERE store_id = $1 LIMIT 1", {store});
    const Uuid till_id = till ? till->get<Uuid>(0) : shop.lane("01");
    shop.pool.execute(
        "INSERT INTO sale_document (id, tenant_id, store_id, till_id, kind, number, fiscal_year, issued_at, currency, "
        "taxable_minor, tax_minor, gross_minor, payable_minor, reverses_id) "
        "VALUES ($1, $2, $3, $4, $5, $6, '26', $7::timestamptz, $8, $9, $10, $11, $11, $12)",
        {id, shop.tenant_id, store, till_id, spec.kind, spec.number, spec.issued_at, spec.currency, gross - tax, tax,
         gross, spec.reverses_id});
    int32_t line_no = 1;
    for (auto g : spec.line_gross) {
        const int64_t line_tax = g - g * 10000 / 11500;
        shop.pool.execute(
            "INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, unit_price_minor, "
            "taxable_minor, tax_minor, gross_minor) VALUES ($1, $2, $3, $4, 'Rice 1kg', 1000, 'each', $5, $6, $7, $5)",
            {Uuid::v7(), id, line_no++, spec.item, g, g - line_tax, line_tax});
    }
    shop.pool.execute(
        "INSERT INTO tender (id, document_id, method, amount_minor, currency) VALUES ($1, $2, 'cash', $3, $4)",
        {Uuid::v7(), id, gross, spec.currency});
    return id;
}

inline fiscal::SaveSettings settings_for(std::string endpoint, std::string environment = "development") {
    fiscal::SaveSettings s;
    s.endpoint = std::move(endpoint);
    s.environment = std::move(environment);
    s.seller_name = "Lagon Bleu Trading Ltd";
    s.seller_trade_name = "Lagon Bleu";
    s.seller_tan = "20123456";
    s.seller_brn = "C07012345";
    s.seller_addr = "1 Rue du Port, Mahebourg";
    s.seller_phone = "+230 631 0000";
    s.ebs_counter_no = "1";
    s.tax_code_convention = "mra";
    s.actor = "Marie";
    return s;
}

// Settings through the real save, the key through the real (sealing) install.
inline void configure(Shop& shop, const std::string& endpoint, const std::string& environment,
                      const std::string& api_key, const std::string& code = {}) {
    const std::string store = code.empty() ? shop.code : code;
    store::fiscal::store_fiscal_settings(shop.pool, shop.owner, store, settings_for(endpoint, environment));
    store::fiscal::store_fiscal_credential(shop.state.pool, *shop.state.config, shop.owner, store,
                                           {api_key, std::nullopt});
}

// Polls and short time-outs, so that the tests of waiting and hanging take seconds.
class QuickGateway {
  public:
    explicit QuickGateway(std::chrono::milliseconds total = std::chrono::milliseconds(3000)) {
        store::fiscal::GatewayPacing pacing;
        pacing.poll_interval = std::chrono::milliseconds(10);
        pacing.polls = 15;
        pacing.timing.total = total;
        pacing.timing.connect = std::chrono::milliseconds(1000);
        store::fiscal::set_gateway_pacing_for_tests(pacing);
    }
    ~QuickGateway() { store::fiscal::set_gateway_pacing_for_tests({}); }
    QuickGateway(const QuickGateway&) = delete;
    QuickGateway& operator=(const QuickGateway&) = delete;
};

// Waits up to five seconds, scaled to the machine, for `done` (the transmission log is written in
// the background).
template <class F>
bool eventually(F&& done) {
    return test::eventually(std::forward<F>(done), std::chrono::seconds(5));
}

}  // namespace tarvenel::test::fiscal
