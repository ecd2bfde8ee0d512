/*
 * Clears a store's queue of unacknowledged documents in slices. catch_up_store() selects the
 * oldest, claims each one, reads its record again and sorts it: already settled or unbuildable
 * documents become outcomes at once, those with a gateway id are polled, and the rest are built
 * into one batch. submit_batch_task() then takes over the whole CatchUpWork, claims included, and
 * does the slow part: polls, one submission, gateway ids, verdicts. A claim is held from selection
 * until its document's outcome is recorded, which keeps two requests from sending the same
 * document.
 */
#include "fiscal/catch_up.hpp"

#include <exception>

#include "core/error.hpp"
#include "fiscal/config.hpp"
#include "fiscal/fiscalise.hpp"
#include "fiscal/loading.hpp"
#include "fiscal/transmissions.hpp"
#include "tarvenel/base/ascii.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/mra/einvoice.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::fiscal {

namespace {

// The queue: every document of the store not acknowledged, of any kind.
constexpr std::string_view QUEUE_WHERE = R"sql(
         WHERE d.store_id = $1
           AND (f.state IS NULL OR f.state <> 'acked')
           -- Not the ones the authority is already holding. Sending those again is a duplicate it
           -- has to refuse, and the refusal is the only answer there will ever be: they leave
           -- this queue through Record IRN, not the wire.
           AND NOT COALESCE(f.held_by_authority, FALSE))sql";

constexpr std::string_view PRODUCTION_LABEL =
    "this store is set to Production, so a transmission cannot be labelled as a certification case. Set Settings → "
    "MRA e-invoicing → Environment to Development, save, and send again.";

// Statuses the gateway answers before it reads a single document of the body.
bool refused_before_reading(const mra::FiscalError& error) {
    // An error without an HTTP status proves nothing about how far the request got, so it counts
    // as possibly read. The same goes for a status not listed below, such as 500.
    if (!error.is<mra::FiscalError::Status>()) return false;
    switch (error.as<mra::FiscalError::Status>().status) {
        case 401:
        case 403:
        case 404:
        case 405:
        case 413:
        case 415:
            return true;
        default:
            return false;
    }
}

// The document's fiscal record as it stands now, read once the document is claimed: another
// request may have settled it between the selection and the claim.
struct Current {
    std::optional<std::string> state;
    std::optional<std::string> authority_ref;
    std::optional<std::string> gateway_ref;
    std::optional<std::string> failure_reason;
    bool held = false;
};

Current current_record(db::Executor& pool, const Uuid& document_id) {
    auto row = pool.query_opt(
        "SELECT state, authority_ref, gateway_ref, failure_reason, held_by_authority FROM fiscal_entry "
        "WHERE document_id = $1",
        {document_id});
    // A document without a fiscal record gives empty fields and held = false, which
    // catch_up_store() treats as one never sent.
    if (!row) return {};
    using opt = std::optional<std::string>;
    return {row->get<opt>(0), row->get<opt>(1), row->get<opt>(2), row->get<opt>(3), row->get<bool>(4)};
}

// The text of a load that failed: the refusal as it stands, but never the database's own words.
std::string load_failure_text(const BillRow& row, const ApiError& error) {
    // Database errors go to the log in full, while the outcome the caller sees carries a fixed
    // message. Other refusals are passed on unchanged.
    if (error.kind() != ApiError::Kind::database) return error.text();
    log::logger(LOG_TARGET)->error("{}: the document could not be loaded: {}", row.number, error.text());
    return std::string(DATABASE_FAILURE_MESSAGE);
}

std::string load_failure_text(const BillRow& row, const db::DbError& error) {
    return load_failure_text(row, ApiError::database(error.what()));
}

}  // namespace

std::optional<std::string> certification_label(const std::optional<std::string>& test_case,
                                               mra::FiscalEnvironment environment) {
    if (!test_case) return std::nullopt;
    const std::string trimmed = unicode::trim(*test_case);
    if (trimmed.empty()) return std::nullopt;
    std::string label = ascii::to_upper(trimmed);
    // " tc3 " is trimmed and upper-cased to "TC3": three characters, the right prefix and a last
    // digit within 1 to 7. "TC8" fails on the digit and "TC10" on the length.
    const bool is_case = label.size() == 3 && label.starts_with("TC") && label[2] >= '1' && label[2] <= '7';
    if (!is_case || !mra::is_valid_header_value(label)) {
        throw ApiError::bad_request(trimmed + " is not a certification case — expected TC1 to TC7");
    }
    // Tested last, so a blank label passes in production as no label, and a malformed one is
    // reported as malformed in any environment.
    if (environment == mra::FiscalEnvironment::production) throw ApiError::bad_request(std::string(PRODUCTION_LABEL));
    return label;
}

CatchUpResult submit_batch_task(CatchUpWork work) {
    CatchUpResult result;
    result.pending = work.pending;
    // The outcomes settled during selection open the list, and the same list is handed to
    // record_fiscal_outcome() for the polled and sent documents.
    result.documents = std::move(work.outcomes);
    const std::string environment(mra::to_string(work.environment));

    for (auto& entry : work.polls) {
        auto verdict = await_verdict(work.client, work.environment, entry.gateway_ref);
        // The payload and key are left empty because a polled document was not built or sent in
        // this run.
        if (record_fiscal_outcome(work.db, entry.number, entry.kind, entry.id, environment, verdict, {}, {},
                                  result.documents)) {
            ++result.fiscalised;
        }
        // Released here rather than at the end, so another request can take this document while
        // the remaining ones still wait for their verdicts.
        entry.claim.reset();
    }
    if (work.batch.empty()) {
        // With only polls there was no submission that could fail, so the batch counts as
        // accepted.
        result.batched = true;
        return result;
    }

    const std::size_t size = work.batch.size();
    // The key is derived from the batch size and the JSON of all its invoices, with "batch-3" as
    // the first argument for three documents. It depends on the content sent and not on the time
    // of sending.
    const std::string key = payload_digest_id("batch-" + std::to_string(size), mra::einvoices_json(work.invoices));
    auto accepted = mra::submit_invoices(work.client, work.invoices, key);
    result.batched = accepted.ok();

    // The i-th id belongs to the i-th invoice sent; an id that would not name a document is none.
    auto id_at = [&](std::size_t i) -> std::optional<std::string> {
        // Covers a refused submission as well as a list shorter than the batch: with two ids for
        // three invoices, index 2 has none.
        if (!accepted || i >= accepted->invoiceIds.size()) return std::nullopt;
        const std::string& id = accepted->invoiceIds[i];
        if (id.empty() || id == "." || id == "..") return std::nullopt;
        return id;
    };
    auto log = log::logger(LOG_TARGET);
    if (accepted) {
        // All gateway ids are stored before the first wait for a verdict. If the run breaks off
        // during the waits, the next catch-up finds the id and polls the document; without it the
        // document would be sent a second time.
        for (std::size_t i = 0; i < size; ++i) {
            const auto id = id_at(i);
            if (!id) continue;
            const auto& doc = work.batch[i];
            const std::string payload = mra::einvoice_json(work.invoices[i]);
            try {
                record_gateway_acceptance(work.db, doc.id, payload, payload_digest_id(doc.number, payload), *id,
                                          accepted->requestId, environment);
            } catch (const db::DbError& e) {
                // Failing to store one id does not stop the run. The id is still in memory, so the
                // verdict is awaited below as usual.
                log->warn("{}: could not note the gateway id: database error: {}", doc.number, e.what());
            }
        }
    }

    for (std::size_t i = 0; i < size; ++i) {
        auto& doc = work.batch[i];
        const std::string payload = mra::einvoice_json(work.invoices[i]);
        // Built from the same number and payload as in the loop above, so the outcome is recorded
        // under the key that was noted with the gateway id.
        const std::string doc_key = payload_digest_id(doc.number, payload);
        Verdict verdict;
        if (accepted) {
            if (const auto id = id_at(i)) {
                verdict = await_verdict(work.client, work.environment, *id);
            } else {
                verdict = refused(
                    "the gateway accepted the batch but returned no reference for this document — look it up on "
                    "the MRA portal and use Record IRN");
            }
        } else if (refused_before_reading(accepted.error())) {
            // There are two wordings for a failed batch because the next step differs. Here
            // nothing was filed, so sending again cannot duplicate; in the other branch some
            // documents may have arrived and the portal has to be checked first.
            verdict = refused(
                "the batch of " + std::to_string(size) +
                " was refused before any document was read, so nothing was sent: " + accepted.error().message());
        } else {
            verdict = refused("the batch of " + std::to_string(size) +
                              " was refused after the gateway had begun filing it, so nothing was sent again — some "
                              "of these may already be with the MRA. Check the portal before retrying. Gateway "
                              "said: " +
                              accepted.error().message());
        }
        // Runs for refusals too, so after a failed batch every document in it gets its own
        // recorded outcome with the reason.
        if (record_fiscal_outcome(work.db, doc.number, doc.kind, doc.id, environment, verdict, payload, doc_key,
                                  result.documents)) {
            ++result.fiscalised;
        }
        doc.claim.reset();
    }
    return result;
}

CatchUpResult catch_up_store(db::Database& pool, const AppState& state, const std::optional<Uuid>& tenant,
                             std::string_view code, const CatchUpQuery& query) {
    const auto store = load_store_jurisdiction(pool, tenant, code);
    auto profile = fiscal_readiness(pool, *state.config, store.store_id, store.jurisdiction);
    // Checked before the queue is read or anything is claimed, so a bad label is refused even when
    // no document is waiting.
    const auto label = certification_label(query.test_case, profile.environment);

    auto rows = pool.query(std::string(BILL_ROW_SELECT) + std::string(QUEUE_WHERE) +
                               "\n         ORDER BY d.issued_at, d.number\n         LIMIT $2",
                           {store.store_id, CATCH_UP_READ_LIMIT});
    if (rows.empty()) return {0, 0, true, {}};
    // Counted separately because the selection stops at its limit: with 1200 documents waiting,
    // rows holds 1000 and pending is 1200.
    const auto queued =
        pool.query_one("SELECT count(*) FROM sale_document d LEFT JOIN fiscal_entry f ON f.document_id = d.id" +
                           std::string(QUEUE_WHERE),
                       {store.store_id});

    CatchUpWork work{store_gateway_client(profile, pool), profile.environment, pool, {}, {}, {}, {},
                     queued.get<std::int64_t>(0)};
    for (const auto& selected : rows) {
        // Only documents bound for the gateway use up the limit: 30 polls and 20 built invoices
        // end the loop. Busy, settled or unbuildable ones do not count, so they cannot block the
        // younger documents read behind them.
        if (work.polls.size() + work.batch.size() >= CATCH_UP_GATEWAY_LIMIT) break;
        BillRow row = read_bill_row(selected);
        // The claim lives in this loop pass. Each path that moves on without handing it to polls
        // or batch lets it go at the end of the pass.
        auto claim = claim_fiscal_document(row.id);
        if (!claim) {
            work.outcomes.push_back({row.number, row.kind, "pending", std::nullopt, std::string(DOCUMENT_BUSY)});
            continue;
        }
        const auto now = current_record(pool, row.id);
        // Another request finished this document after the selection, so it is reported with its
        // reference and not sent again.
        if (now.state == std::optional<std::string>("acked")) {
            work.outcomes.push_back({row.number, row.kind, "acked", now.authority_ref, std::nullopt});
            continue;
        }
        if (now.held) {
            work.outcomes.push_back({row.number, row.kind, "pending", std::nullopt, now.failure_reason});
            continue;
        }
        // A stored gateway id means the gateway already accepted the document. It is asked for the
        // verdict under that id, and no invoice is built.
        if (now.gateway_ref) {
            work.polls.push_back({row.number, row.kind, row.id, *now.gateway_ref, std::move(claim)});
            continue;
        }
        std::optional<mra::FiscalDocument> document;
        try {
            document = load_fiscal_document(store.store_id, row, profile.environment, pool);
        } catch (const ApiError& e) {
            work.outcomes.push_back({row.number, row.kind, "pending", std::nullopt, load_failure_text(row, e)});
        } catch (const db::DbError& e) {
            work.outcomes.push_back({row.number, row.kind, "pending", std::nullopt, load_failure_text(row, e)});
        }
        // Both handlers above have already added an outcome, so an empty document only needs
        // skipping. One that fails to load does not hold up the others.
        if (!document) continue;
        auto mapped = mra::map_sale_document(*document, profile);
        if (!mapped) {
            work.outcomes.push_back(
                {row.number, row.kind, "pending", std::nullopt, "could not be built: " + mapped.error().message()});
            continue;
        }
        // The two lists must grow together: submit_batch_task() matches document, invoice and
        // returned id by position alone. That is why nothing is added to either before the mapping
        // has succeeded.
        work.batch.push_back({row.number, row.id, row.kind, std::move(claim)});
        work.invoices.push_back(std::move(mapped.value().invoice));
    }
    // Documents were waiting but none could go to the gateway. batched is false here, unlike the
    // empty queue above, which answers true.
    if (work.polls.empty() && work.batch.empty()) return {work.pending, 0, false, std::move(work.outcomes)};

    work.client.test_case = label;
    std::vector<std::string> numbers;
    // Only the documents of the batch are named to the recorder; polled ones are not part of the
    // submission.
    for (const auto& doc : work.batch) numbers.push_back(doc.number);
    work.client.recorder = transmission_recorder(std::move(numbers), std::string(mra::to_string(profile.environment)),
                                                 label, state, store.store_id);
    try {
        // The work is moved, so the claims belong to the task from here on. If it throws, those
        // still held go with it as it unwinds.
        return submit_batch_task(std::move(work));
    } catch (const std::exception& e) {
        // Whatever the task recorded before it failed stays recorded.
        throw ApiError::tooling(std::string("the catch-up task failed: ") + e.what());
    }
}

}  // namespace tarvenel::store::fiscal
