// The schema as the migrations leave it: the catalogue applies in order, and the guards that the
// store's money and stock records rely on hold in the database itself, whatever the code does.

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "db/db.hpp"
#include "db/migrate.hpp"
#include "pg_fixture.hpp"

namespace tarvenel::store::db {
namespace {

// The catalogue, in the order a new database receives it.
const char* const CATALOGUE[] = {
    "0001_foundations",
    "0002_append_only",
    "0003_catalogue_and_tax",
    "0004_documents",
    "0005_sync_and_fiscal",
    "0006_bill_idempotency",
    "0007_item_hsn",
    "0008_shifts",
    "0009_fiscal_environment",
    "0010_returns",
    "0011_mra_note_hash",
    "0012_roles_and_audit",
    "0013_stock_ledger",
    "0014_fiscal_settings",
    "0015_proforma_and_training",
    "0016_mauritius_only",
    "0017_parties_and_purchases",
    "0018_accent_folded_search",
    "0019_cash_ledger",
    "0020_certification_chain",
    "0021_sessions",
    "0022_purchase_returns",
    "0023_item_categories",
    "0024_numbering",
    "0025_backup_policy",
    "0026_business_profile",
    "0027_reorder_levels",
    "0028_accounts",
    "0029_promotions",
    "0030_first_account_is_owner",
    "0031_demo_installations",
    "0032_fiscal_gateway_ref",
    "0033_invoice_counter_and_transmission",
    "0035_held_by_authority",
    "0036_transmission_log",
    "0037_receipt_layout",
    "0038_printing",
    "0039_drive_backup",
    "0040_invoice_numbering",
    "0041_one_store_server_device",
    "0042_item_barcode_by_item",
    "0043_fiscal_counter_pin",
    "0048_report_indexes",
    "0049_report_totals_index",
    "0050_sale_document_rate",
    "0051_sale_document_rate_append_only",
    "0052_till_unfiscalised",
    "0053_stock_level",
    "0054_sale_document_item",
    "0055_price_in_force",
    "0056_stock_level_by_on_hand",
    "0057_kept_counts_by_row",
    "0058_stock_level_range",
    "0059_sale_line_promotion",
    "0060_sale_day_summaries",
    "0061_catalogue_generation",
    "0062_sale_line_manual_discount",
    "0063_sale_days_in_day_order",
};

// Copies the names into strings so that the list compares directly with what migrate returns. The
// order counts, and the numbers have gaps (0033 is followed by 0035, 0043 by 0048), so a position
// in the list can't be worked out from a script's number.
std::vector<std::string> catalogue_names() { return {std::begin(CATALOGUE), std::end(CATALOGUE)}; }

// One row of every append-only table (and of the tables they hang from). Ids end in a readable
// number; the purchase ...11 is received, ...12 a draft.
constexpr const char* SEED = R"sql(
INSERT INTO partner (id, code, name, country) VALUES ('00000000-0000-7000-8000-000000000001', 'SELF', 'Self', 'MU');
INSERT INTO tenant (id, partner_id, legal_name, trade_name, jurisdiction, base_currency)
VALUES ('00000000-0000-7000-8000-000000000002', '00000000-0000-7000-8000-000000000001', 'Shop Ltd', 'Shop', 'MU', 'MUR');
INSERT INTO store (id, tenant_id, code, name, timezone)
VALUES ('00000000-0000-7000-8000-000000000003', '00000000-0000-7000-8000-000000000002', 'S1', 'Main', 'Indian/Mauritius'),
       ('00000000-0000-7000-8000-000000000023', '00000000-0000-7000-8000-000000000002', 'S2', 'Second', 'Indian/Mauritius');
INSERT INTO till (id, tenant_id, store_id, code, name)
VALUES ('00000000-0000-7000-8000-000000000004', '00000000-0000-7000-8000-000000000002',
        '00000000-0000-7000-8000-000000000003', '01', 'Lane 1');
INSERT INTO app_user (id, tenant_id, login, display_name)
VALUES ('00000000-0000-7000-8000-000000000005', '00000000-0000-7000-8000-000000000002', 'ann', 'Ann');
INSERT INTO tax_class (id, tenant_id, code)
VALUES ('00000000-0000-7000-8000-000000000006', '00000000-0000-7000-8000-000000000002', 'VAT15'),
       ('00000000-0000-7000-8000-000000000026', '00000000-0000-7000-8000-000000000002', 'ZERO');
INSERT INTO item (id, tenant_id, sku, name, tax_class_id, uom)
VALUES ('00000000-0000-7000-8000-000000000007', '00000000-0000-7000-8000-000000000002', 'SKU1', 'Café Moulu',
        '00000000-0000-7000-8000-000000000006', 'each'),
       ('00000000-0000-7000-8000-000000000027', '00000000-0000-7000-8000-000000000002', 'SKU2', 'Thé Vert',
        '00000000-0000-7000-8000-000000000006', 'each');
INSERT INTO shift (id, tenant_id, store_id, till_id, cashier_name, opening_float_minor, currency)
VALUES ('00000000-0000-7000-8000-000000000008', '00000000-0000-7000-8000-000000000002',
        '00000000-0000-7000-8000-000000000003', '00000000-0000-7000-8000-000000000004', 'Ann', 0, 'MUR');
INSERT INTO sale_document (id, tenant_id, store_id, till_id, kind, number, fiscal_year, issued_at, currency,
                           taxable_minor, tax_minor, gross_minor, payable_minor)
VALUES ('00000000-0000-7000-8000-000000000009', '00000000-0000-7000-8000-000000000002',
        '00000000-0000-7000-8000-000000000003', '00000000-0000-7000-8000-000000000004', 'tax_invoice',
        'S1-01-25-000001', '25', now(), 'MUR', 100, 15, 115, 115);
INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, unit_price_minor,
                       taxable_minor, tax_minor, gross_minor)
VALUES ('00000000-0000-7000-8000-00000000000a', '00000000-0000-7000-8000-000000000009', 1,
        '00000000-0000-7000-8000-000000000007', 'Café Moulu', 1000, 'each', 115, 100, 15, 115);
INSERT INTO sale_line_tax (line_id, component, rate_bps, amount_minor)
VALUES ('00000000-0000-7000-8000-00000000000a', 'VAT', 1500, 15);
INSERT INTO tender (id, document_id, method, amount_minor, currency)
VALUES ('00000000-0000-7000-8000-00000000000b', '00000000-0000-7000-8000-000000000009', 'cash', 115, 'MUR');
INSERT INTO cash_movement (id, shift_id, kind, amount_minor, currency)
VALUES ('00000000-0000-7000-8000-00000000000c', '00000000-0000-7000-8000-000000000008', 'paid_in', 500, 'MUR');
INSERT INTO audit_event (id, tenant_id, action)
VALUES ('00000000-0000-7000-8000-00000000000d', '00000000-0000-7000-8000-000000000002', 'drawer.no_sale');
INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom)
VALUES ('00000000-0000-7000-8000-00000000000e', '00000000-0000-7000-8000-000000000002',
        '00000000-0000-7000-8000-000000000003', '00000000-0000-7000-8000-000000000007', 'sale', 1000, 'each');
INSERT INTO customer (id, tenant_id, code, name)
VALUES ('00000000-0000-7000-8000-00000000000f', '00000000-0000-7000-8000-000000000002', 'C1', 'Zoé');
INSERT INTO supplier (id, tenant_id, code, name)
VALUES ('00000000-0000-7000-8000-000000000010', '00000000-0000-7000-8000-000000000002', 'SUP1', 'Grossiste');
INSERT INTO purchase (id, tenant_id, store_id, supplier_id, number, status, received_at, currency)
VALUES ('00000000-0000-7000-8000-000000000011', '00000000-0000-7000-8000-000000000002',
        '00000000-0000-7000-8000-000000000003', '00000000-0000-7000-8000-000000000010', 'PO-S1-000001',
        'received', now(), 'MUR'),
       ('00000000-0000-7000-8000-000000000012', '00000000-0000-7000-8000-000000000002',
        '00000000-0000-7000-8000-000000000003', '00000000-0000-7000-8000-000000000010', 'PO-S1-000002',
        'draft', NULL, 'MUR');
INSERT INTO purchase_line (id, purchase_id, line_no, item_id, description, qty_milli, uom, unit_cost_minor,
                           taxable_minor, tax_minor, total_minor)
VALUES ('00000000-0000-7000-8000-000000000013', '00000000-0000-7000-8000-000000000011', 1,
        '00000000-0000-7000-8000-000000000007', 'Café Moulu', 1000, 'each', 50, 50, 0, 50),
       ('00000000-0000-7000-8000-000000000014', '00000000-0000-7000-8000-000000000012', 1,
        '00000000-0000-7000-8000-000000000007', 'Café Moulu', 1000, 'each', 50, 50, 0, 50);
INSERT INTO purchase_return (id, tenant_id, store_id, purchase_id, supplier_id, number, reason, currency)
VALUES ('00000000-0000-7000-8000-000000000015', '00000000-0000-7000-8000-000000000002',
        '00000000-0000-7000-8000-000000000003', '00000000-0000-7000-8000-000000000011',
        '00000000-0000-7000-8000-000000000010', 'PR-S1-000001', 'damaged in transit', 'MUR');
INSERT INTO purchase_return_line (id, purchase_return_id, line_no, purchase_line_no, item_id, description, qty_milli,
                                  uom, unit_cost_minor, taxable_minor, tax_minor, total_minor)
VALUES ('00000000-0000-7000-8000-000000000016', '00000000-0000-7000-8000-000000000015', 1, 1,
        '00000000-0000-7000-8000-000000000007', 'Café Moulu', 500, 'each', 50, 25, 0, 25);
INSERT INTO customer_payment (id, tenant_id, store_id, customer_id, amount_minor, currency, method)
VALUES ('00000000-0000-7000-8000-000000000017', '00000000-0000-7000-8000-000000000002',
        '00000000-0000-7000-8000-000000000003', '00000000-0000-7000-8000-00000000000f', 100, 'MUR', 'cash');
INSERT INTO supplier_payment (id, tenant_id, store_id, supplier_id, amount_minor, currency, method)
VALUES ('00000000-0000-7000-8000-000000000018', '00000000-0000-7000-8000-000000000002',
        '00000000-0000-7000-8000-000000000003', '00000000-0000-7000-8000-000000000010', 100, 'MUR', 'bank');
INSERT INTO ledger_category (id, tenant_id, code, name, direction)
VALUES ('00000000-0000-7000-8000-000000000019', '00000000-0000-7000-8000-000000000002', 'RENT', 'Rent', 'expense');
INSERT INTO ledger_entry (id, tenant_id, store_id, category_id, direction, number, entry_date, currency, net_minor,
                          gross_minor)
VALUES ('00000000-0000-7000-8000-00000000001a', '00000000-0000-7000-8000-000000000002',
        '00000000-0000-7000-8000-000000000003', '00000000-0000-7000-8000-000000000019', 'expense', 'EXP-S1-000001',
        current_date, 'MUR', 1000, 1000);
)sql";

// These ids repeat the ones written out in SEED and must change together with it; inserts that use
// them refer to the seeded tenant, stores and item.
constexpr const char* TENANT = "00000000-0000-7000-8000-000000000002";
constexpr const char* STORE = "00000000-0000-7000-8000-000000000003";
// The seed puts no stock movement in this store, so whatever a test reads for it comes from that
// test's own rows.
constexpr const char* STORE_2 = "00000000-0000-7000-8000-000000000023";
constexpr const char* QUIET_ITEM = "00000000-0000-7000-8000-000000000027";  // no movement in the seed

// Runs `sql` on its own (so a refusal aborts nothing else) and answers the error it raised.
std::optional<db::DbError> refusal(db::Executor& db, const std::string& sql, const db::Params& params = {}) {
    // Only database errors are turned into a result; anything else that is thrown leaves the
    // helper and fails the test. When `db` is a transaction, PostgreSQL refuses further statements
    // after an error until the rollback, so a call that may be refused has to be the last one made
    // on that transaction.
    try {
        db.query(sql, params);
    } catch (const db::DbError& e) {
        return e;
    }
    // An empty result means that the statement went through, and its changes stay unless the
    // caller ran it in a transaction that is later dropped.
    return std::nullopt;
}

// Success, or the database's refusal as the failure message.
::testing::AssertionResult passes(db::Executor& db, const std::string& sql, const db::Params& params = {}) {
    if (auto e = refusal(db, sql, params)) {
        // The text starts with the SQLSTATE and the constraint name, so a failed
        // EXPECT_TRUE(passes(...)) tells which guard objected.
        return ::testing::AssertionFailure() << e->sqlstate() << " " << e->constraint() << ": " << e->what();
    }
    return ::testing::AssertionSuccess();
}

// A fresh migrated database with the seed rows, shared by the cases of one suite.
class SchemaTest : public test::PgSuite {
  protected:
    // Googletest runs this once before the first case of a suite, and derived fixtures inherit it,
    // so each suite works on its own seeded database. Cases in one suite see each other's
    // committed changes: a test must either use rows that no other test needs in their first
    // state, or work in a transaction that it drops.
    static void SetUpTestSuite() {
        // This function hides the one in the base class, which googletest would then not call by
        // itself. It has to come first, because pool() is used straight after it.
        test::PgSuite::SetUpTestSuite();
        pool().batch(SEED);
        // The seed writes documents by hand: their rates come from the refill.
        pool().query("SELECT tarvenel_fill_document_rates()");
    }

    // The catalogue up to, and without, the named script: a database as an older program left it.
    static std::vector<db::Migration> migrations_before(std::string_view name) {
        // The scripts are copied up to the first one with that name. If no script has the name,
        // the loop runs to its end and the result is the whole catalogue, so a caller must notice
        // that case: one checks the size, and both compare the names that the next migrate
        // applies.
        std::vector<db::Migration> before;
        for (const auto& m : db::migrations()) {
            if (m.name == name) break;
            before.push_back(m);
        }
        return before;
    }

    // A new database of the same cluster with nothing in it, not even the schema.
    static db::Pool empty_database() {
        // Each call creates another database, so a test can bring it to any stage of the catalogue
        // without touching the one its suite shares.
        auto& cluster = test::TestCluster::get();
        return db::Pool::open(cluster.url(cluster.create_database(false)));
    }
};

// ---------------------------------------------------------------------------------------------
// The catalogue

TEST_F(SchemaTest, CatalogueHoldsEveryScriptInOrder) {
    std::vector<std::string> names;
    for (const auto& m : db::migrations()) names.emplace_back(m.name);
    // Fails on a missing, extra, renamed or moved script. Adding one therefore means extending
    // CATALOGUE, and also the lists and the count in the two tests further down that upgrade an
    // older database.
    EXPECT_EQ(names, catalogue_names());
    // The runner holds each script and its record in one transaction; a script that ended it
    // would leave its record to commit on its own.
    const std::string transaction_control[] = {"BEGIN;", "COMMIT;", "ROLLBACK;", "START TRANSACTION;"};
    // Only a line that is exactly one of these words counts. The BEGIN that opens a PL/pgSQL body
    // has no semicolon after it, so function definitions in the scripts don't trip the check.
    for (const auto& m : db::migrations()) {
        std::istringstream lines{std::string(m.sql)};
        for (std::string line; std::getline(lines, line);) {
            for (const auto& word : transaction_control) EXPECT_NE(line, word) << m.name;
        }
    }
}

TEST_F(SchemaTest, AnEmptyDatabaseReceivesTheWholeCatalogueOnceAndThenNothing) {
    // The suite's own database has been migrated already, so the first run has to be watched on a
    // new one.
    auto empty = empty_database();
    EXPECT_EQ(migrate(empty), catalogue_names());

    // The return value only says what migrate claims to have applied. Reading the table back shows
    // that each name was also stored, and the sorted query matches because the catalogue is in
    // name order.
    std::vector<std::string> recorded;
    for (const auto& row : empty.query("SELECT name FROM schema_migration ORDER BY name")) {
        recorded.push_back(row.get<std::string>(0));
    }
    EXPECT_EQ(recorded, catalogue_names());

    // The second run finds every name recorded and applies nothing; the count after it shows that
    // no record was added twice either.
    EXPECT_TRUE(migrate(empty).empty());
    EXPECT_EQ(empty.query_one("SELECT count(*) FROM schema_migration").get<int64_t>(0),
              static_cast<int64_t>(std::size(CATALOGUE)));
}

// migrate answers the names it has just applied, so an empty result means that the shared fixture
// left no script pending.
TEST_F(SchemaTest, TheSuiteDatabaseIsUpToDate) { EXPECT_TRUE(migrate(pool()).empty()); }

// ---------------------------------------------------------------------------------------------
// Append-only records: every UPDATE and DELETE of a row is refused; inserts pass

struct GuardCase {
    // The name is used in three ways: pasted into the count query, expected inside the error
    // message, and taken as the name of the test case. It must therefore be a plain table name
    // that appears once in the list.
    const char* table;
    // The statement has to be valid and reach at least one row, but it need not change a value:
    // PostgreSQL fires a row-level UPDATE trigger for `currency = currency` too. That makes the
    // attempt fail on the guard and not on some other check.
    const char* update_sql;
    const char* delete_sql;
};

// Googletest finds this function by the type of its argument. Without it a failing case would be
// shown as the raw bytes of three pointers.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.table; }

// The parameter interface is added to the ordinary fixture, so all the tables are tried against
// one seeded database. That works because each attempt is expected to be refused and so leaves the
// rows as they were for the next case.
class AppendOnly : public SchemaTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(AppendOnly, UpdateAndDeleteAreRefusedWithRestrictViolation) {
    const auto& c = GetParam();
    // A row trigger fires only for rows that exist.
    ASSERT_GT(pool().query_one(std::string("SELECT count(*) FROM ") + c.table).get<int64_t>(0), 0);

    // The first word is more than a label: the guard repeats the operation in its message, so it
    // is also part of the text expected below.
    const std::pair<const char*, const char*> attempts[] = {{"UPDATE", c.update_sql}, {"DELETE", c.delete_sql}};
    for (const auto& [op, sql] : attempts) {
        // Each attempt is a statement of its own. The refused UPDATE changes nothing, so the
        // DELETE after it still finds the rows it needs to fire the trigger.
        auto e = refusal(pool(), sql);
        // This has to stop the test, since the lines after it read the error through `e`.
        ASSERT_TRUE(e) << op << " of " << c.table << " passed";
        // 23001 is restrict_violation. It sets the guard apart from a foreign key, which would
        // refuse the DELETE of a parent row with 23503.
        EXPECT_EQ(e->sqlstate(), "23001") << op << " " << c.table << ": " << e->what();
        // The full text is compared, and it is the same for every table in the list apart from the
        // table name and the operation. A change to the wording in a migration has to be made here
        // as well.
        EXPECT_EQ(std::string(e->what()), std::string("relation ") + c.table + " is append-only; " + op +
                                              " is not permitted. Reverse the document with a credit note instead.");
    }
}

// The last argument names each case after its table; googletest accepts only letters, digits and
// underscores there and rejects duplicates. The two purchase statements are narrowed to received
// rows because drafts may still be changed, and the seed holds one of each.
INSTANTIATE_TEST_SUITE_P(
    GuardedTables, AppendOnly,
    ::testing::Values(
        GuardCase{"sale_document", "UPDATE sale_document SET currency = currency", "DELETE FROM sale_document"},
        GuardCase{"sale_line", "UPDATE sale_line SET line_no = line_no", "DELETE FROM sale_line"},
        GuardCase{"sale_line_tax", "UPDATE sale_line_tax SET rate_bps = rate_bps", "DELETE FROM sale_line_tax"},
        GuardCase{"tender", "UPDATE tender SET currency = currency", "DELETE FROM tender"},
        GuardCase{"sale_document_rate", "UPDATE sale_document_rate SET tax_minor = tax_minor + 1",
                  "DELETE FROM sale_document_rate"},
        GuardCase{"cash_movement", "UPDATE cash_movement SET reason = 'x'", "DELETE FROM cash_movement"},
        GuardCase{"audit_event", "UPDATE audit_event SET reason = 'x'", "DELETE FROM audit_event"},
        GuardCase{"stock_movement", "UPDATE stock_movement SET reference = 'x'", "DELETE FROM stock_movement"},
        GuardCase{"purchase_return", "UPDATE purchase_return SET reason = 'other'", "DELETE FROM purchase_return"},
        GuardCase{"purchase_return_line", "UPDATE purchase_return_line SET description = 'x'",
                  "DELETE FROM purchase_return_line"},
        GuardCase{"customer_payment", "UPDATE customer_payment SET note = 'x'", "DELETE FROM customer_payment"},
        GuardCase{"supplier_payment", "UPDATE supplier_payment SET note = 'x'", "DELETE FROM supplier_payment"},
        GuardCase{"purchase", "UPDATE purchase SET notes = 'x' WHERE status = 'received'",
                  "DELETE FROM purchase WHERE status = 'received'"}),
    [](const auto& info) { return std::string(info.param.table); });

TEST_F(SchemaTest, InsertsIntoAnAppendOnlyTablePass) {
    // The document already has its tender from the seed, and another row is still accepted. The
    // row is committed and stays in the suite's database, so its id must differ from the seeded
    // one.
    EXPECT_TRUE(passes(pool(), R"(INSERT INTO tender (id, document_id, method, amount_minor, currency)
        VALUES ('00000000-0000-7000-8000-0000000000b2', '00000000-0000-7000-8000-000000000009', 'account', 1, 'MUR'))"));
}

// ---------------------------------------------------------------------------------------------
// Purchases: a draft may change; once received, the purchase and its lines are frozen

TEST_F(SchemaTest, AReceivedPurchaseAndItsLinesAreFrozen) {
    // This is the seeded purchase that was inserted as received; it has a single line.
    constexpr const char* received = "00000000-0000-7000-8000-000000000011";
    struct Attempt {
        const char* sql;
        bool refused;
    };
    // The lines carry no status of their own, so the first two attempts show that their guard goes
    // by the purchase they belong to. The third moves the status away from received, which shows
    // that the guard judges the row as it stood before the update: judged by its new status,
    // cancelled, the row would no longer look frozen.
    const Attempt attempts[] = {
        {"UPDATE purchase_line SET description = 'x' WHERE purchase_id = $1", true},
        {"DELETE FROM purchase_line WHERE purchase_id = $1", true},
        {"UPDATE purchase SET status = 'cancelled', received_at = NULL WHERE id = $1", true},
    };
    for (const auto& a : attempts) {
        auto e = refusal(pool(), a.sql, {received});
        ASSERT_TRUE(e) << a.sql;
        EXPECT_EQ(e->sqlstate(), "23001") << a.sql << ": " << e->what();
    }
    // The refused DELETE must have left the purchase's single seeded line in place.
    EXPECT_EQ(pool().query_one("SELECT count(*) FROM purchase_line WHERE purchase_id = $1", {received}).get<int64_t>(0),
              1);
}

TEST_F(SchemaTest, ADraftPurchaseChangesUntilItIsReceived) {
    // The test ends with this purchase received, and there is no way back. No other test of the
    // suite can count on finding it as a draft.
    constexpr const char* draft = "00000000-0000-7000-8000-000000000012";
    EXPECT_TRUE(
        passes(pool(), "UPDATE purchase_line SET description = 'ground coffee' WHERE purchase_id = $1", {draft}));
    EXPECT_TRUE(passes(pool(), "UPDATE purchase SET notes = 'call first' WHERE id = $1", {draft}));
    // The receipt itself is an update of a draft row, so it passes; afterwards the row is frozen.
    EXPECT_TRUE(passes(pool(), "UPDATE purchase SET status = 'received', received_at = now() WHERE id = $1", {draft}));
    // The same kind of statement passed one step earlier, from draft to received. The old status
    // decides, so the way back is refused although the new status would be draft.
    auto e = refusal(pool(), "UPDATE purchase SET status = 'draft', received_at = NULL WHERE id = $1", {draft});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->sqlstate(), "23001");
    // This repeats the edit that passed at the start of the test, with another text. Nothing about
    // the line has changed in between, only its purchase, so the guard must look up the purchase's
    // current status each time.
    e = refusal(pool(), "UPDATE purchase_line SET description = 'x' WHERE purchase_id = $1", {draft});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->sqlstate(), "23001");
}

// ---------------------------------------------------------------------------------------------
// Ledger entries: written once, voided at most once, never edited or deleted

TEST_F(SchemaTest, ALedgerEntryIsVoidedOnceAndOtherwiseNeverChanges) {
    // The seeded entry is numbered EXP-S1-000001, and the messages below quote that number and not
    // the id.
    constexpr const char* entry = "00000000-0000-7000-8000-00000000001a";
    struct Attempt {
        const char* what;
        const char* sql;
        const char* message;
    };
    // These run while the entry is still valid, because once it is void the guard answers with a
    // different message. The third attempt sets the void fields correctly but also lowers both
    // amounts from 1000 to 900, so a void can't be used to slip in another change; its message
    // says "altered" where a plain edit says "edited".
    const Attempt before_void[] = {
        {"edit", "UPDATE ledger_entry SET description = 'x' WHERE id = $1",
         "ledger entry EXP-S1-000001 may only be voided, not edited; enter a correcting entry instead"},
        {"delete", "DELETE FROM ledger_entry WHERE id = $1",
         "ledger entries are append-only; void EXP-S1-000001 rather than deleting it"},
        {"void with a new amount",
         "UPDATE ledger_entry SET voided_at = now(), voided_reason = 'typo', net_minor = 900, gross_minor = 900 "
         "WHERE id = $1",
         "ledger entry EXP-S1-000001 may only be voided, not altered"},
    };
    for (const auto& a : before_void) {
        auto e = refusal(pool(), a.sql, {entry});
        ASSERT_TRUE(e) << a.what;
        EXPECT_EQ(e->sqlstate(), "23001") << a.what;
        EXPECT_EQ(std::string(e->what()), a.message) << a.what;
    }

    // A void that touches nothing but its own two fields is the one update that passes. It is
    // committed, so the entry stays void for the rest of the suite.
    EXPECT_TRUE(
        passes(pool(), "UPDATE ledger_entry SET voided_at = now(), voided_reason = 'typo' WHERE id = $1", {entry}));

    // Only the reason and the time differ from the void that has just passed, so the refusal comes
    // from the entry being void already.
    auto again =
        refusal(pool(), "UPDATE ledger_entry SET voided_at = now(), voided_reason = 'again' WHERE id = $1", {entry});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sqlstate(), "23001");
    EXPECT_EQ(std::string(again->what()), "ledger entry EXP-S1-000001 is already void");
    // The first reason is still there, so the refused second void didn't overwrite it.
    EXPECT_EQ(pool().query_one("SELECT voided_reason FROM ledger_entry WHERE id = $1", {entry}).get<std::string>(0),
              "typo");
}

// ---------------------------------------------------------------------------------------------
// Tax rates: two versions of one class never share a day (both ends inclusive)

struct RateCase {
    // Used as the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    const char* valid_from;
    // An empty optional is passed as NULL and stands for a period without an end.
    std::optional<std::string> valid_to;
    // Says whether the period shares at least one day with 2024-01-01 to 2024-06-30, the row that
    // the fixture puts in.
    bool overlaps;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class TaxRateOverlap : public SchemaTest, public ::testing::WithParamInterface<RateCase> {
  protected:
    // The base setup has to run first, because it seeds the tax class that the row refers to. The
    // row is committed outside any transaction, so each case finds it and only has to add its own
    // period.
    static void SetUpTestSuite() {
        SchemaTest::SetUpTestSuite();
        // The first half of 2024, in the class ZERO.
        pool().query(R"(INSERT INTO tax_rate_version (id, tax_class_id, valid_from, valid_to, treatment, rate_bps)
            VALUES ('00000000-0000-7000-8000-000000000100', '00000000-0000-7000-8000-000000000026',
                    '2024-01-01', '2024-06-30', 'zero_rated', 0))");
    }
};

TEST_P(TaxRateOverlap, TheExclusionRefusesASharedDay) {
    const auto& c = GetParam();
    auto tx = pool().begin();  // dropped uncommitted: every case sees only the first half-year
    // The new row has another treatment and another rate than the existing one, so a refusal rests
    // on the class and the days alone. The casts give the two parameters the type date, and the
    // generated id rules out a clash on the primary key.
    auto e = refusal(tx, R"(INSERT INTO tax_rate_version (id, tax_class_id, valid_from, valid_to, treatment, rate_bps)
        VALUES (gen_random_uuid(), $1, $2::date, $3::date, 'standard', 1500))",
                     {"00000000-0000-7000-8000-000000000026", c.valid_from, c.valid_to});
    if (!c.overlaps) {
        // Googletest evaluates the streamed text only when the expectation fails, which is when
        // `e` holds an error, so it isn't read while empty.
        EXPECT_FALSE(e) << e->sqlstate() << ": " << e->what();
        return;
    }
    ASSERT_TRUE(e);
    // 23P01 is exclusion_violation, the code PostgreSQL gives for an EXCLUDE constraint; a unique
    // index would answer 23505.
    EXPECT_EQ(e->sqlstate(), "23P01");
    EXPECT_EQ(e->constraint(), "tax_rate_version_no_overlap");
}

// The edge cases settle that both ends are inclusive. A period from 2024-06-30 shares that one day
// with the existing row and is refused, while one from 2024-07-01 passes; likewise an end on
// 2024-01-01 is refused and one on 2023-12-31 passes. With an exclusive end date the first and the
// fourth case would be accepted. The last case is a valid period of a single day, since it starts
// and ends on the same date.
INSTANTIATE_TEST_SUITE_P(Periods, TaxRateOverlap,
                         ::testing::Values(RateCase{"starts_on_the_last_day", "2024-06-30", std::nullopt, true},
                                           RateCase{"inside", "2024-03-01", "2024-03-31", true},
                                           RateCase{"open_ended_from_before", "2023-01-01", std::nullopt, true},
                                           RateCase{"ends_on_the_first_day", "2023-07-01", "2024-01-01", true},
                                           RateCase{"starts_the_next_day", "2024-07-01", std::nullopt, false},
                                           RateCase{"ends_the_day_before", "2023-01-01", "2023-12-31", false},
                                           RateCase{"a_single_day_after", "2024-07-01", "2024-07-01", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchemaTest, OtherTaxClassesDoNotOverlap) {
    // Dropped without a commit, so the suite's tax classes have no rates left over from this test.
    auto tx = pool().begin();
    const char* insert = R"(INSERT INTO tax_rate_version (id, tax_class_id, valid_from, treatment, rate_bps)
        VALUES (gen_random_uuid(), $1, '2024-01-01', 'standard', 1500))";
    // The same start and no end for both classes, so the two periods overlap completely and differ
    // only in the class. This first insert is not wrapped: if it failed, the exception would end
    // the test before the second one could say anything.
    tx.query(insert, {"00000000-0000-7000-8000-000000000006"});
    EXPECT_TRUE(passes(tx, insert, {"00000000-0000-7000-8000-000000000026"}));
}

// ---------------------------------------------------------------------------------------------
// tarvenel_fold

TEST_F(SchemaTest, FoldLowercasesAndStripsAccents) {
    // Both sides are optional so that SQL NULL can be told apart from a text; folding NULL has to
    // give NULL.
    struct FoldCase {
        std::optional<std::string> in;
        std::optional<std::string> out;
    };
    // A fold can lengthen the text: the single letters Ĳ and Œ each become two. It also isn't
    // limited to letters, as × becomes an asterisk.
    const FoldCase cases[] = {
        {"Café Moulu", "cafe moulu"},
        {std::nullopt, std::nullopt},
        {"ÉLÈVE Ĳssel Œuf", "eleve ijssel oeuf"},
        {"2×3", "2*3"},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto row = pool().query_one("SELECT tarvenel_fold($1)", {c.in});
        EXPECT_EQ(row.get<std::optional<std::string>>(0), c.out) << c.in.value_or("NULL");
    }
}

// ---------------------------------------------------------------------------------------------
// stock_position: on-hand is the signed sum of the movements, by store and item

struct KindCase {
    // Passed as the movement's kind and also used for the test's name, so it must be spelled as
    // the database spells it.
    const char* kind;
    // The flag turns the sign only for a stocktake adjustment. The table refuses it on a sale, as
    // the test of refusals further down shows.
    bool negative;
    int64_t on_hand;  // after one movement of 1500
};

// The flag is printed as well because stocktake_adjustment is listed twice, once for each sign.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.kind << (c.negative ? " (negative)" : ""); }

class StockPositionByKind : public SchemaTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(StockPositionByKind, OneMovementCountsWithTheSignOfItsKind) {
    const auto& c = GetParam();
    auto tx = pool().begin();  // dropped uncommitted
    // Cost, currency and reason are filled in for every kind, because the table refuses a goods
    // receipt without a cost, a cost without a currency and a damage without a reason. With all of
    // them given, one statement serves the whole list.
    tx.query(R"(INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative,
                                            unit_cost_minor, currency, reason)
                VALUES (gen_random_uuid(), $1, $2, $3, $4, 1500, 'each', $5, 10, 'MUR', 'counted'))",
             {TENANT, STORE, QUIET_ITEM, c.kind, c.negative});
    // The item has no movement in the seed, so the figure comes from this insert alone. It is read
    // on the same transaction, since the uncommitted row can't be seen from outside it.
    auto row = tx.query_one("SELECT on_hand_milli FROM stock_position WHERE store_id = $1 AND item_id = $2",
                            {STORE, QUIET_ITEM});
    EXPECT_EQ(row.get<int64_t>(0), c.on_hand);
}

// The quantity is 1500 in every case, so the sign comes from the kind or the flag. A damaged
// return counts as 0 and still has to give a row, because the goods came back but can't be sold
// again. The name gets "_negative" appended, as the two stocktake cases would otherwise share one
// name and googletest would reject them.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StockPositionByKind,
    ::testing::Values(KindCase{"goods_receipt", false, 1500}, KindCase{"purchase_return", false, -1500},
                      KindCase{"sale", false, -1500}, KindCase{"customer_return_restock", false, 1500},
                      KindCase{"customer_return_damaged", false, 0}, KindCase{"damage", false, -1500},
                      KindCase{"expiry", false, -1500}, KindCase{"theft", false, -1500},
                      KindCase{"internal_use", false, -1500}, KindCase{"sample", false, -1500},
                      KindCase{"transfer_out", false, -1500}, KindCase{"transfer_in", false, 1500},
                      KindCase{"stocktake_adjustment", false, 1500}, KindCase{"stocktake_adjustment", true, -1500}),
    [](const auto& info) { return std::string(info.param.kind) + (info.param.negative ? "_negative" : ""); });

TEST_F(SchemaTest, StockPositionSumsEachStoreAndItemApart) {
    auto tx = pool().begin();  // dropped uncommitted
    struct Movement {
        const char* store;
        const char* kind;
        int64_t qty;
        bool negative;
    };
    // The kinds are mixed so that each rule affects the total: the damaged return adds 0 and the
    // flagged stocktake subtracts. The first store ends at 6600 and the second at 2750; if the
    // stores were added together there would be one row with 9350.
    const Movement movements[] = {
        {STORE, "goods_receipt", 10000, false},
        {STORE, "sale", 1000, false},
        {STORE, "customer_return_damaged", 500, false},
        {STORE, "stocktake_adjustment", 2000, true},
        {STORE, "theft", 400, false},
        {STORE_2, "goods_receipt", 3000, false},
        {STORE_2, "transfer_out", 250, false},
    };
    for (const auto& m : movements) {
        tx.query(R"(INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative,
                                                unit_cost_minor, currency, reason)
                    VALUES (gen_random_uuid(), $1, $2, $3, $4, $5, 'each', $6, 10, 'MUR', 'counted'))",
                 {TENANT, m.store, QUIET_ITEM, m.kind, m.qty, m.negative});
    }
    // The two store ids differ only near their end, 003 and 023, so sorting by store puts the main
    // store first and the rows can be checked by position.
    auto rows = tx.query(
        "SELECT store_id::text, on_hand_milli, pg_typeof(on_hand_milli)::text FROM stock_position WHERE item_id = $1 "
        "ORDER BY store_id",
        {QUIET_ITEM});
    // The rows are read by index below, so a wrong number of them has to end the test here.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].get<std::string>(0), STORE);
    EXPECT_EQ(rows[0].get<int64_t>(1), 10000 - 1000 + 0 - 2000 - 400);
    // PostgreSQL's sum over bigint gives numeric, so the type is checked as well as the value; the
    // code reads this column as a 64-bit integer.
    EXPECT_EQ(rows[0].get<std::string>(2), "bigint");
    EXPECT_EQ(rows[1].get<std::string>(0), STORE_2);
    EXPECT_EQ(rows[1].get<int64_t>(1), 3000 - 250);
}

// ---------------------------------------------------------------------------------------------
// Names the code relies on: refusals are recognised by constraint or index name

TEST_F(SchemaTest, NamedConstraintsExist) {
    // Also used for the second list, where the `constraint` field holds the name of an index.
    struct Named {
        const char* table;
        const char* constraint;
    };
    // Names such as stock_movement_check1 have the form PostgreSQL gives to checks that were
    // declared without a name, numbered in the order they are created. Adding or reordering such
    // checks in a script can therefore give a name to a different rule without any name going
    // missing; the next test ties each of these four to its rule.
    const Named constraints[] = {
        {"tenant", "tenant_jurisdiction_check"},
        {"till", "till_store_id_code_key"},
        {"item", "item_tenant_id_sku_key"},
        {"promotion", "promotion_tenant_id_code_key"},
        {"tax_rate_version", "tax_rate_version_no_overlap"},
        {"stock_movement", "stock_movement_check"},
        {"stock_movement", "stock_movement_check1"},
        {"stock_movement", "stock_movement_check2"},
        {"stock_movement", "stock_movement_check3"},
        {"stock_movement", "stock_movement_kind_check"},
        {"stock_movement", "stock_movement_qty_milli_check"},
        {"sale_document", "sale_document_kind_check"},
        {"sale_document", "sale_document_shift_id_fkey"},
        {"sale_document", "sale_document_customer_fk"},
        {"tender", "tender_method_check"},
        {"audit_event", "audit_event_no_self_approval"},
        {"store", "store_logo_complete"},
        {"store", "store_receipt_layout_check"},
        {"fiscal_config", "fiscal_config_jurisdiction_check"},
        {"fiscal_config", "fiscal_config_production_is_signed_off"},
        {"fiscal_entry", "fiscal_entry_jurisdiction_check"},
    };
    for (const auto& n : constraints) {
        // Constraint names are unique only within a table in PostgreSQL, so the lookup goes by
        // both. A table that doesn't exist makes the regclass cast raise an error, which ends the
        // test with an exception and not with a failed expectation.
        auto found = pool().query_opt("SELECT 1 FROM pg_constraint WHERE conrelid = $1::regclass AND conname = $2",
                                      {n.table, n.constraint});
        // An expectation and not an assertion, so one run reports all the names that are missing.
        EXPECT_TRUE(found) << n.table << "." << n.constraint;
    }

    // An index made with CREATE INDEX has no entry in pg_constraint, even when it is unique, so
    // these are looked up in pg_indexes. PostgreSQL still reports a unique index by name when it
    // refuses a row, which is why the code can recognise shift_one_open_per_till like a
    // constraint.
    const Named indexes[] = {
        {"shift", "shift_one_open_per_till"},
        {"sale_document", "sale_document_client_ref"},
        {"fiscal_entry", "fiscal_entry_dedupe"},
        {"app_user", "app_user_employee_code"},
        {"sync_device", "sync_device_one_store_server"},
        {"item", "item_folded_name"},
        {"customer", "customer_folded_name"},
        {"supplier", "supplier_folded_name"},
        {"price_list_entry", "price_lookup"},
        {"audit_event", "audit_event_no_sale"},
    };
    for (const auto& n : indexes) {
        auto found = pool().query_opt(
            "SELECT 1 FROM pg_indexes WHERE schemaname = 'public' AND tablename = $1 AND indexname = $2",
            {n.table, n.constraint});
        EXPECT_TRUE(found) << n.table << "." << n.constraint;
    }
}

TEST_F(SchemaTest, RefusalsCarryTheNamesTheCodeRecognises) {
    struct Refused {
        const char* sql;
        const char* sqlstate;
        const char* constraint;
    };
    // Each statement must break just the rule it is listed with, or another name could be
    // reported. The seed has already opened a shift on the till, so Bob's is the second one; the
    // sale document names a shift id that was generated on the spot and exists nowhere. Among the
    // stock rows, the second gives a receipt no cost, the third gives a cost but no currency, and
    // the fourth has a reason made of blanks only.
    const Refused cases[] = {
        {R"(INSERT INTO shift (id, tenant_id, store_id, till_id, cashier_name, opening_float_minor, currency)
            VALUES (gen_random_uuid(), '00000000-0000-7000-8000-000000000002', '00000000-0000-7000-8000-000000000003',
                    '00000000-0000-7000-8000-000000000004', 'Bob', 0, 'MUR'))",
         "23505", "shift_one_open_per_till"},
        {R"(INSERT INTO sale_document (id, tenant_id, store_id, till_id, shift_id, kind, number, fiscal_year, issued_at,
                                       currency, taxable_minor, tax_minor, gross_minor, payable_minor)
            VALUES (gen_random_uuid(), '00000000-0000-7000-8000-000000000002', '00000000-0000-7000-8000-000000000003',
                    '00000000-0000-7000-8000-000000000004', gen_random_uuid(), 'tax_invoice', 'S1-01-25-000099', '25',
                    now(), 'MUR', 0, 0, 0, 0))",
         "23503", "sale_document_shift_id_fkey"},
        {R"(INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, negative)
            VALUES (gen_random_uuid(), '00000000-0000-7000-8000-000000000002', '00000000-0000-7000-8000-000000000003',
                    '00000000-0000-7000-8000-000000000007', 'sale', 1, 'each', TRUE))",
         "23514", "stock_movement_check"},
        {R"(INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom)
            VALUES (gen_random_uuid(), '00000000-0000-7000-8000-000000000002', '00000000-0000-7000-8000-000000000003',
                    '00000000-0000-7000-8000-000000000007', 'goods_receipt', 1, 'each'))",
         "23514", "stock_movement_check1"},
        {R"(INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, unit_cost_minor)
            VALUES (gen_random_uuid(), '00000000-0000-7000-8000-000000000002', '00000000-0000-7000-8000-000000000003',
                    '00000000-0000-7000-8000-000000000007', 'sale', 1, 'each', 5))",
         "23514", "stock_movement_check2"},
        {R"(INSERT INTO stock_movement (id, tenant_id, store_id, item_id, kind, qty_milli, uom, reason)
            VALUES (gen_random_uuid(), '00000000-0000-7000-8000-000000000002', '00000000-0000-7000-8000-000000000003',
                    '00000000-0000-7000-8000-000000000007', 'damage', 1, 'each', '  '))",
         "23514", "stock_movement_check3"},
        {R"(INSERT INTO sync_device (id, tenant_id, store_id, kind)
            VALUES (gen_random_uuid(), '00000000-0000-7000-8000-000000000002', '00000000-0000-7000-8000-000000000003',
                    'store_server'),
                   (gen_random_uuid(), '00000000-0000-7000-8000-000000000002', '00000000-0000-7000-8000-000000000003',
                    'store_server'))",
         "23505", "sync_device_one_store_server"},
        {R"(INSERT INTO tenant (id, partner_id, legal_name, trade_name, jurisdiction, base_currency)
            VALUES (gen_random_uuid(), '00000000-0000-7000-8000-000000000001', 'x', 'x', 'IN', 'INR'))",
         "23514", "tenant_jurisdiction_check"},
        {"UPDATE store SET receipt_layout = '[]' WHERE code = 'S1'", "23514", "store_receipt_layout_check"},
    };
    // A refused statement leaves nothing behind, so the order of the cases doesn't matter. This
    // holds for the pair of store servers too: both rows are in one INSERT, so the first goes when
    // the second is refused.
    for (const auto& c : cases) {
        auto e = refusal(pool(), c.sql);
        ASSERT_TRUE(e) << c.constraint;
        // 23505 is a unique violation, 23503 a foreign key and 23514 a check. The code alone
        // wouldn't tell the four stock checks apart, so the name is compared as well.
        EXPECT_EQ(e->sqlstate(), c.sqlstate) << c.constraint << ": " << e->what();
        EXPECT_EQ(e->constraint(), c.constraint);
    }
}

// ---------------------------------------------------------------------------------------------
// A database from before 0041 with two store_server devices for one store

TEST_F(SchemaTest, ExtraStoreServerDevicesAreFoldedIntoTheOldest) {
    // The test needs a database that stopped short of the script under test, which the suite's
    // fully migrated one can't provide.
    auto db = empty_database();
    const auto before = migrations_before("0041_one_store_server_device");
    // Nineteen scripts run from 0041 to the end of the list, so this number grows with every
    // script that is added. The check also catches a misspelled name above: `before` would then be
    // the whole catalogue, and the duplicate devices could not be inserted at all.
    ASSERT_EQ(before.size(), std::size(CATALOGUE) - 19);
    migrate(db, before);
    // The seed runs here on the schema as it stood after 0040 and in the fixture on the finished
    // one, so it can only use tables and columns that both of them have.
    db.batch(SEED);
    // Devices 301, 302 and 303 are store servers of the same store; 304 is a till and 305 the only
    // server of the other store, so those two must come through unchanged. The recorded times are
    // interleaved on purpose: b1 at 10:01, c1 at 10:03 and b2 at 10:04, so moving the entries
    // device by device would give a different order from moving them by time.
    db.batch(R"sql(
INSERT INTO sync_device (id, tenant_id, store_id, kind, last_sequence, last_seen_at) VALUES
 ('00000000-0000-7000-8000-000000000301', '00000000-0000-7000-8000-000000000002', '00000000-0000-7000-8000-000000000003',
  'store_server', 3, '2025-01-01'),
 ('00000000-0000-7000-8000-000000000302', '00000000-0000-7000-8000-000000000002', '00000000-0000-7000-8000-000000000003',
  'store_server', 2, '2025-03-01'),
 ('00000000-0000-7000-8000-000000000303', '00000000-0000-7000-8000-000000000002', '00000000-0000-7000-8000-000000000003',
  'store_server', 1, '2025-02-01'),
 ('00000000-0000-7000-8000-000000000304', '00000000-0000-7000-8000-000000000002', '00000000-0000-7000-8000-000000000003',
  'till', 7, NULL),
 ('00000000-0000-7000-8000-000000000305', '00000000-0000-7000-8000-000000000002', '00000000-0000-7000-8000-000000000023',
  'store_server', 1, NULL);
INSERT INTO sync_outbox (device_id, sequence, aggregate, aggregate_id, payload, recorded_at, sent_at) VALUES
 ('00000000-0000-7000-8000-000000000301', 1, 'document', gen_random_uuid(), '{"n":"a1"}', '2025-01-01 10:00', '2025-01-01 10:01'),
 ('00000000-0000-7000-8000-000000000301', 2, 'document', gen_random_uuid(), '{"n":"a2"}', '2025-01-01 10:02', NULL),
 ('00000000-0000-7000-8000-000000000301', 3, 'document', gen_random_uuid(), '{"n":"a3"}', '2025-01-01 10:05', NULL),
 ('00000000-0000-7000-8000-000000000302', 1, 'document', gen_random_uuid(), '{"n":"b1"}', '2025-01-01 10:01', NULL),
 ('00000000-0000-7000-8000-000000000302', 2, 'document', gen_random_uuid(), '{"n":"b2"}', '2025-01-01 10:04', NULL),
 ('00000000-0000-7000-8000-000000000303', 1, 'document', gen_random_uuid(), '{"n":"c1"}', '2025-01-01 10:03', NULL),
 ('00000000-0000-7000-8000-000000000304', 7, 'document', gen_random_uuid(), '{"n":"t7"}', '2025-01-01 10:03', NULL),
 ('00000000-0000-7000-8000-000000000305', 1, 'document', gen_random_uuid(), '{"n":"s1"}', '2025-01-01 10:03', NULL);
)sql");

    // Only the scripts after the starting point are applied, and the merge happens in the first of
    // them. The later ones then run on the merged rows, so the state read below is that of the
    // finished schema.
    EXPECT_EQ(migrate(db), (std::vector<std::string>{
                               "0041_one_store_server_device", "0042_item_barcode_by_item", "0043_fiscal_counter_pin",
                               "0048_report_indexes", "0049_report_totals_index", "0050_sale_document_rate",
                               "0051_sale_document_rate_append_only", "0052_till_unfiscalised", "0053_stock_level",
                               "0054_sale_document_item", "0055_price_in_force", "0056_stock_level_by_on_hand",
                               "0057_kept_counts_by_row", "0058_stock_level_range", "0059_sale_line_promotion",
                               "0060_sale_day_summaries", "0061_catalogue_generation", "0062_sale_line_manual_discount",
                               "0063_sale_days_in_day_order"}));

    std::vector<std::string> devices;
    // Each row is joined into one short text, so that a mismatch can be read at a glance. The
    // coalesce is needed because joining NULL to a text gives NULL, and two of the devices were
    // never seen.
    for (const auto& row : db.query("SELECT right(id::text, 3) || ' ' || kind || ' ' || last_sequence || ' ' || "
                                    "coalesce(last_seen_at::date::text, "
                                    "'-') FROM sync_device ORDER BY id")) {
        devices.push_back(row.get<std::string>(0));
    }
    // Device 301 had 3 entries of its own and takes over 2 from 302 and 1 from 303, so its last
    // sequence becomes 6. Its last-seen date is the latest of the three, 2025-03-01 from device
    // 302, and not its own or that of the last device merged.
    EXPECT_EQ(devices,
              (std::vector<std::string>{"301 store_server 6 2025-03-01", "304 till 7 -", "305 store_server 1 -"}));

    // The extra devices' entries follow the kept device's own, in the order they were recorded.
    std::vector<std::string> outbox;
    for (const auto& row : db.query("SELECT right(device_id::text, 3) || ' ' || sequence || ' ' || (payload->>'n') "
                                    "FROM sync_outbox ORDER BY device_id, sequence")) {
        outbox.push_back(row.get<std::string>(0));
    }
    // b1, c1 and b2 get the numbers 4, 5 and 6. They come after a3 although a3 was recorded last,
    // at 10:05, because the kept device's own entries hold on to the numbers they had.
    EXPECT_EQ(outbox, (std::vector<std::string>{"301 1 a1", "301 2 a2", "301 3 a3", "301 4 b1", "301 5 c1", "301 6 b2",
                                                "304 7 t7", "305 1 s1"}));
}

// ---------------------------------------------------------------------------------------------
// A document's tax per rate: the migration fills it from the components already stored

TEST_F(SchemaTest, ADocumentsRatesCountEachLinesTaxableOncePerRateAndOnceUnderItsLowest) {
    // The rows have to be in place before the script that fills the new table runs, so the
    // database is brought only to the stage before it.
    auto db = empty_database();
    migrate(db, migrations_before("0050_sale_document_rate"));
    // The seed's document states 100 taxable and 15 tax in its header, and that stays as it is
    // while lines are added below. The expected rates add up to more than the header, which shows
    // that the fill reads the lines and their components.
    db.batch(SEED);
    // Beside the seed's line (100 taxable, VAT 15 at 15%): line 2 (200) at 15% and at 1%;
    // line 3 (40) with two components at 10%.
    db.batch(R"(
INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, unit_price_minor, taxable_minor,
                       tax_minor, gross_minor)
VALUES ('00000000-0000-7000-8000-0000000000a2', '00000000-0000-7000-8000-000000000009', 2,
        '00000000-0000-7000-8000-000000000007', 'x', 1000, 'each', 232, 200, 32, 232),
       ('00000000-0000-7000-8000-0000000000a3', '00000000-0000-7000-8000-000000000009', 3,
        '00000000-0000-7000-8000-000000000007', 'x', 1000, 'each', 48, 40, 8, 48);
INSERT INTO sale_line_tax (line_id, component, rate_bps, amount_minor)
VALUES ('00000000-0000-7000-8000-0000000000a2', 'VAT', 1500, 30);
INSERT INTO sale_line_tax (line_id, component, rate_bps, amount_minor)
VALUES ('00000000-0000-7000-8000-0000000000a2', 'LEVY', 100, 2),
       ('00000000-0000-7000-8000-0000000000a3', 'CGST', 1000, 4),
       ('00000000-0000-7000-8000-0000000000a3', 'SGST', 1000, 4))");
    // If the name given to migrations_before didn't match any script, nothing would be left to
    // apply and this list would come back empty.
    EXPECT_EQ(
        migrate(db),
        (std::vector<std::string>{
            "0050_sale_document_rate", "0051_sale_document_rate_append_only", "0052_till_unfiscalised",
            "0053_stock_level", "0054_sale_document_item", "0055_price_in_force", "0056_stock_level_by_on_hand",
            "0057_kept_counts_by_row", "0058_stock_level_range", "0059_sale_line_promotion", "0060_sale_day_summaries",
            "0061_catalogue_generation", "0062_sale_line_manual_discount", "0063_sale_days_in_day_order"}));

    std::vector<std::string> rates;
    for (const auto& row : db.query("SELECT rate_bps || ' ' || taxable_minor || ' ' || tax_minor || ' ' || "
                                    "first_taxable_minor FROM sale_document_rate "
                                    "WHERE document_id = '00000000-0000-7000-8000-000000000009' ORDER BY rate_bps")) {
        rates.push_back(row.get<std::string>(0));
    }
    EXPECT_EQ(rates, (std::vector<std::string>{"100 200 2 200", "1000 40 8 40", "1500 300 45 100"}));

    // The rows are guarded now; a document written by hand without them is still filled in.
    EXPECT_TRUE(refusal(db, "DELETE FROM sale_document_rate"));
    // A second document, written after the migration has run, so the script's own fill can't have
    // covered it.
    db.batch(R"(
INSERT INTO sale_document (id, tenant_id, store_id, till_id, kind, number, fiscal_year, issued_at, currency,
                           taxable_minor, tax_minor, gross_minor, payable_minor)
VALUES ('00000000-0000-7000-8000-0000000000d9', '00000000-0000-7000-8000-000000000002',
        '00000000-0000-7000-8000-000000000003', '00000000-0000-7000-8000-000000000004', 'tax_invoice',
        'S1-01-25-000002', '25', now(), 'MUR', 100, 15, 115, 115);
INSERT INTO sale_line (id, document_id, line_no, item_id, description, qty_milli, uom, unit_price_minor, taxable_minor,
                       tax_minor, gross_minor)
VALUES ('00000000-0000-7000-8000-0000000000d8', '00000000-0000-7000-8000-0000000000d9', 1,
        '00000000-0000-7000-8000-000000000007', 'x', 1000, 'each', 115, 100, 15, 115);
INSERT INTO sale_line_tax (line_id, component, rate_bps, amount_minor)
VALUES ('00000000-0000-7000-8000-0000000000d8', 'VAT', 1500, 15))");
    // This runs while the first document already has its guarded rows, so the function has to cope
    // with documents that were filled earlier.
    db.query("SELECT tarvenel_fill_document_rates()");
    // The document has one line with one component, so a single row is expected: 100 taxable and
    // 15 tax at 15%.
    EXPECT_EQ(db.query_one("SELECT rate_bps || ' ' || taxable_minor || ' ' || tax_minor FROM sale_document_rate "
                           "WHERE document_id = '00000000-0000-7000-8000-0000000000d9'")
                  .get<std::string>(0),
              "1500 100 15");
}

}  // namespace
}  // namespace tarvenel::store::db
