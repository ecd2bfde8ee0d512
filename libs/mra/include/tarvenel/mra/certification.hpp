#pragma once
// The authority's seven certification cases: their fixed documents, and the run that sends a case
// through the ordinary mapper and client and judges what came back in the words a witness reads
// aloud. No database and no clock beyond the waits between polls.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvenel/base/json.hpp"
#include "tarvenel/base/time.hpp"
#include "tarvenel/mra/client.hpp"
#include "tarvenel/mra/types.hpp"

namespace tarvenel::mra {

struct CertificationCase {
    std::string id;  // "TC1" to "TC7"
    std::string title;
    std::vector<FiscalDocument> documents;  // in sending order
    std::optional<Seller> seller_override;  // set by the caller on TC5 only
    std::optional<std::string> needs;       // the case whose fiscalised invoice this one references
    bool expects_refusal = false;
    bool batched = false;
};

struct CertificationSuite {
    std::string run_id;
    std::vector<CertificationCase> cases;  // TC1 to TC7, in order
};

// The same content every time; every document number carries the run id, every document the
// instant, and one counter numbers all eighteen documents of the build, so a case's counters do
// not depend on whether it runs alone.
CertificationSuite certification_cases(std::string_view run_id, Instant issued_at);

// A copy with only the TAN replaced: "87654321" for exactly "12345678", else "12345678".
Seller seller_with_wrong_tan(const Seller& seller);

struct CaseOutcome {
    std::string id;
    std::string title;
    bool passed = false;
    std::string detail;
    std::vector<std::string> references;  // IRNs in polling order
    bool simulated = false;
};

constexpr auto json_record(const CaseOutcome*) {
    return json::record(
        "CaseOutcome", json::required("id", &CaseOutcome::id), json::required("title", &CaseOutcome::title),
        json::required("passed", &CaseOutcome::passed), json::required("detail", &CaseOutcome::detail),
        json::required("references", &CaseOutcome::references), json::required("simulated", &CaseOutcome::simulated));
}

nlohmann::ordered_json serialize_case_outcome(const CaseOutcome& outcome);

// How long a run waits for each verdict.
struct CertificationPacing {
    std::chrono::milliseconds interval{1500};
    std::uint32_t polls = 20;
};

// Runs one case and judges it; never fails. `note_hash` is the chain's hash, read and replaced
// by each fiscalised document's; `reference` the number of the first TC1 invoice once TC1 passed;
// `tc1_fiscalised` whether TC1 passed in this run. Everything runs in sequence, nothing is retried.
CaseOutcome run_certification_case(const CertificationPacing& pacing, GatewayClient& client,
                                   const FiscalProfile& profile, const CertificationCase& certification_case,
                                   std::optional<std::string>& note_hash, const std::optional<std::string>& reference,
                                   bool tc1_fiscalised);

// The seven cases in order with the chain threaded through in memory.
std::vector<CaseOutcome> run_certification_suite(const CertificationPacing& pacing, GatewayClient& client,
                                                 const FiscalProfile& profile, const CertificationSuite& suite);

inline constexpr std::string_view CASE_SKIPPED = "skipped — the invoice it must reference was never fiscalised";

}  // namespace tarvenel::mra
