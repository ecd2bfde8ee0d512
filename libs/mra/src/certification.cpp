/*
 * Builds a fixed suite of test documents, sends them through a gateway client and judges each case
 * from the replies. A builder numbers the documents while the suite is assembled, so the order of
 * construction decides their counters. The runner takes the cases in list order and carries two
 * values between them: the last note hash returned and the number of TC1's first invoice. Debit
 * and credit notes need that number, and a refusal at submission counts as proof only once TC1 has
 * passed, so TC1 has to stay ahead of the cases that rely on it.
 */
#include "tarvenel/mra/certification.hpp"

#include <utility>

namespace tarvenel::mra {

namespace {

using money::Currency;
using money::Money;

// Prices include VAT and are in minor units. They are picked to split without a remainder: 11500
// at 15% is 10000 net plus 1500 VAT, and a zero rated 10000 is all net.
struct Product {
    const char* description;
    const char* sku;
    std::int64_t gross;
    bool standard;  // standard rated at 15%, else zero rated
};

constexpr Product OIL{"Cooking oil 1L", "OIL-1L", 11500, true};
constexpr Product DETERGENT{"Detergent 2kg", "DET-2K", 11500, true};
constexpr Product SOFT_DRINK{"Soft drink 1.5L", "SDR-15", 11500, true};
constexpr Product BREAD{"Bread 400g", "BRD-400", 10000, false};
constexpr Product RICE{"Rice 5kg", "RICE-5K", 10000, false};
constexpr Product MILK{"Fresh milk 1L", "MLK-1L", 10000, false};

Product priced(Product p, std::int64_t gross) {
    p.gross = gross;
    return p;
}

// Makes a line for exactly one unit, since map_sale_document reads 1000 in qty_milli as a quantity
// of 1.
FiscalLine line_of(const Product& p) {
    FiscalLine line;
    line.description = p.description;
    line.sku = std::string(p.sku);
    line.gross = Money{p.gross, Currency::MUR};
    line.discount = Money{0, Currency::MUR};
    line.nature = "GOODS";
    line.qty_milli = 1000;
    // The rate and the treatment come from the same flag because map_sale_document refuses a line
    // on which the two disagree.
    line.rate_bps = p.standard ? 1500 : 0;
    line.treatment = p.standard ? VatTreatment::standard_rated : VatTreatment::zero_rated;
    return line;
}

std::vector<FiscalLine> lines_of(std::initializer_list<Product> products) {
    std::vector<FiscalLine> lines;
    for (const auto& p : products) lines.push_back(line_of(p));
    return lines;
}

// One build of the suite: every document is numbered through next_case_identifier, which owns
// the one counter of the build.
class SuiteBuilder {
  public:
    SuiteBuilder(std::string_view run_id, Instant issued_at) : run_id_(run_id), issued_at_(issued_at) {}

    // The document number and the counter text of the next document; advances the counter.
    std::pair<std::string, std::string> next_case_identifier(std::string_view case_id, std::uint32_t n) {
        // The counter runs through the whole build, while n restarts with each case. With run id
        // "r1", the first TC2 document is numbered "TC2-r1-1" but has counter "4", because TC1
        // took 1 to 3.
        ++counter_;
        return {std::string(case_id) + "-" + run_id_ + "-" + std::to_string(n), std::to_string(counter_)};
    }

    // Leaves the reference number and the previous note hash unset, because run_certification_case
    // fills them from the results of earlier cases. Each call uses up a counter value, so a
    // document built and then dropped leaves a gap.
    FiscalDocument document(std::string_view case_id, std::uint32_t n, DocumentKind kind,
                            std::vector<FiscalLine> lines) {
        auto [number, counter] = next_case_identifier(case_id, n);
        FiscalDocument doc;
        doc.number = std::move(number);
        doc.invoice_counter = std::move(counter);
        doc.lines = std::move(lines);
        doc.tender_method = "cash";
        doc.cashier = std::string("CERT");
        doc.issued_at = issued_at_;
        doc.kind = kind;
        doc.currency = Currency::MUR;
        return doc;
    }

    void build_tc1_documents(std::uint32_t n, std::vector<FiscalDocument>& out) {
        out.push_back(document("TC1", n, DocumentKind::invoice, mixed_lines()));
    }

    void build_tc4_documents(std::uint32_t n, std::vector<FiscalDocument>& out) {
        // The reduced prices still split evenly: 5750 is 5000 net plus 750 VAT. One invoice then
        // totals 53750, made of 50000 net and 3750 VAT.
        const Product drink = priced(SOFT_DRINK, 5750);
        const Product bread = priced(BREAD, 5000);
        // Odd and even invoices carry the same lines in another order: equal totals, so the
        // gateway must read each line rather than the totals.
        auto lines = n % 2 == 1 ? lines_of({OIL, DETERGENT, drink, bread, RICE, MILK})
                                : lines_of({RICE, bread, MILK, drink, OIL, DETERGENT});
        out.push_back(document("TC4", n, DocumentKind::invoice, std::move(lines)));
    }

    // Three standard rated and three zero rated lines, giving 60000 net, 4500 VAT and 64500 gross.
    static std::vector<FiscalLine> mixed_lines() { return lines_of({OIL, DETERGENT, SOFT_DRINK, BREAD, RICE, MILK}); }

  private:
    std::string run_id_;
    Instant issued_at_;
    std::uint32_t counter_ = 0;
};

CertificationCase make_case(const char* id, const char* title, std::vector<FiscalDocument> documents,
                            std::optional<std::string> needs, bool expects_refusal, bool batched) {
    return {id, title, std::move(documents), std::nullopt, std::move(needs), expects_refusal, batched};
}

// Ignores ASCII case, so "Success" and "SUCCESS" both count. The length test rejects other words
// before a copy is made.
bool is_success(std::string_view status) {
    if (status.size() != 7) return false;
    std::string lower(status);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "success";
}

// Only these three statuses are read as a judgement on the document itself. A 401 or a 503, for
// example, would say nothing about its content.
bool refused_on_document(const FiscalError& e) {
    if (!e.is<FiscalError::Status>()) return false;
    const auto status = e.as<FiscalError::Status>().status;
    return status == 400 || status == 409 || status == 422;
}

// Separates a settled no from trouble that may pass. Statuses 408, 429 and 500 upwards are the
// ones poll_status retries, so they do not count as a refusal, and neither does a poll that ran
// out of attempts.
bool definite_refusal(const FiscalError& e) {
    if (e.is<FiscalError::NoInvoiceId>()) return true;
    if (!e.is<FiscalError::Status>()) return false;
    const auto status = e.as<FiscalError::Status>().status;
    return status < 500 && status != 408 && status != 429;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += "; ";
        out += texts[i];
    }
    return out;
}

// The checks run from the plainest failure to the one good outcome. The text "correctly refused"
// is reached only if the case expects a refusal, the status concerns the document and TC1 went
// through.
std::string refusal_detail(const CertificationCase& k, const FiscalError& e, bool tc1_fiscalised) {
    const std::string text = e.message();
    if (!k.expects_refusal) return "submission failed: " + text;
    if (!refused_on_document(e)) {
        return "refused, but not on the document — this says nothing about whether the gateway validates the "
               "seller TAN: " +
               text;
    }
    if (!tc1_fiscalised) {
        return "inconclusive — this was refused, but TC1 was refused too, so it shows nothing about TAN "
               "validation: " +
               text;
    }
    return "correctly refused: " + text;
}

// The ids the gateway gave for the case's documents, or the first refusal.
Result<std::vector<std::string>, FiscalError> submit_case(GatewayClient& client, const CertificationCase& k,
                                                          const std::vector<EInvoice>& invoices,
                                                          const std::string& key) {
    if (k.batched) {
        // One request only: a refused batch is judged as a refusal, never resent piece by piece.
        auto accepted = submit_invoices(client, invoices, key);
        if (!accepted) return std::move(accepted).error();
        return accepted->invoiceIds;
    }
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < invoices.size(); ++i) {
        // Each document gets its own idempotency key, the case key plus its index. Sharing one key
        // would present different documents to the gateway as repeats of a single request.
        auto accepted = submit_invoice(client, invoices[i], key + "-" + std::to_string(i));
        // Stops at the first failure. Documents before it have already been sent, but the ids
        // collected for them are not returned.
        if (!accepted) return std::move(accepted).error();
        ids.insert(ids.end(), accepted->invoiceIds.begin(), accepted->invoiceIds.end());
    }
    return ids;
}

}  // namespace

CertificationSuite certification_cases(std::string_view run_id, Instant issued_at) {
    SuiteBuilder b(run_id, issued_at);
    std::vector<FiscalDocument> tc1;
    // Build order fixes the counters: TC1 takes 1 to 3, TC2 takes 4, TC3 takes 5, TC4 takes 6 to
    // 15, and TC5 to TC7 take 16 to 18. Moving a block renumbers the documents after it.
    for (std::uint32_t n = 1; n <= 3; ++n) b.build_tc1_documents(n, tc1);

    Product undercharge = priced(OIL, 5750);
    undercharge.description = "Cooking oil 1L — undercharge";
    auto tc2 = b.document("TC2", 1, DocumentKind::debit_note, lines_of({undercharge}));
    tc2.reason = std::string("Undercharged on original invoice");

    Product returned = DETERGENT;
    returned.description = "Detergent 2kg — returned";
    auto tc3 = b.document("TC3", 1, DocumentKind::credit_note, lines_of({returned}));
    tc3.reason = std::string("Goods returned by customer");

    std::vector<FiscalDocument> tc4;
    for (std::uint32_t n = 1; n <= 10; ++n) b.build_tc4_documents(n, tc4);

    auto tc5 = b.document("TC5", 1, DocumentKind::invoice, SuiteBuilder::mixed_lines());

    Product oil_dozen = OIL;
    oil_dozen.description = "Cooking oil 1L ×12";
    Product rice_four = RICE;
    rice_four.description = "Rice 5kg ×4";
    auto tc6 = b.document("TC6", 1, DocumentKind::proforma, lines_of({oil_dozen, rice_four}));
    // A buyer with a name but no identifier, which map_sale_document maps as B2C and NVTR.
    tc6.buyer = Buyer{"Prospective Customer", std::nullopt, std::nullopt, std::nullopt, std::nullopt};

    auto tc7 = b.document("TC7", 1, DocumentKind::training, lines_of({OIL, BREAD}));

    CertificationSuite suite;
    suite.run_id = std::string(run_id);
    suite.cases.push_back(make_case("TC1", "Standard invoice, mixed VATable and non-VATable, submitted three times",
                                    std::move(tc1), std::nullopt, false, false));
    // The notes are built without a reference. Naming TC1 in needs makes the runner skip them when
    // no TC1 invoice number is available.
    suite.cases.push_back(
        make_case("TC2", "Debit note against a fiscalised invoice", {std::move(tc2)}, "TC1", false, false));
    suite.cases.push_back(
        make_case("TC3", "Credit note against a fiscalised invoice", {std::move(tc3)}, "TC1", false, false));
    suite.cases.push_back(
        make_case("TC4", "Ten invoices transmitted in a single request", std::move(tc4), std::nullopt, false, true));
    suite.cases.push_back(make_case("TC5", "Invalid submission — seller TAN does not match the registered taxpayer",
                                    {std::move(tc5)}, std::nullopt, true, false));
    suite.cases.push_back(make_case("TC6", "Proforma invoice", {std::move(tc6)}, std::nullopt, false, false));
    suite.cases.push_back(make_case("TC7", "Training invoice", {std::move(tc7)}, std::nullopt, false, false));
    return suite;
}

Seller seller_with_wrong_tan(const Seller& seller) {
    Seller copy = seller;
    // The second number is there for a seller whose TAN already equals the first, so the copy
    // differs from the original in every case.
    copy.tan = seller.tan == "12345678" ? "87654321" : "12345678";
    return copy;
}

nlohmann::ordered_json serialize_case_outcome(const CaseOutcome& outcome) { return json::write(outcome); }

// Runs one case from mapping to verdict. The outcome starts as not passed, so an early return
// counts as a failure unless it sets passed itself. note_hash is both input and output: it is
// stamped on the documents and then replaced by the hash of each successful reply.
CaseOutcome run_certification_case(const CertificationPacing& pacing, GatewayClient& client,
                                   const FiscalProfile& profile, const CertificationCase& k,
                                   std::optional<std::string>& note_hash, const std::optional<std::string>& reference,
                                   bool tc1_fiscalised) {
    CaseOutcome outcome{k.id, k.title, false, {}, {}, false};
    // Only the presence of a reference is tested, not which case needs names. Nothing is sent for
    // a skipped case.
    if (k.needs && !reference) {
        outcome.detail = std::string(CASE_SKIPPED);
        return outcome;
    }

    std::vector<FiscalDocument> documents = k.documents;
    for (auto& doc : documents) {
        // The hash is read before anything is submitted, so all documents of one case carry the
        // value left by earlier cases.
        doc.previous_note_hash = note_hash;
        if (doc.kind == DocumentKind::debit_note || doc.kind == DocumentKind::credit_note) {
            doc.reference_number = reference;
        }
    }
    FiscalProfile case_profile = profile;
    if (k.seller_override) case_profile.seller = *k.seller_override;

    std::vector<EInvoice> invoices;
    // All documents are mapped before the first is sent, so one that cannot be built stops the
    // case without a partial submission.
    for (const auto& doc : documents) {
        auto mapped = map_sale_document(doc, case_profile);
        if (!mapped) {
            outcome.detail = "could not be built: " + mapped.error().message();
            return outcome;
        }
        invoices.push_back(std::move(mapped.value().invoice));
    }
    // This check must come before the key is made, because front() on an empty vector is
    // undefined.
    if (invoices.empty()) {
        outcome.detail = "0 of 0 documents came back";
        return outcome;
    }

    // For run id "r1" the TC1 key is "tarvenel-cert-TC1-TC1-r1-1", to which submit_case adds "-0",
    // "-1" and "-2". The run id is part of the invoice identifier, so a new run id gives new keys.
    const std::string key = "tarvenel-cert-" + k.id + "-" + invoices.front().invoiceIdentifier;
    auto submitted = submit_case(client, k, invoices, key);
    if (!submitted) {
        const FiscalError& e = submitted.error();
        outcome.detail = refusal_detail(k, e, tc1_fiscalised);
        outcome.passed = k.expects_refusal && refused_on_document(e) && tc1_fiscalised;
        return outcome;
    }

    const auto& ids = submitted.value();
    std::vector<StatusResponse> replies;
    // Polls one id after another and gives up at the first without a verdict. Replies gathered so
    // far are then dropped, and their note hashes are not carried forward.
    for (const auto& id : ids) {
        auto polled = poll_status(client, id, pacing.interval, pacing.polls);
        if (!polled) {
            outcome.detail = "no verdict for " + id + ": " + polled.error().message();
            outcome.passed = k.expects_refusal && definite_refusal(polled.error());
            return outcome;
        }
        replies.push_back(std::move(polled).value());
    }

    std::vector<std::string> failures;
    for (const auto& reply : replies) {
        // One simulated reply marks the whole case as simulated.
        outcome.simulated = outcome.simulated || reply.is_simulated();
        if (is_success(reply.status)) {
            const auto fields = reply.fiscal_fields();
            if (fields.irn) outcome.references.push_back(*fields.irn);
            // With several successes the last reply carrying a hash wins, and a reply without one
            // leaves the earlier hash in place.
            if (fields.note_hash) note_hash = fields.note_hash;
            continue;
        }
        std::optional<std::string> text;
        // Takes the most specific text there is: lastError, then message, then the bare status
        // word, so a failed reply always adds an entry.
        if (reply.lastError) text = error_text_from_json(*reply.lastError);
        if (!text && reply.message) text = error_text_from_json(*reply.message);
        failures.push_back(text.value_or(reply.status));
    }

    const std::size_t n = replies.size();
    const std::size_t total = documents.size();
    // An empty failure list proves nothing when no reply came back, hence the test on n.
    const bool all_fiscalised = failures.empty() && n > 0;
    auto came_back = [&] { return std::to_string(n) + " of " + std::to_string(total) + " documents came back"; };
    if (k.expects_refusal) {
        if (n == 0) {
            // Nothing to poll is not a refusal: the gateway took the invoice and said nothing more.
            outcome.detail = "the gateway accepted the invoice but returned no invoice id, so no refusal was shown";
        } else if (all_fiscalised) {
            outcome.detail = "ACCEPTED an invoice with the wrong seller TAN — this must be reported";
        } else {
            // A single reply other than success is enough here, even if other documents were
            // accepted.
            outcome.passed = true;
            outcome.detail = "correctly rejected: " + joined(failures);
        }
    } else if (all_fiscalised && n == total) {
        outcome.passed = true;
        outcome.detail = std::to_string(n) + " document(s) fiscalised";
    } else if (!all_fiscalised && n == total) {
        outcome.detail = joined(failures);
    } else {
        // Reached when the reply count differs from the document count, whatever the replies said.
        // Three documents and two ids give "2 of 3 documents came back".
        outcome.detail = came_back();
    }
    return outcome;
}

std::vector<CaseOutcome> run_certification_suite(const CertificationPacing& pacing, GatewayClient& client,
                                                 const FiscalProfile& profile, const CertificationSuite& suite) {
    std::optional<std::string> note_hash;
    std::optional<std::string> reference;
    std::vector<CaseOutcome> outcomes;
    for (const auto& k : suite.cases) {
        // A reference exists only after TC1 has passed, so its presence doubles as the
        // tc1_fiscalised flag.
        outcomes.push_back(
            run_certification_case(pacing, client, profile, k, note_hash, reference, reference.has_value()));
        // The later notes refer to our own document number, not to the reference the gateway
        // returned.
        if (k.id == "TC1" && outcomes.back().passed && !k.documents.empty()) reference = k.documents.front().number;
    }
    return outcomes;
}

}  // namespace tarvenel::mra
