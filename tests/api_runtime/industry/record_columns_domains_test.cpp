// The pharmacy, inventory and customer-side column tables on the stores of
// their industries, seeded with tenant 'local-tenant', location
// 'local-store-main', product P, vendor V and customer C: each minimal record's
// row, the customers' preparatory step, and rewrites that keep what points at a
// record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_runtime/industry/record_upsert.h"
#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos {
namespace {

using testing_support::kPinnedTime;

struct RowCase {
  const char* key;
  const char* record;
  const char* select;  // the columns compared, from the row of id 'x'
  const char* row;     // kPinnedTime stands for "N"
};

class RecordColumnsDomainTest : public testing_support::IndustryStoreTest {
 protected:
  void seed(int64_t industry) {
    make_store(industry);
    for (const char* seed : {
             "INSERT INTO tenants (id, name, industry, created_at, updated_at) "
             "VALUES "
             "('local-tenant', 'T', 'x', 1, 1)",
             "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) "
             "VALUES "
             "('s1', 'local-tenant', 'S', 1, 1)",
             "INSERT INTO locations (id, tenant_id, store_id, name, "
             "created_at, updated_at) "
             "VALUES ('local-store-main', 'local-tenant', 's1', 'L', 1, 1)",
             "INSERT INTO products (id, tenant_id, location_id, name, price, "
             "created_at, "
             "updated_at) VALUES ('P', 'local-tenant', 'local-store-main', "
             "'P', 1, 0, 0)",
             "INSERT INTO vendors (id, tenant_id, name, created_at) VALUES "
             "('V', 'local-tenant', 'V', 1)",
             "INSERT INTO customers (id, tenant_id, created_at) VALUES ('C', "
             "'local-tenant', 1)",
         }) {
      run(seed);
    }
  }
  void upsert(std::string_view key, const Json& record) {
    Status written = upsert_industry_record(state_, key, record);
    ASSERT_TRUE(written.ok()) << key << ": " << written.error().message;
  }
  std::string refusal(std::string_view key, const Json& record) {
    Status written = upsert_industry_record(state_, key, record);
    EXPECT_FALSE(written.ok()) << key << " " << record.dump();
    return written.ok() ? std::string() : written.error().message;
  }
  void check(const std::vector<RowCase>& cases) {
    for (const RowCase& c : cases) {
      Json record = Json::parse(c.record);
      record["id"] = "x";
      run("DELETE FROM " + table_of(c.key) + " WHERE id = 'x'");
      upsert(c.key, record);
      std::string expected = c.row;
      for (size_t at = expected.find("\"N\""); at != std::string::npos;
           at = expected.find("\"N\"")) {
        expected.replace(at, 3, std::string("\"") + kPinnedTime + "\"");
      }
      EXPECT_EQ(
          rows(std::string("SELECT ") + c.select + " FROM " + table_of(c.key) + " WHERE id = 'x'"),
          Json::array({Json::parse(expected)}))
          << c.key << " " << c.record;
    }
  }
  static std::string table_of(std::string_view key) {
    return std::string(find_record_collection(key)->table);
  }
};

TEST_F(RecordColumnsDomainTest, PharmacyRecordsTakeTheirFallbacks) {
  seed(2);
  check({
      {"pharmacyPatientProfiles", R"({"activeMedications":["A","B"]})",
       "active_medications, customer_id, is_pregnant",
       R"({"activeMedications":"[\"A\",\"B\"]","customerId":"","isPregnant":0})"},
      {"pharmacyPatientProfiles", R"({"activeMedications":"Aspirin"})", "active_medications",
       R"({"activeMedications":"\"Aspirin\""})"},
      {"pharmacyPatientProfiles", R"({"activeMedicationsJson":"[1]"})", "active_medications",
       R"({"activeMedications":"[]"})"},
      {"pharmacyControlledApprovals", R"({"productId":"p"})",
       "quantity, schedule, approval_reason, status, approving_user_id",
       R"({"quantity":1,"schedule":"","approvalReason":"","status":"pending",
           "approvingUserId":null})"},
      {"pharmacyFormularyEntries", R"({"isControlled":"true","isPreferred":true})",
       "is_controlled, is_preferred, status, generic_name",
       R"({"isControlled":0,"isPreferred":1,"status":"active","genericName":""})"},
      {"pharmacyColdChainLogs", R"({"minAllowedCelsius":2,"maxAllowedCelsius":8})",
       "min_allowed_celsius, max_allowed_celsius, location_id",
       R"({"minAllowedCelsius":2,"maxAllowedCelsius":8,"locationId":null})"},
      {"pharmacyColdChainLogs", "{}",
       "min_allowed_celsius, max_allowed_celsius, temperature_celsius, status, "
       "recorded_at",
       R"({"minAllowedCelsius":null,"maxAllowedCelsius":null,"temperatureCelsius":0,
           "status":"in-range","recordedAt":"N"})"},
      {"prescriptions", "{}", "doctor_name, issued_at, status",
       R"({"doctorName":"","issuedAt":"N","status":1})"},
      {"pharmacyBatchRecalls", "{}", "recall_number, reason, status, effective_at",
       R"({"recallNumber":"","reason":"","status":"open","effectiveAt":"N"})"},
      {"pharmacyClaims", "{}", "claim_number, gross_amount, status",
       R"({"claimNumber":"","grossAmount":0,"status":"draft"})"},
      {"pharmacyInsurancePayers", "{}", "payer_name, payer_type, approval_required, status",
       R"({"payerName":"","payerType":"insurance","approvalRequired":0,"status":"active"})"},
      {"pharmacyRefillReminders", "{}", "reminder_status, next_refill_at, product_id",
       R"({"reminderStatus":"scheduled","nextRefillAt":"N","productId":""})"},
      {"pharmacyDrugInteractionRules", "{}", "contraindication_type, severity, is_active",
       R"({"contraindicationType":"interaction","severity":"warning","isActive":1})"},
      {"pharmacyPatientAllergies", "{}", "allergen_type, severity, status",
       R"({"allergenType":"drug","severity":"unknown","status":"active"})"},
  });
}

TEST_F(RecordColumnsDomainTest, InventoryRecordsTakeTheirFallbacks) {
  seed(2);
  check({
      {"batches", R"({"productId":"P"})",
       "batch_number, location_id, expiry_date, quantity, status",
       R"({"batchNumber":"BATCH","locationId":"local-store-main",
           "expiryDate":"2099-12-31T00:00:00.000Z","quantity":0,"status":1})"},
      {"batches", R"({"productId":"P","expiresAt":"2027-05-01"})", "expiry_date",
       R"({"expiryDate":"2027-05-01"})"},
      {"batches", R"({"productId":"P","expiresAt":"2027-05-01","expiryDate":1767225600000})",
       "expiry_date", R"({"expiryDate":1767225600000})"},
      {"recalls", "{}", "recall_number, title, status, effective_at",
       R"({"recallNumber":"RCL-2023-11-14T22:13:20Z","title":"Recall","status":"open",
           "effectiveAt":"N"})"},
      {"stocktakes", R"({"scope":{"b":1,"a":2}})", "scope_json, stocktake_number, status",
       R"({"scopeJson":"{\"a\":2,\"b\":1}","stocktakeNumber":"STK-2023-11-14T22:13:20Z",
           "status":"draft"})"},
      {"stocktakes", R"({"scope":null})", "scope_json", R"({"scopeJson":"null"})"},
      {"stocktakes", R"({"scopeJson":" {\"x\":1} "})", "scope_json",
       R"({"scopeJson":"{\"x\":1}"})"},
      {"stocktakes", "{}", "scope_json", R"({"scopeJson":"{}"})"},
      {"wastageLogs", R"({"productId":"P","quantity":2})",
       "reason, status, occurred_at, quantity, location_id",
       R"({"reason":"Wastage","status":"posted","occurredAt":"N","quantity":2,
           "locationId":"local-store-main"})"},
      {"reorderSuggestions", R"({"productId":"P"})", "suggested_quantity, status, generated_at",
       R"({"suggestedQuantity":1,"status":"open","generatedAt":"N"})"},
      {"supplierCatalogItems", R"({"vendorId":"V","productId":"P"})",
       "minimum_order_quantity, is_active, is_preferred",
       R"({"minimumOrderQuantity":1,"isActive":1,"isPreferred":0})"},
      {"inventoryReservations", R"({"productId":"P"})", "status, quantity_reserved, location_id",
       R"({"status":"active","quantityReserved":0,"locationId":"local-store-main"})"},
  });
  EXPECT_EQ(refusal("batches", Json::object()),
            "NOT NULL constraint failed: product_batches.product_id");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM product_batches WHERE id <> 'x'"),
            Json::parse(R"([{"n":0}])"));
}

TEST_F(RecordColumnsDomainTest, RecallItemsAndStocktakeLinesFollowTheirParents) {
  seed(1);
  upsert("recalls", {{"id", "R"}});
  check({
      {"recallItems", R"({"recallId":"R"})", "disposition, product_id, affected_quantity",
       R"({"disposition":"hold","productId":"","affectedQuantity":0})"},
  });
  upsert("recalls", {{"id", "R"}, {"title", "Again"}});
  EXPECT_EQ(rows("SELECT recall_id FROM recall_items"), Json::parse(R"([{"recallId":"R"}])"));

  upsert("supplierCatalogItems", {{"id", "s1"}, {"vendorId", "V"}, {"productId", "P"}});
  upsert("supplierCatalogItems", {{"id", "s2"}, {"vendorId", "V"}, {"productId", "P"}});
  EXPECT_EQ(rows("SELECT id FROM supplier_catalog_items"), Json::parse(R"([{"id":"s2"}])"));
}

TEST_F(RecordColumnsDomainTest, CustomerSideRecordsTakeTheirFallbacks) {
  seed(1);
  check({
      {"customerConsents", R"({"customerId":"C"})", "channel, purpose, status, captured_at",
       R"({"channel":"in-app","purpose":"marketing","status":"unknown","capturedAt":"N"})"},
      {"customerNotes", R"({"customerId":"C"})", "note, note_type, is_pinned",
       R"({"note":"","noteType":"general","isPinned":0})"},
      {"customerHistoryEvents", R"({"customerId":"C","payload":{"k":1}})", "payload_json, title",
       R"({"payloadJson":"{\"k\":1}","title":"Customer activity"})"},
      {"outboundNotifications", "{}", "channel, body, status, priority, metadata_json",
       R"({"channel":"in-app","body":"","status":"queued","priority":5,
           "metadataJson":"{}"})"},
      {"notificationTemplates", "{}", "name, variables_json, is_active",
       R"({"name":"Template","variablesJson":"[]","isActive":1})"},
      {"storeCreditLedger", R"({"customerId":"C","amountCents":15.5})", "amount_cents, direction",
       R"({"amountCents":15.5,"direction":"credit"})"},
      {"campaignRules", "{}", "audience_json, reward_json, status, channel",
       R"({"audienceJson":"{}","rewardJson":"{}","status":"draft","channel":"in-app"})"},
      {"loyaltyRules", R"({"appliesTo":{}})", "name, earn_rate, redeem_rate, applies_to_json",
       R"({"name":"Loyalty rule","earnRate":1,"redeemRate":1,"appliesToJson":"{}"})"},
      {"loyaltyTiers", "{}", "name, points_multiplier, benefits_json",
       R"({"name":"Tier","pointsMultiplier":1,"benefitsJson":"{}"})"},
      {"customerTags", R"({"customerId":"C","tag":"vip"})", "tag", R"({"tag":"vip"})"},
      {"notificationDeliveryAttempts", R"({"notificationId":"x"})", "provider, status",
       R"({"provider":"in-app","status":"queued"})"},
  });
}

TEST_F(RecordColumnsDomainTest, RewritingTemplatesCampaignsAndNotificationsKeepsWhatPointsAtThem) {
  seed(1);
  upsert("notificationTemplates", {{"id", "T"}});
  upsert("campaignRules", {{"id", "K"}});
  upsert("outboundNotifications", {{"id", "N"}, {"templateId", "T"}, {"campaignId", "K"}});
  upsert("notificationDeliveryAttempts", {{"id", "A"}, {"notificationId", "N"}});
  upsert("notificationTemplates", {{"id", "T"}, {"name", "Renamed"}});
  upsert("campaignRules", {{"id", "K"}, {"name", "Renamed"}});
  upsert("outboundNotifications", {{"id", "N"}, {"templateId", "T"}, {"campaignId", "K"}});
  EXPECT_EQ(rows("SELECT template_id, campaign_id FROM outbound_notifications"),
            Json::parse(R"([{"templateId":"T","campaignId":"K"}])"));
  EXPECT_EQ(rows("SELECT notification_id FROM notification_delivery_attempts"),
            Json::parse(R"([{"notificationId":"N"}])"));
}

TEST_F(RecordColumnsDomainTest, TheCustomersStepFailsTheWriteWithTheStoreText) {
  seed(1);
  run("ALTER TABLE customers RENAME TO customers_gone");
  std::string failed = refusal("loyaltyTiers", Json::object());
  EXPECT_EQ(failed, "no such table: customers");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM loyalty_tiers"), Json::parse(R"([{"n":0}])"));
}

}  // namespace
}  // namespace pos
