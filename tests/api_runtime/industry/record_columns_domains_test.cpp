// The pharmacy, inventory and customer-side column tables on the stores of their industries,
// seeded with tenant 'local-tenant', location 'local-store-main', product P, vendor V and
// customer C: each minimal record's whole row, the customers' preparatory step, the balance
// adjustments' own writer, and rewrites that keep what points at a record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_runtime/industry/record_upsert.h"
#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos {
namespace {

// The domain tables' own time, 2026-05-01T10:00:00Z: the "RCL-"/"STK-" numbers are made from it.
constexpr int64_t kNowMs = 1777629600000;
// The same instant as kNowMs in the form rows() returns; the two have to be changed together.
constexpr const char* kNowText = "2026-05-01T10:00:00Z";

// One write and the row it must leave. Values are compared with their JSON types, so a flag stored
// as 1 does not match true.
struct RowCase {
  // Name of the record collection, from which check() also finds the table.
  const char* key;
  // The record as JSON text without its id, which check() adds.
  const char* record;
  // The whole stored row of id 'x': id and tenant id are filled in, every column left out must be
  // NULL, and "N" stands for the current time.
  const char* row;
};

// Writes records through upsert_industry_record and reads the tables back. A test first calls
// seed() with an industry, then either passes a table of cases to check(), which compares whole
// rows, or uses upsert() and refusal() for single writes whose effect it queries itself. The store
// and the pinned clock are shared by all steps of a test, so rows written by one case are still
// there for the next.
class RecordColumnsDomainTest : public testing_support::IndustryStoreTest {
 protected:
  void SetUp() override {
    IndustryStoreTest::SetUp();
    // With a fixed clock, each time column filled by default can be compared with one known text.
    platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(kNowMs); });
  }
  // The industry's store with tenant 'local-tenant', location 'local-store-main', product P,
  // vendor V and customer C.
  void seed(int64_t industry) {
    make_store(industry);
    // Parents come before the rows that name them: tenant, store, location, then product. P, V and
    // C are the ids the cases refer to, and the location is the one that inventory records fall
    // back to.
    for (const char* seed : {
             "INSERT INTO tenants (id, name, industry, created_at, updated_at) "
             "VALUES ('local-tenant', 'T', 'x', 1, 1)",
             "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) "
             "VALUES ('s1', 'local-tenant', 'S', 1, 1)",
             "INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
             "VALUES ('local-store-main', 'local-tenant', 's1', 'L', 1, 1)",
             "INSERT INTO products (id, tenant_id, location_id, name, price, created_at, "
             "updated_at) VALUES ('P', 'local-tenant', 'local-store-main', 'P', 1, 0, 0)",
             "INSERT INTO vendors (id, tenant_id, name, created_at) "
             "VALUES ('V', 'local-tenant', 'V', 1)",
             "INSERT INTO customers (id, tenant_id, created_at) VALUES ('C', 'local-tenant', 1)",
         }) {
      run(seed);
    }
  }
  // A failed ASSERT leaves only this helper, so the calling test goes on and may report further
  // failures after the first.
  void upsert(std::string_view key, const Json& record) {
    Status written = upsert_industry_record(state_, key, record);
    ASSERT_TRUE(written.ok()) << key << ": " << written.error().message;
  }
  // Returns the store's message for a write that must fail. EXPECT is used because ASSERT cannot
  // return from a function with a result. If the write succeeds, the empty text makes the caller's
  // comparison fail too.
  std::string refusal(std::string_view key, const Json& record) {
    Status written = upsert_industry_record(state_, key, record);
    EXPECT_FALSE(written.ok()) << key << " " << record.dump();
    return written.ok() ? std::string() : written.error().message;
  }
  // Stores each record under id 'x' and compares every column of the row. The row stays
  // afterwards, so a later case may point at it.
  void check(const std::vector<RowCase>& cases) {
    for (const RowCase& c : cases) {
      Json record = Json::parse(c.record);
      record["id"] = "x";
      // Several cases share a collection, such as the three patient profiles. Removing the old row
      // makes each case a first insert, so no value of the case before can remain.
      run("DELETE FROM " + table_of(c.key) + " WHERE id = 'x'");
      upsert(c.key, record);
      Json stored = rows("SELECT * FROM " + table_of(c.key) + " WHERE id = 'x'");
      ASSERT_EQ(stored.size(), 1u) << c.key << " " << c.record;
      Json expected = Json::object();
      // Starts from the columns the table really has, all expected to be NULL. A column that gets
      // a value the case does not mention therefore fails, and so does a case that names a column
      // the table lacks.
      for (const auto& [column, value] : stored[0].items()) expected[column] = nullptr;
      expected["id"] = "x";
      expected["tenantId"] = "local-tenant";
      Json given = Json::parse(c.row);
      for (const auto& [column, value] : given.items()) {
        // "N" is reserved as the marker for the pinned time, so a case cannot expect the plain
        // text "N" in a column.
        expected[column] = value == "N" ? Json(kNowText) : value;
      }
      EXPECT_EQ(stored[0], expected) << c.key << " " << c.record;
    }
  }
  Json customers_name_column() {
    return rows("SELECT name FROM pragma_table_info('customers') WHERE name = 'name'");
  }
  // The key must be a known collection, as the lookup's result is dereferenced directly.
  static std::string table_of(std::string_view key) {
    return std::string(find_record_collection(key)->table);
  }
};

// Minimal pharmacy records are accepted: missing texts become empty, counts 0 and states their
// starting word, except that a prescription's status is the number 1.
TEST_F(RecordColumnsDomainTest, PharmacyRecordsTakeTheirFallbacks) {
  seed(2);
  // Medications are stored as the JSON text of whatever was given, so the plain text Aspirin keeps
  // its quotes, while activeMedicationsJson is not read and leaves "[]". For flags, true becomes 1
  // but the text "true" becomes 0. The temperature limits of a cold chain log have no fallback and
  // stay NULL when left out.
  check({
      {"pharmacyPatientProfiles", R"({"activeMedications":["A","B"]})",
       R"({"customerId":"","activeMedications":"[\"A\",\"B\"]","isPregnant":0,
           "createdAt":"N","updatedAt":"N"})"},
      {"pharmacyPatientProfiles", R"({"activeMedications":"Aspirin"})",
       R"({"customerId":"","activeMedications":"\"Aspirin\"","isPregnant":0,
           "createdAt":"N","updatedAt":"N"})"},
      {"pharmacyPatientProfiles", R"({"activeMedicationsJson":"[1]"})",
       R"({"customerId":"","activeMedications":"[]","isPregnant":0,
           "createdAt":"N","updatedAt":"N"})"},
      {"pharmacyControlledApprovals", R"({"productId":"p"})",
       R"({"productId":"p","schedule":"","quantity":1,"approvalReason":"","status":"pending",
           "createdAt":"N","updatedAt":"N"})"},
      {"pharmacyFormularyEntries", R"({"isControlled":"true","isPreferred":true})",
       R"({"genericName":"","isPreferred":1,"isControlled":0,"requiresColdChain":0,
           "status":"active","createdAt":"N","updatedAt":"N"})"},
      {"pharmacyColdChainLogs", R"({"minAllowedCelsius":2,"maxAllowedCelsius":8})",
       R"({"temperatureCelsius":0,"minAllowedCelsius":2,"maxAllowedCelsius":8,
           "status":"in-range","recordedAt":"N","createdAt":"N"})"},
      {"pharmacyColdChainLogs", "{}",
       R"({"temperatureCelsius":0,"status":"in-range","recordedAt":"N","createdAt":"N"})"},
      {"prescriptions", "{}",
       R"({"doctorName":"","issuedAt":"N","status":1,"createdAt":"N","updatedAt":"N"})"},
      {"pharmacyBatchRecalls", "{}",
       R"({"recallNumber":"","reason":"","affectedStockQuantity":0,"affectedCustomerCount":0,
           "status":"open","effectiveAt":"N","createdAt":"N","updatedAt":"N"})"},
      {"pharmacyClaims", "{}",
       R"({"claimNumber":"","grossAmount":0,"coveredAmount":0,"copayAmount":0,
           "status":"draft","createdAt":"N","updatedAt":"N"})"},
      {"pharmacyInsurancePayers", "{}",
       R"({"payerName":"","payerType":"insurance","approvalRequired":0,"copayPercent":0,
           "status":"active","createdAt":"N","updatedAt":"N"})"},
      {"pharmacyRefillReminders", "{}",
       R"({"customerId":"","productId":"","refillNumber":0,"refillLimit":0,
           "quantityAuthorized":0,"quantityFilled":0,"nextRefillAt":"N",
           "reminderStatus":"scheduled","createdAt":"N","updatedAt":"N"})"},
      {"pharmacyDrugInteractionRules", "{}",
       R"({"contraindicationType":"interaction","severity":"warning","warningMessage":"",
           "isActive":1,"createdAt":"N","updatedAt":"N"})"},
      {"pharmacyPatientAllergies", "{}",
       R"({"customerId":"","allergen":"","allergenType":"drug","severity":"unknown",
           "status":"active","recordedAt":"N","createdAt":"N","updatedAt":"N"})"},
  });
}

// Inventory records fall back to the seeded location and to fixed or time-based values, but a
// missing product on a batch is refused.
TEST_F(RecordColumnsDomainTest, InventoryRecordsTakeTheirFallbacks) {
  seed(2);
  // Recall items and stocktake lines need a parent. It is stored as R and S because check()
  // deletes the rows called 'x'.
  upsert("recalls", {{"id", "R"}});
  upsert("stocktakes", {{"id", "S"}});
  // An expiry date is taken from expiryDate first, then expiresAt, then the year 2099 text, and is
  // kept as text or number as given. A stocktake's scope is written out anew: {"b":1,"a":2}
  // becomes {"a":2,"b":1}, and blanks in scopeJson disappear. An explicit null is stored as
  // "null", while a missing scope becomes "{}".
  check({
      {"batches", R"({"productId":"P"})",
       R"({"productId":"P","locationId":"local-store-main","batchNumber":"BATCH",
           "expiryDate":"2099-12-31T00:00:00.000Z","quantity":0,"status":1,
           "createdAt":"N","updatedAt":"N"})"},
      {"batches", R"({"productId":"P","expiresAt":"2027-05-01"})",
       R"({"productId":"P","locationId":"local-store-main","batchNumber":"BATCH",
           "expiryDate":"2027-05-01","quantity":0,"status":1,"createdAt":"N","updatedAt":"N"})"},
      {"batches", R"({"productId":"P","expiresAt":"2027-05-01","expiryDate":1767225600000})",
       R"({"productId":"P","locationId":"local-store-main","batchNumber":"BATCH",
           "expiryDate":1767225600000,"quantity":0,"status":1,"createdAt":"N",
           "updatedAt":"N"})"},
      {"recalls", "{}",
       R"({"recallNumber":"RCL-2026-05-01T10:00:00Z","title":"Recall","status":"open",
           "effectiveAt":"N","createdAt":"N","updatedAt":"N"})"},
      {"recallItems", R"({"recallId":"R"})",
       R"({"recallId":"R","productId":"","affectedQuantity":0,"disposition":"hold",
           "createdAt":"N","updatedAt":"N"})"},
      {"stocktakes", R"({"scope":{"b":1,"a":2}})",
       R"({"locationId":"local-store-main","stocktakeNumber":"STK-2026-05-01T10:00:00Z",
           "status":"draft","scopeJson":"{\"a\":2,\"b\":1}","createdAt":"N",
           "updatedAt":"N"})"},
      {"stocktakes", R"({"scope":null})",
       R"({"locationId":"local-store-main","stocktakeNumber":"STK-2026-05-01T10:00:00Z",
           "status":"draft","scopeJson":"null","createdAt":"N","updatedAt":"N"})"},
      {"stocktakes", R"({"scopeJson":" {\"x\":1} "})",
       R"({"locationId":"local-store-main","stocktakeNumber":"STK-2026-05-01T10:00:00Z",
           "status":"draft","scopeJson":"{\"x\":1}","createdAt":"N","updatedAt":"N"})"},
      {"stocktakes", "{}",
       R"({"locationId":"local-store-main","stocktakeNumber":"STK-2026-05-01T10:00:00Z",
           "status":"draft","scopeJson":"{}","createdAt":"N","updatedAt":"N"})"},
      {"stocktakeLines", R"({"stocktakeId":"S","productId":"P"})",
       R"({"stocktakeId":"S","locationId":"local-store-main","productId":"P",
           "expectedQuantity":0,"countedQuantity":0,"varianceQuantity":0,"unitCost":0,
           "varianceValue":0,"countedAt":"N","createdAt":"N","updatedAt":"N"})"},
      {"wastageLogs", R"({"productId":"P","quantity":2})",
       R"({"locationId":"local-store-main","productId":"P","quantity":2,"unitCost":0,
           "reason":"Wastage","status":"posted","occurredAt":"N","createdAt":"N",
           "updatedAt":"N"})"},
      {"inventoryReservations", R"({"productId":"P"})",
       R"({"locationId":"local-store-main","productId":"P","quantityReserved":0,
           "status":"active","createdAt":"N","updatedAt":"N"})"},
      {"reorderSuggestions", R"({"productId":"P"})",
       R"({"locationId":"local-store-main","productId":"P","currentQuantity":0,
           "reorderPoint":0,"suggestedQuantity":1,"status":"open","generatedAt":"N",
           "createdAt":"N","updatedAt":"N"})"},
      {"supplierCatalogItems", R"({"vendorId":"V","productId":"P"})",
       R"({"vendorId":"V","productId":"P","unitCost":0,"minimumOrderQuantity":1,
           "leadTimeDays":0,"isPreferred":0,"isActive":1,"createdAt":"N","updatedAt":"N"})"},
  });
  // The product has no fallback, so the table's own constraint rejects the record and its message
  // reaches the caller unchanged.
  EXPECT_EQ(refusal("batches", Json::object()),
            "NOT NULL constraint failed: product_batches.product_id");
  // The last batch case left its row 'x', and the refused record had no id; any other row would
  // come from the refused write.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM product_batches WHERE id <> 'x'"),
            Json::parse(R"([{"n":0}])"));
}

// Two kinds of rewrite: a recall written again under its id keeps its items, while a catalog item
// or stocktake line with a new id takes the place of the row for the same pair.
TEST_F(RecordColumnsDomainTest, RecallItemsOutliveRewritesAndPairedRowsReplaceEachOther) {
  seed(1);
  upsert("recalls", {{"id", "R"}});
  upsert("recallItems", {{"id", "I"}, {"recallId", "R"}});
  upsert("recalls", {{"id", "R"}, {"title", "Again"}});
  EXPECT_EQ(rows("SELECT id, recall_id FROM recall_items"),
            Json::parse(R"([{"id":"I","recallId":"R"}])"));

  upsert("supplierCatalogItems", {{"id", "s1"}, {"vendorId", "V"}, {"productId", "P"}});
  // Vendor V and product P are already paired in s1, so s2 replaces that row and only one remains.
  upsert("supplierCatalogItems", {{"id", "s2"}, {"vendorId", "V"}, {"productId", "P"}});
  EXPECT_EQ(rows("SELECT id FROM supplier_catalog_items"), Json::parse(R"([{"id":"s2"}])"));

  upsert("stocktakes", {{"id", "S"}});
  upsert("stocktakeLines", {{"id", "l1"}, {"stocktakeId", "S"}, {"productId", "P"}});
  // The same holds for a product within a stocktake: l2 replaces l1 and brings its own count of 4.
  upsert("stocktakeLines",
         {{"id", "l2"}, {"stocktakeId", "S"}, {"productId", "P"}, {"countedQuantity", 4}});
  EXPECT_EQ(rows("SELECT id, counted_quantity FROM stocktake_lines"),
            Json::parse(R"([{"id":"l2","countedQuantity":4}])"));
}

// Covers the customer-side collections. Those that belong to a customer name the seeded C, and the
// others are written from an empty or nearly empty record.
TEST_F(RecordColumnsDomainTest, CustomerSideRecordsTakeTheirFallbacks) {
  seed(1);
  // The order matters at the end: the delivery attempt names notification 'x', the row left by the
  // outboundNotifications case. Objects such as payload are stored as JSON text in the matching
  // Json column, and a missing one becomes "{}", or "[]" for template variables. The amount 15.5
  // is stored without rounding.
  check({
      {"customerConsents", R"({"customerId":"C"})",
       R"({"customerId":"C","channel":"in-app","purpose":"marketing","status":"unknown",
           "capturedAt":"N","createdAt":"N","updatedAt":"N"})"},
      {"customerNotes", R"({"customerId":"C"})",
       R"({"customerId":"C","noteType":"general","note":"","isPinned":0,"createdAt":"N"})"},
      {"customerHistoryEvents", R"({"customerId":"C","payload":{"k":1}})",
       R"({"customerId":"C","eventType":"activity","title":"Customer activity",
           "payloadJson":"{\"k\":1}","occurredAt":"N","createdAt":"N"})"},
      {"outboundNotifications", "{}",
       R"({"channel":"in-app","body":"","status":"queued","priority":5,"metadataJson":"{}",
           "createdAt":"N","updatedAt":"N"})"},
      {"notificationTemplates", "{}",
       R"({"name":"Template","channel":"in-app","body":"","variablesJson":"[]","isActive":1,
           "createdAt":"N","updatedAt":"N"})"},
      {"storeCreditLedger", R"({"customerId":"C","amountCents":15.5})",
       R"({"customerId":"C","direction":"credit","amountCents":15.5,"balanceAfterCents":0,
           "createdAt":"N"})"},
      {"campaignRules", "{}",
       R"({"name":"Campaign","status":"draft","audienceJson":"{}","rewardJson":"{}",
           "channel":"in-app","createdAt":"N","updatedAt":"N"})"},
      {"loyaltyRules", R"({"appliesTo":{}})",
       R"({"name":"Loyalty rule","earnRate":1,"redeemRate":1,"minimumSpend":0,
           "appliesToJson":"{}","isActive":1,"createdAt":"N","updatedAt":"N"})"},
      {"loyaltyTiers", "{}",
       R"({"name":"Tier","minimumPoints":0,"pointsMultiplier":1,"benefitsJson":"{}",
           "isActive":1,"createdAt":"N","updatedAt":"N"})"},
      {"customerTags", R"({"customerId":"C","tag":"vip"})",
       R"({"customerId":"C","tag":"vip","createdAt":"N"})"},
      {"notificationDeliveryAttempts", R"({"notificationId":"x"})",
       R"({"notificationId":"x","provider":"in-app","status":"queued","attemptedAt":"N",
           "createdAt":"N"})"},
  });
}

// Builds a chain in which attempt A points at notification N, which points at template T and
// campaign K, then writes T, K and N again under the same ids.
TEST_F(RecordColumnsDomainTest, RewritingTemplatesCampaignsAndNotificationsKeepsWhatPointsAtThem) {
  seed(1);
  upsert("notificationTemplates", {{"id", "T"}});
  upsert("campaignRules", {{"id", "K"}});
  // T and K are stored first because this row names both.
  upsert("outboundNotifications", {{"id", "N"}, {"templateId", "T"}, {"campaignId", "K"}});
  upsert("notificationDeliveryAttempts", {{"id", "A"}, {"notificationId", "N"}});
  upsert("notificationTemplates", {{"id", "T"}, {"name", "Renamed"}});
  upsert("campaignRules", {{"id", "K"}, {"name", "Renamed"}});
  upsert("outboundNotifications", {{"id", "N"}, {"templateId", "T"}, {"campaignId", "K"}});
  EXPECT_EQ(rows("SELECT template_id, campaign_id FROM outbound_notifications"),
            Json::parse(R"([{"templateId":"T","campaignId":"K"}])"));
  // The attempt was written once, before N was rewritten, so it shows that the rewrite left the
  // rows pointing at N alone.
  EXPECT_EQ(rows("SELECT notification_id FROM notification_delivery_attempts"),
            Json::parse(R"([{"notificationId":"N"}])"));
}

// A customer-side write first brings the store's customer tables up to date, so it works on a
// store that lacks a column or a whole table.
TEST_F(RecordColumnsDomainTest, TheCustomersStepRepairsTheStoreBeforeTheWrite) {
  seed(1);
  // Shows that the column is missing beforehand; otherwise the check after the write would prove
  // nothing.
  EXPECT_EQ(customers_name_column(), Json::array());
  // The note does not use the customer's name, yet writing it adds the column, since the step
  // belongs to the collection and not to the values given.
  upsert("customerNotes", {{"id", "n1"}, {"customerId", "C"}, {"note", "Prefers cash"}});
  EXPECT_EQ(customers_name_column(), Json::parse(R"([{"name":"name"}])"));
  EXPECT_EQ(rows("SELECT id, note FROM customer_notes"),
            Json::parse(R"([{"id":"n1","note":"Prefers cash"}])"));

  // Here the target table itself is gone. The step has to create it before the insert, or the
  // write would fail.
  run("DROP TABLE customer_tags");
  upsert("customerTags", {{"id", "t1"}, {"customerId", "C"}, {"tag", "vip"}});
  EXPECT_EQ(rows("SELECT id, customer_id, tag FROM customer_tags"),
            Json::parse(R"([{"id":"t1","customerId":"C","tag":"vip"}])"));
}

// A loyalty tier names no customer, but its write still fails when customers is missing, because
// the preparatory step runs first.
TEST_F(RecordColumnsDomainTest, TheCustomersStepFailsTheWriteWithTheStoreText) {
  seed(1);
  run("ALTER TABLE customers RENAME TO customers_gone");
  std::string failed = refusal("loyaltyTiers", Json::object());
  EXPECT_EQ(failed, "no such table: customers");
  // The failed step stops the write itself, so no tier is stored.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM loyalty_tiers"), Json::parse(R"([{"n":0}])"));
}

// An empty adjustment is stored as a manual credit of 0 without a customer or document.
TEST_F(RecordColumnsDomainTest, BalanceAdjustmentsGoToTheirOwnWriter) {
  seed(6);
  // Taken before the write and compared in full afterwards. As the query selects every column,
  // both a changed balance and an added column would show.
  Json customers = rows("SELECT * FROM customers");
  upsert("customerBalanceAdjustments", Json::object());
  // The id is not selected, because the record gives none and its value cannot be known here.
  EXPECT_EQ(rows("SELECT tenant_id, customer_id, document_id, adjustment_type, amount, reason, "
                 "created_at, created_by FROM customer_balance_adjustments"),
            Json::parse(std::string(R"([{"tenantId":"local-tenant","customerId":null,
                "documentId":null,"adjustmentType":"manual_credit","amount":0,"reason":null,
                "createdAt":")") + kNowText + R"(","createdBy":null}])"));
  EXPECT_EQ(rows("SELECT * FROM customers"), customers);
}

// This table is not created on demand, unlike the dropped customer_tags above: the write is
// refused with the store's own message.
TEST_F(RecordColumnsDomainTest, ARetailStoreKeepsNoBalanceAdjustments) {
  seed(1);
  EXPECT_EQ(refusal("customerBalanceAdjustments", Json::object()),
            "no such table: customer_balance_adjustments");
}

}  // namespace
}  // namespace pos
