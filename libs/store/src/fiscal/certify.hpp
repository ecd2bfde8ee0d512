#pragma once
// Certification against the store's gateway: one witnessed case at a time with the chain kept in
// the store's settings between presses, the whole suite in one pass, the catalogue of the cases
// and the reset of a run.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.hpp"
#include "db/db.hpp"
#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/mra/certification.hpp"

namespace tarvenel::store::fiscal {

// 1.5 s between polls, 20 polls (40 for a case that must be refused): a witness waits for them.
struct CertificationTiming {
    mra::CertificationPacing pacing{};
    std::uint32_t refusal_polls = 40;
};
CertificationTiming certification_timing();
// Tests shorten the waits; the default is the one above.
void set_certification_timing_for_tests(const CertificationTiming& timing);

// The document numbers of a case, in sending order.
std::vector<std::string> case_document_ids(const mra::CertificationCase& certification_case);

// "%Y%m%d%H%M%S" of the instant, in UTC.
std::string certification_run_id(Instant at);

// One case against the store's gateway, the chain read from and written back to the settings.
mra::CaseOutcome run_stored_case(db::Database& db, const AppState& state, const std::optional<Uuid>& tenant,
                                 std::string_view code, std::string_view case_text);

struct SuiteAnswer {
    std::string run_id;
    std::vector<mra::CaseOutcome> outcomes;
    bool passed = false;
    std::string gateway;  // the endpoint as stored
};

constexpr auto json_record(const SuiteAnswer*) {
    return json::record("SuiteAnswer", json::required("run_id", &SuiteAnswer::run_id),
                        json::required("outcomes", &SuiteAnswer::outcomes),
                        json::required("passed", &SuiteAnswer::passed),
                        json::required("gateway", &SuiteAnswer::gateway));
}

// All seven cases in one pass; neither labelled nor logged, and the stored chain is left alone.
SuiteAnswer run_whole_suite(db::Database& db, const StoreConfig& config, const std::optional<Uuid>& tenant,
                            std::string_view code);

struct CaseSummary {
    std::string id;
    std::string title;
    std::uint64_t items = 0;
    std::uint64_t vatable = 0;
    std::uint64_t zero_rated = 0;
    std::string proves;
    bool expects_refusal = false;
    std::optional<std::string> needs;
    std::uint64_t documents = 0;
    bool batched = false;
};

constexpr auto json_record(const CaseSummary*) {
    using C = CaseSummary;
    return json::record("CaseSummary", json::required("id", &C::id), json::required("title", &C::title),
                        json::required("items", &C::items), json::required("vatable", &C::vatable),
                        json::required("zero_rated", &C::zero_rated), json::required("proves", &C::proves),
                        json::required("expects_refusal", &C::expects_refusal), json::optional("needs", &C::needs),
                        json::required("documents", &C::documents), json::required("batched", &C::batched));
}

// The same for every store: nothing is looked up.
std::vector<CaseSummary> certification_catalogue();

// Forgets where the store's witnessed run has got to.
void forget_certification_run(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code);

}  // namespace tarvenel::store::fiscal
