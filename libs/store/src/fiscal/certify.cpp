/*
 * Runs the certification cases against a store's gateway, singly or as a suite, and describes them
 * for display. The single-case path spans several requests, so its state lives in fiscal_config:
 * when the run started, a note hash, and the number of the TC1 invoice that later cases refer to.
 * run_stored_case() reads that chain, runs one case and writes back what changed, while
 * forget_certification_run() clears it. The suite builds its cases the same way but goes through
 * them in one call without touching the chain. Both refuse a store set to production before
 * anything is sent.
 */
#include "fiscal/certify.hpp"

#include <time.h>

#include <mutex>

#include "core/error.hpp"
#include "fiscal/config.hpp"
#include "fiscal/records.hpp"
#include "fiscal/transmissions.hpp"
#include "tarvenel/base/ascii.hpp"

namespace tarvenel::store::fiscal {

namespace {

// Guards timing_now. Readers get a copy made under the lock, so a run keeps the timing it started
// with even if it is replaced meanwhile.
std::mutex timing_mutex;
CertificationTiming timing_now;

constexpr std::string_view CASE_IN_PRODUCTION =
    "this store is set to Production, and certification cannot run against it — the test invoices would be filed "
    "with the MRA as real ones. Set Settings → MRA e-invoicing → Environment to Development, save, and run the "
    "cases again.";
constexpr std::string_view SUITE_IN_PRODUCTION =
    "this store is set to Production, and certification cannot run against it — it would file seven fictional "
    "invoices with the MRA as real ones. Set Settings → MRA e-invoicing → Environment to Development, save, and run "
    "the suite again.";

// The cases of a run started at `at`, TC5 signed with a TAN that is not the store's.
mra::CertificationSuite suite_for(const mra::FiscalProfile& profile, Instant at) {
    auto suite = mra::certification_cases(certification_run_id(at), at);
    for (auto& k : suite.cases) {
        // Only this case gets another seller. It is the one meant to be refused, and with the
        // registered TAN it would have nothing to be refused for.
        if (k.id == "TC5") k.seller_override = mra::seller_with_wrong_tan(profile.seller);
    }
    return suite;
}

const char* proof_of(std::string_view id) {
    if (id == "TC1")
        return "A standard invoice with VATable and non-VATable items together. A system carrying one tax code for "
               "everything cannot pass this at all.";
    if (id == "TC2") return "A debit note against a fiscalised invoice — the customer was undercharged.";
    if (id == "TC3") return "A credit note against a fiscalised invoice — goods came back.";
    if (id == "TC4") return "Ten invoices in a single transmission, which is what a till does after an outage.";
    if (id == "TC5")
        return "An invoice whose seller TAN is not the registered one. It passes only if the gateway REFUSES it.";
    if (id == "TC6") return "A proforma — a quotation, not a demand for payment.";
    if (id == "TC7") return "A training document, recorded but never a demand for payment.";
    // An id without a text gives an empty string, so a case added to the suite still appears in
    // the catalogue, with nothing under proves.
    return "";
}

}  // namespace

CertificationTiming certification_timing() {
    std::lock_guard lock(timing_mutex);
    return timing_now;
}

void set_certification_timing_for_tests(const CertificationTiming& timing) {
    std::lock_guard lock(timing_mutex);
    timing_now = timing;
}

std::vector<std::string> case_document_ids(const mra::CertificationCase& certification_case) {
    std::vector<std::string> ids;
    for (const auto& doc : certification_case.documents) ids.push_back(doc.number);
    return ids;
}

std::string certification_run_id(Instant at) {
    // Rounded down first, because to_time_t() may otherwise round or truncate as the library
    // chooses. An instant at 07:08:09.9 UTC thus ends in "070809", not "070810".
    const time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    char text[32];
    // The text is 14 digits long and fits the buffer easily. Two instants within the same second
    // give the same id.
    const std::size_t size = strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return std::string(text, size);
}

mra::CaseOutcome run_stored_case(db::Database& pool, const AppState& state, const std::optional<Uuid>& tenant,
                                 std::string_view code, std::string_view case_text) {
    const auto store = load_store_jurisdiction(pool, tenant, code);
    const auto profile = fiscal_readiness(pool, *state.config, store.store_id, store.jurisdiction);
    // Comes before the update below, so a refused attempt leaves the stored chain as it was.
    if (profile.environment == mra::FiscalEnvironment::production) {
        throw ApiError::bad_request(std::string(CASE_IN_PRODUCTION));
    }
    using opt = std::optional<std::string>;
    auto memory = pool.query_opt(R"sql(
        SELECT cert_note_hash, cert_reference, cert_started_at
          FROM fiscal_config WHERE store_id = $1)sql",
                                 {store.store_id});
    opt stored_hash = memory ? memory->get<opt>(0) : std::nullopt;
    opt stored_reference = memory ? memory->get<opt>(1) : std::nullopt;
    // A run counts as started only when the settings row exists and its start time is set.
    const bool running = memory && !memory->is_null(2);

    const Instant at = now();
    // Asking for "TC1" begins a new run, as does any case when none is under way. The old hash and
    // reference are cleared with it, so later cases cannot refer to an invoice of an earlier run.
    if (case_text == "TC1" || !running) {
        pool.execute(
            "UPDATE fiscal_config SET cert_started_at = $2, cert_note_hash = NULL, cert_reference = NULL "
            "WHERE store_id = $1",
            {store.store_id, at});
    }
    // Each request builds the suite anew with its own run id. The TC1 invoice of an earlier
    // request is therefore known only through the stored reference.
    const auto suite = suite_for(profile, at);
    const mra::CertificationCase* found = nullptr;
    for (const auto& k : suite.cases) {
        if (ascii::iequals(k.id, case_text)) found = &k;
    }
    // A run started above stays started.
    if (!found) throw ApiError::not_found("test case", std::string(case_text));

    const bool first_case = found->id == "TC1";
    // TC1 opens the chain, so it runs without a previous hash or reference even if some were read
    // above.
    std::optional<std::string> note_hash = first_case ? std::nullopt : stored_hash;
    const std::optional<std::string> reference = first_case ? std::nullopt : stored_reference;
    // Stops a dependent case before any client is made. The reference exists only after a TC1 that
    // passed, so having merely tried TC1 is not enough.
    if (found->needs && !reference) {
        throw ApiError::bad_request(found->id + " references an invoice that must be fiscalised first — run TC1");
    }

    const auto timing = certification_timing();
    auto client = store_gateway_client(profile, pool);
    // The label goes out as the witness typed it; the client drops a label that is no header value.
    client.test_case = std::string(case_text);
    client.recorder = transmission_recorder(case_document_ids(*found), std::string(mra::to_string(profile.environment)),
                                            client.test_case, state, store.store_id);
    auto pacing = timing.pacing;
    // A case that must be refused gets its own number of polls, 40 by default. The change is made
    // to a local copy and does not affect other runs.
    if (found->expects_refusal) pacing.polls = timing.refusal_polls;
    auto outcome =
        mra::run_certification_case(pacing, client, profile, *found, note_hash, reference, reference.has_value());

    // Only a passed TC1 supplies a reference, namely the number of its first document. Any other
    // result leaves this empty.
    const opt new_reference = first_case && outcome.passed ? opt(found->documents.front().number) : std::nullopt;
    // COALESCE keeps the stored value when a parameter is null, so a TC2 run, which has no new
    // reference, does not erase the one TC1 left. The hash written is whatever note_hash holds
    // after the run.
    pool.execute(R"sql(
        UPDATE fiscal_config
            SET cert_note_hash = COALESCE($2, cert_note_hash),
                cert_reference = COALESCE($3, cert_reference)
          WHERE store_id = $1)sql",
                 {store.store_id, note_hash, new_reference});
    return outcome;
}

SuiteAnswer run_whole_suite(db::Database& db, const StoreConfig& config, const std::optional<Uuid>& tenant,
                            std::string_view code) {
    const auto store = load_store_jurisdiction(db, tenant, code);
    const auto profile = fiscal_readiness(db, config, store.store_id, store.jurisdiction);
    if (profile.environment == mra::FiscalEnvironment::production) {
        throw ApiError::bad_request(std::string(SUITE_IN_PRODUCTION));
    }
    const Instant at = now();
    const auto suite = suite_for(profile, at);
    auto client = store_gateway_client(profile, db);
    SuiteAnswer answer;
    answer.run_id = suite.run_id;
    answer.outcomes = mra::run_certification_suite(certification_timing().pacing, client, profile, suite);
    answer.passed = true;
    // One failed case makes the whole suite fail, and later passes cannot turn it back.
    for (const auto& o : answer.outcomes) answer.passed = answer.passed && o.passed;
    answer.gateway = profile.endpoint;
    return answer;
}

std::vector<CaseSummary> certification_catalogue() {
    std::vector<CaseSummary> out;
    // The cases are built only to be described. Nothing is sent, and the placeholder run id is not
    // copied into the summaries.
    for (const auto& k : mra::certification_cases("PREVIEW", now()).cases) {
        CaseSummary s;
        s.id = k.id;
        s.title = k.title;
        if (!k.documents.empty()) {
            // Only the first document's lines are counted, while documents below gives the full
            // number. For a case of ten invoices the counts describe one of them: three lines with
            // two at a positive rate give items 3, vatable 2 and zero_rated 1.
            for (const auto& line : k.documents.front().lines) {
                ++s.items;
                if (mra::needs_positive_rate(line.treatment)) {
                    ++s.vatable;
                } else {
                    ++s.zero_rated;
                }
            }
        }
        s.proves = proof_of(k.id);
        s.expects_refusal = k.expects_refusal;
        s.needs = k.needs;
        s.documents = k.documents.size();
        s.batched = k.batched;
        out.push_back(std::move(s));
    }
    return out;
}

void forget_certification_run(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code) {
    const auto store = load_store_jurisdiction(db, tenant, code);
    // The start time has to go as well as the chain: its absence is what makes run_stored_case()
    // treat the next case as the start of a new run.
    db.execute(R"sql(
        UPDATE fiscal_config
           SET cert_note_hash = NULL, cert_reference = NULL, cert_started_at = NULL
         WHERE store_id = $1)sql",
               {store.store_id});
}

}  // namespace tarvenel::store::fiscal
