// The record engine's one writer on a retail store with tenant 'local-tenant', its location and an
// order O1: the payment and fiscal columns, rewrites in place, second unique keys, keys and ids,
// and the held form inside one transaction.
#include "core/api_runtime/industry/record_upsert.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"
#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos {
namespace {

using testing_support::kPinnedTime;

// Writes JSON records through upsert_industry_record and reads the tables back with SQL, so the
// tests see stored values, filled-in defaults and the store's own refusals. The fixture builds one
// store and seeds the tenant, store, location, register and order that later writes refer to. Its
// helpers cover the plain outcomes: upsert expects success, and refusal hands back the error
// message. The last test instead calls write_industry_record inside in_store_transaction, where
// two records stand or fall together.
class RecordUpsertTest : public testing_support::IndustryStoreTest {
 protected:
  void SetUp() override {
    IndustryStoreTest::SetUp();
    make_store(1);
    // Parents go in before the rows that name them, l1 before r1 and r1 before O1, so the inserts
    // also hold where foreign keys are enforced.
    for (const char* seed : {
             "INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES "
             "('local-tenant', 'T', 'retail', 1, 1)",
             "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES "
             "('s1', 'local-tenant', 'S', 1, 1)",
             "INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
             "VALUES ('l1', 'local-tenant', 's1', 'L', 1, 1)",
             "INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) "
             "VALUES ('r1', 'local-tenant', 'l1', 'R', 1, 1)",
             "INSERT INTO orders (id, tenant_id, register_id, subtotal_amount, tax_amount, "
             "total_amount, created_at, updated_at) VALUES ('O1', 'local-tenant', 'r1', 10, 1, "
             "11, 1, 1)",
         }) {
      run(seed);
    }
  }
  void upsert(std::string_view key, const Json& record) {
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    Status written = upsert_industry_record(state_, key, record);
    ASSERT_TRUE(written.ok()) << key << ": " << written.error().message;
  }
  std::string refusal(std::string_view key, const Json& record,
                      RecordOrigin origin = RecordOrigin::request) {
    Status written = upsert_industry_record(state_, key, record, origin);
    EXPECT_FALSE(written.ok()) << key << " " << record.dump();
    // error() is read only after a failed write. On an unexpected success the empty string also
    // fails the caller's comparison.
    return written.ok() ? std::string() : written.error().message;
  }
};

TEST_F(RecordUpsertTest, PaymentAndFiscalRecordsFillTheirColumns) {
  // The amount arrives as the text "12.50" and is stored as the number 12.5. Status, method, times
  // and tenant are filled in because the record has none of them.
  upsert("payments", {{"id", "P"}, {"orderId", "O1"}, {"amount", "12.50"}});
  EXPECT_EQ(rows("SELECT amount, status, method, provider_key, is_refunded, order_id, created_at, "
                 "updated_at, tenant_id FROM payments"),
            Json::parse(R"([{"amount":12.5,"status":"captured","method":1,"providerKey":null,
                "isRefunded":0,"orderId":"O1","createdAt":"2023-11-14T22:13:20Z",
                "updatedAt":"2023-11-14T22:13:20Z","tenantId":"local-tenant"}])"));

  // SQLite lets a NULL reference pass, so this refusal also shows that a missing orderId is bound
  // as a value that matches no order, not as NULL.
  EXPECT_EQ(refusal("payments", {{"amount", 5}}), "FOREIGN KEY constraint failed");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM payments")[0]["n"], 1);

  upsert("paymentProviders", {{"label", "Card"}});
  EXPECT_EQ(rows("SELECT provider_key, label, method, mode, is_active, settings_json FROM "
                 "payment_providers"),
            Json::parse(R"([{"providerKey":"offline.manual","label":"Card","method":9,
                "mode":"offline-manual","isActive":1,"settingsJson":"{}"}])"));

  // The business date is the date part of the operation time, 2023-11-14 out of
  // 2023-11-14T22:13:20Z. Location and register stay null even though the fixture has l1 and r1.
  upsert("paymentSettlementBatches", {{"providerKey", "cash"}});
  EXPECT_EQ(rows("SELECT status, business_date, opened_at, location_id, register_id FROM "
                 "payment_settlement_batches"),
            Json::parse(R"([{"status":"open","businessDate":"2023-11-14",
                "openedAt":"2023-11-14T22:13:20Z","locationId":null,"registerId":null}])"));

  upsert("fbrInvoices", {{"id", "F1"}, {"orderId", "O1"}});
  EXPECT_EQ(rows("SELECT status, invoice_type, line_snapshot FROM fbr_invoices"),
            Json::parse(R"([{"status":0,"invoiceType":1,"lineSnapshot":null}])"));
  // Puts a value where no record member supplies one. The rewrite of F1 must leave it standing,
  // whereas a settlement batch has its extra column reset in
  // RewriteKeepsWhatPointsAtTheRowAndResetsTheRest.
  run("UPDATE fbr_invoices SET line_snapshot = 'snap' WHERE id = 'F1'");
  // submittedAt is given as a number, and the column stays null: the milliseconds are not turned
  // into a time.
  upsert("fbrInvoices", {{"id", "F1"}, {"orderId", "O1"}, {"submittedAt", 1700000000000}});
  EXPECT_EQ(rows("SELECT line_snapshot, submitted_at FROM fbr_invoices"),
            Json::parse(R"([{"lineSnapshot":"snap","submittedAt":null}])"));
}

TEST_F(RecordUpsertTest, ARequestsNonFiniteAmountIsRefusedAndAPullsIsNot) {
  Status refused = upsert_industry_record(
      state_, "payments", {{"id", "P"}, {"orderId", "O1"}, {"amount", "inf"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().http_status, 400);
  EXPECT_EQ(refused.error().code, "invalid_amount");
  EXPECT_EQ(refused.error().message, "The amount must be a number.");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM payments")[0]["n"], 0);

  // The same value in a pull does not stop the write: the amount becomes 0 and the rest of the
  // record, here isRefunded, is still stored.
  Status pulled = upsert_industry_record(
      state_, "payments", {{"id", "P"}, {"orderId", "O1"}, {"amount", "inf"}, {"isRefunded", 1}},
      RecordOrigin::pull);
  ASSERT_TRUE(pulled.ok()) << pulled.error().message;
  EXPECT_EQ(rows("SELECT amount, is_refunded FROM payments"),
            Json::parse(R"([{"amount":0,"isRefunded":1}])"));
}

TEST_F(RecordUpsertTest, RewriteKeepsWhatPointsAtTheRowAndResetsTheRest) {
  // The test adds this column itself, so its value after a rewrite shows what happens to columns
  // the writer does not fill.
  run("ALTER TABLE payment_settlement_batches ADD COLUMN note text DEFAULT 'none'");
  upsert("paymentSettlementBatches", {{"id", "S"}, {"providerKey", "cash"}});
  upsert("paymentSettlementBatches", {{"id", "S2"}, {"providerKey", "card"}});
  upsert("paymentReconciliationLines", {{"id", "L"}, {"settlementBatchId", "S"}});
  upsert("payments", {{"id", "P"}, {"orderId", "O1"}, {"settlementBatchId", "S"}});
  run("UPDATE payment_settlement_batches SET note = 'x' WHERE id = 'S'");

  upsert("paymentSettlementBatches", {{"id", "S"}, {"providerKey", "cash"}, {"status", "closed"}});
  // S was written first but now sorts after S2, so the rewrite gave it a new rowid. Its note is
  // back at the default 'none' and not the 'x' set above.
  EXPECT_EQ(rows("SELECT id, status, note FROM payment_settlement_batches ORDER BY rowid"),
            Json::parse(R"([{"id":"S2","status":"open","note":"none"},
                            {"id":"S","status":"closed","note":"none"}])"));
  // Both children must still name S. Had the rewrite set off a foreign key's delete action, a row
  // would be missing or a reference null.
  EXPECT_EQ(rows("SELECT settlement_batch_id FROM payment_reconciliation_lines WHERE id = 'L' "
                 "UNION ALL SELECT settlement_batch_id FROM payments WHERE id = 'P'"),
            Json::parse(R"([{"settlementBatchId":"S"},{"settlementBatchId":"S"}])"));
  // Two writes of S leave a single upsert entry, and the check below finds no delete entry for any
  // row, so a rewrite is not queued as a removal.
  EXPECT_EQ(rows("SELECT operation FROM sync_dirty_entities WHERE entity_id = 'S'"),
            Json::parse(R"([{"operation":"upsert"}])"));
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM sync_dirty_entities WHERE operation = 'delete'"),
            Json::parse(R"([{"n":0}])"));
}

TEST_F(RecordUpsertTest, SecondUniqueKeysReplaceOnlyWhereNothingPointsAtTheRow) {
  upsert("paymentProviders", {{"id", "P1"}, {"providerKey", "cash"}});
  // P2 is a new id with the key P1 holds, so it takes P1's place: afterwards only P2 and P3 exist.
  upsert("paymentProviders", {{"id", "P2"}, {"providerKey", "cash"}, {"label", "Cash"}});
  upsert("paymentProviders", {{"id", "P3"}, {"providerKey", "card"}});
  EXPECT_EQ(rows("SELECT id FROM payment_providers ORDER BY id"),
            Json::parse(R"([{"id":"P2"},{"id":"P3"}])"));
  // Here P2 already has its own row and asks for the key of P3. The write is refused, and both
  // rows keep their old key and label.
  Status clash = upsert_industry_record(state_, "paymentProviders",
                                        {{"id", "P2"}, {"providerKey", "card"}});
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().message,
            "UNIQUE constraint failed: payment_providers.tenant_id, "
            "payment_providers.provider_key");
  EXPECT_EQ(rows("SELECT id, provider_key, label FROM payment_providers ORDER BY id"),
            Json::parse(R"([{"id":"P2","providerKey":"cash","label":"Cash"},
                            {"id":"P3","providerKey":"card","label":"Payment provider"}])"));

  upsert("fbrInvoices", {{"id", "F1"}, {"orderId", "O1"}});
  // A second invoice for O1 does not push out F1, unlike the provider above. The refusal maps to
  // 409, a conflict, and F1 stays.
  Status fiscal = upsert_industry_record(state_, "fbrInvoices", {{"id", "F2"}, {"orderId", "O1"}});
  ASSERT_FALSE(fiscal.ok());
  EXPECT_EQ(fiscal.error().message,
            "UNIQUE constraint failed: fbr_invoices.tenant_id, fbr_invoices.order_id");
  EXPECT_EQ(store_refusal_status(fiscal.error()), 409);
  EXPECT_EQ(rows("SELECT id FROM fbr_invoices"), Json::parse(R"([{"id":"F1"}])"));
}

// Gathers the tables whose form is replacing and checks that no foreign key names one as its
// parent. Dropping a row to write its successor would hit the children of that row, so a new
// reference to such a table has to fail here. The schema is built anew for industries 1 to 7,
// since each may bring other tables.
TEST(RecordCollectionsTest, NoReplacingTableIsReferencedInAnyIndustry) {
  std::set<std::string> replacing;
  for (const RecordCollection* collection : record_collections()) {
    if (collection->form == WholeRowForm::replacing) replacing.emplace(collection->table);
  }
  // An empty set would make every count below 0 and the test would pass without checking anything.
  ASSERT_FALSE(replacing.empty());
  for (int industry = 1; industry <= 7; ++industry) {
    testing_support::TempStoreEnv env;
    testing_support::make_schema_store(env.scope_dir(), industry);
    // Joins each table with its own foreign key list. "table" is quoted because it is an SQL
    // keyword, and DISTINCT folds the several rows that a multi-column key yields.
    auto referenced = query_rows_json(
        env.scope_dir(),
        "SELECT DISTINCT m.name AS child, f.\"table\" AS parent FROM sqlite_master m, "
        "pragma_foreign_key_list(m.name) f WHERE m.type = 'table'",
        {});
    ASSERT_TRUE(referenced.ok()) << referenced.error().message;
    ASSERT_FALSE(referenced->empty());
    for (const Json& reference : *referenced) {
      EXPECT_EQ(replacing.count(reference["parent"].get<std::string>()), 0u)
          << "industry " << industry << ": " << reference.dump();
    }
  }
}

TEST_F(RecordUpsertTest, ADroppedColumnOrTableFailsWithTheStoreText) {
  // The record does not mention card_last4, yet the write fails: the statement names the column
  // whether or not the record has a value for it.
  run("ALTER TABLE payments DROP COLUMN card_last4");
  EXPECT_EQ(refusal("payments", {{"orderId", "O1"}}),
            "table payments has no column named card_last4");

  upsert("paymentSettlementBatches", {{"id", "S"}, {"providerKey", "cash"}});
  // Keeps the CREATE statement while the table still exists, because sqlite_master loses the entry
  // with the drop.
  std::string made = rows("SELECT sql FROM sqlite_master WHERE name = "
                          "'payment_reconciliation_lines'")[0]["sql"];
  run("DROP TABLE payment_reconciliation_lines");
  EXPECT_EQ(refusal("paymentReconciliationLines", {{"settlementBatchId", "S"}}),
            "no such table: payment_reconciliation_lines");
  run(made);
  // The write that failed goes through once the table is back, so the earlier failure has no
  // lasting effect on the writer.
  upsert("paymentReconciliationLines", {{"settlementBatchId", "S"}});
}

TEST_F(RecordUpsertTest, KeysAndIds) {
  // Keys match by exact case, so HotelRooms is refused. The refusal repeats the key as given, even
  // when it is empty.
  for (const char* key : {"HotelRooms", "staffTimeOff", "staffSchedules", ""}) {
    EXPECT_EQ(refusal(key, {{"id", "x"}}), std::string("Unsupported industry key: ") + key);
  }
  // A numeric id is not taken over as "7". Each of the two writes gets a new id, so they make two
  // rows and not one rewritten row.
  upsert("paymentSettlementBatches", {{"id", 7}, {"providerKey", "a"}});
  upsert("paymentSettlementBatches", {{"id", 7}, {"providerKey", "a"}});
  // An empty string does count as an id, so the second write replaces the first and only provider
  // c is left under it.
  upsert("paymentSettlementBatches", {{"id", ""}, {"providerKey", "b"}});
  upsert("paymentSettlementBatches", {{"id", ""}, {"providerKey", "c"}});
  // A record that is not an object is read as one without members: it gets a new id and the
  // provider offline.manual.
  upsert("paymentSettlementBatches", Json::array({1, 2}));
  upsert("paymentSettlementBatches", {{"id", "T"}, {"tenantId", "other"}});
  Json batches = rows("SELECT id, provider_key, tenant_id FROM payment_settlement_batches");
  // Seven writes give five rows: two for id 7, one for the empty id, one for the array and one for
  // T.
  ASSERT_EQ(batches.size(), 5u) << batches.dump();
  std::multiset<std::string> keys;
  for (const Json& batch : batches) {
    EXPECT_EQ(batch["tenantId"], "local-tenant");
    EXPECT_NE(batch["id"], "7");
    // New ids cannot be predicted, so they are folded to "new". The multiset then keeps a@new
    // twice where a set would hide a lost row.
    keys.insert(batch["providerKey"].get<std::string>() + "@" +
                (batch["id"] == "" || batch["id"] == "T" ? batch["id"].get<std::string>() : "new"));
  }
  EXPECT_EQ(keys, (std::multiset<std::string>{"a@new", "a@new", "c@", "offline.manual@new",
                                              "offline.manual@T"}));
}

TEST_F(RecordUpsertTest, HeldWritesCommitTogetherOrNotAtAll) {
  upsert("paymentSettlementBatches", {{"id", "S"}, {"providerKey", "cash"}});
  // The context is made once before the transaction begins and serves both writes.
  auto context = industry_write_context(state_, "paymentReconciliationLines");
  ASSERT_TRUE(context.ok()) << context.error().message;
  Status both = in_store_transaction(state_.data_dir, [&](sqlite3* db) -> Status {
    Status first =
        write_industry_record(db, *context, "paymentReconciliationLines",
                              {{"id", "L1"}, {"settlementBatchId", "S"}});
    if (!first.ok()) return first;
    // L1 is valid by itself; L2 names a batch that does not exist. Returning its failure from the
    // callback takes L1 back as well, hence the count of 0 below.
    return write_industry_record(db, *context, "paymentReconciliationLines",
                                 {{"id", "L2"}, {"settlementBatchId", "missing"}});
  });
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().message, "FOREIGN KEY constraint failed");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM payment_reconciliation_lines")[0]["n"], 0);
  // An unsupported key is already turned away here, before a transaction is opened.
  EXPECT_FALSE(industry_write_context(state_, "HotelRooms").ok());
}

}  // namespace
}  // namespace pos
