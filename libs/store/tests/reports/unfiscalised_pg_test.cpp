// The per-till count of documents without an acknowledged fiscal record, kept by the database as
// documents and fiscal records are written, held against the counting statement it replaces after
// a history that goes through every writer of both, a backup and a restore.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../sales/bill_builders.hpp"
#include "backup/backup.hpp"
#include "backup/tools.hpp"
#include "fiscal/records.hpp"
#include "pg_fixture.hpp"
#include "reports/reports.hpp"
#include "sales/bills.hpp"
#include "shop.hpp"

namespace tarvenel::test::reports {
namespace {

namespace backup = store::backup;
namespace fiscal = store::fiscal;
namespace sales = store::sales;

// Per till code, the documents that have no fiscal record or one that is not acknowledged, as the
// lanes overview counted them before the count was kept.
constexpr std::string_view COUNTED = R"(
SELECT t.code, count(*) FILTER (WHERE d.id IS NOT NULL AND (f.state IS NULL OR f.state <> 'acked'))
  FROM till t
  LEFT JOIN sale_document d ON d.till_id = t.id
  LEFT JOIN fiscal_entry f ON f.document_id = d.id
 GROUP BY t.code)";

// A till with no row in till_unfiscalised reads as 0, which is what COUNTED gives for a till
// without documents. The outer join keeps such a till in the result, so both statements list the
// same codes and their maps can be compared whole.
constexpr std::string_view KEPT = R"(
SELECT t.code, COALESCE(u.documents, 0)
  FROM till t LEFT JOIN till_unfiscalised u ON u.till_id = t.id)";

// The helpers record, ack, fail and polled each go through a different writer of documents or
// fiscal records, and checked is called between them. The test therefore shows after which step
// the kept count stops agreeing with the counted one.
class KeptUnfiscalised : public ::testing::Test {
  protected:
    Shop shop = fresh_shop();
    TempDir backups;
    // The config is copied before backup_dir is changed, so the shop's own config keeps its
    // folder. This initialiser reads shop and backups, so both must stay declared above it:
    // members are initialised in the order of declaration.
    store::AppState state = [this] {
        store::AppState s = shop.state;
        auto config = std::make_shared<store::StoreConfig>(*s.config);
        config->backup_dir = backups.path();
        s.config = std::move(config);
        return s;
    }();
    std::string rice = "RICE";

    void SetUp() override {
        shop.add_till("02");
        shop.add_item({.sku = rice});
    }

    // Neither statement sorts its rows. Keying them by till code makes the comparison independent
    // of the order they arrive in.
    std::map<std::string, std::int64_t> per_till(std::string_view sql) {
        std::map<std::string, std::int64_t> out;
        for (const auto& row : shop.pool.query(sql)) out[row.get<std::string>(0)] = row.get<std::int64_t>(1);
        return out;
    }
    // The kept counts, once they are seen to equal the counting statement, and the dashboard's and
    // the lanes overview's figures read from them.
    std::map<std::string, std::int64_t> checked(std::string_view when) {
        const auto kept = per_till(KEPT);
        EXPECT_EQ(kept, per_till(COUNTED)) << when;
        std::int64_t store_wide = 0;
        // Each lane is looked up with at(), which throws for a till that KEPT did not return
        // instead of quietly comparing with 0. The sum of the lanes is then what the dashboard has
        // to show.
        for (const auto& lane : store::reports::load_lanes(shop.pool, std::nullopt, shop.code)) {
            EXPECT_EQ(lane.unfiscalised, kept.at(lane.till_code)) << when << ", lane " << lane.till_code;
            store_wide += lane.unfiscalised;
        }
        EXPECT_EQ(store::reports::load_dashboard(shop.pool, std::nullopt, shop.code, {}).unfiscalised, store_wide)
            << when;
        return kept;
    }

    // The tenders of a proforma are cleared because check_bill refuses a proforma that carries
    // one. The submission key contains the bill's fresh client_ref, so no two bills share it.
    sales::RecordedBill record(std::string till, bool fiscal_part, std::string kind = "tax_invoice") {
        auto bill = test::sales::bill_of({test::sales::line(rice)}, std::move(till), kind);
        if (kind == "proforma") bill.tenders.clear();
        if (fiscal_part) bill.fiscal = sales::FiscalSubmission{"MU", "{}", "till-" + bill.client_ref.str()};
        return sales::record_bill(shop.pool, shop.owner, bill);
    }
    // All references are derived from the bill's number, so a second call for the same bill sends
    // exactly the same values.
    void ack(const sales::RecordedBill& b) {
        fiscal::record_fiscal_ack(shop.pool, b.document_id, "{}", "key-" + b.number, "IRN-" + b.number, "qr",
                                  std::nullopt, "sandbox");
    }
    void fail(const sales::RecordedBill& b, std::string_view why) {
        fiscal::record_fiscal_failure(shop.pool, b.number, "{}", "key-" + b.number, why, "sandbox", b.document_id);
    }
    // Catch-up's writer for a document it only polled: the updates without a payload.
    void polled(const sales::RecordedBill& b, fiscal::Verdict verdict) {
        std::vector<fiscal::FiscalOutcome> outcomes;
        fiscal::record_fiscal_outcome(shop.pool, b.number, "tax_invoice", b.document_id, "sandbox", verdict, "", "",
                                      outcomes);
    }
};

TEST_F(KeptUnfiscalised, EqualsTheCountThroughEveryWriterABackupAndARestore) {
    using Counts = std::map<std::string, std::int64_t>;
    EXPECT_EQ(checked("a new shop"), (Counts{{"01", 0}, {"02", 0}}));

    const auto queued = record("01", true);
    const auto plain = record("01", false);
    const auto other = record("02", true);
    // A proforma counts as well, since COUNTED does not look at the kind. Till 02 gets to 2 with
    // one queued document and one without any fiscal record.
    record("02", false, "proforma");
    EXPECT_EQ(checked("four documents"), (Counts{{"01", 2}, {"02", 2}}));

    fiscal::record_gateway_acceptance(shop.pool, queued.document_id, "{}", "key-q", "gw-1", std::nullopt, "sandbox");
    EXPECT_EQ(checked("an acceptance waits for the verdict"), (Counts{{"01", 2}, {"02", 2}}));
    ack(queued);
    // The repeated acknowledgement must not be subtracted again: till 01 goes from 2 to 1, not to
    // 0.
    ack(queued);
    EXPECT_EQ(checked("an acknowledgement, twice"), (Counts{{"01", 1}, {"02", 2}}));

    fail(other, "the gateway refused it");
    fail(plain, "the gateway could not be reached");
    // This document already left the count when it was acknowledged, and a late refusal must not
    // bring it back. Till 01 stays at 1, which is the plain bill.
    fail(queued, "a late refusal of an acknowledged document");
    EXPECT_EQ(checked("refusals on a queued row, a new row and an acknowledged one"), (Counts{{"01", 1}, {"02", 2}}));

    polled(other, fiscal::Verdict{fiscal::Verdict::Fiscalised{"IRN-polled", "qr", std::nullopt, std::nullopt}});
    polled(plain, fiscal::Verdict{fiscal::Verdict::Refused{"still refused", std::nullopt}});
    EXPECT_EQ(checked("verdicts of polled documents"), (Counts{{"01", 1}, {"02", 1}}));

    // The bill lifts till 02 from 1 to 2 and its acknowledgement, with no queued record before it,
    // takes it back to 1. The credit note below falls on the builder's default till 01, which
    // rises to 2.
    const auto acked_at_once = record("02", false);
    ack(acked_at_once);
    const auto note =
        sales::record_bill(shop.pool, shop.owner, test::sales::credit_note(queued.number, {{rice, 1}}, 1000));
    EXPECT_EQ(checked("a record that arrives acknowledged, and a credit note"), (Counts{{"01", 2}, {"02", 1}}));

    const backup::BackupFile dump = backup::take_dump(state.pool, *state.config, shop.code, backup::BackupKind::manual);
    // Both tills are moved away from the dumped figures, 01 from 2 to 1 and 02 from 1 to 2, so a
    // restore that left the counts as they were would show.
    record("02", true);
    ack(note);
    EXPECT_EQ(checked("after the backup"), (Counts{{"01", 1}, {"02", 2}}));

    backup::restore_backup_file(state.pool, state, shop.owner, shop.code, dump.name, dump.name);
    EXPECT_EQ(checked("restored"), (Counts{{"01", 2}, {"02", 1}}));

    // The restore has undone the note's acknowledgement, so it can be given again. Till 01 goes 2
    // + 1 - 1 - 1 = 1, which shows that the count is still kept up after a restore.
    const auto later = record("01", true);
    ack(note);
    ack(later);
    EXPECT_EQ(checked("written after the restore"), (Counts{{"01", 1}, {"02", 1}}));
}

}  // namespace
}  // namespace tarvenel::test::reports
