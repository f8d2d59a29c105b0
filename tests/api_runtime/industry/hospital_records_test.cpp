// The hospital collections written through the record engine and the hospital dashboard, on a
// hospital store seeded with tenants 'local-tenant' and 'other', location 'local-store-main',
// patient P, encounter E, admission A and clinical order O: each minimal record's whole row, the
// refusals, the catalogue's second code, and the dashboard over every tenant's rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_runtime/industry/hospital_dashboard.h"
#include "core/api_runtime/industry/record_upsert.h"
#include "core/local_db/store_refusal.h"
#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos {
namespace {

using testing_support::kPinnedTime;

// The record leaves out its id, because the test sets it to 'x' before writing.
struct RowCase {
  const char* key;
  const char* record;
  // The whole stored row of id 'x': id, tenant and location are filled in, every column left
  // out must be NULL, and "N" stands for the current time.
  const char* row;
};

// Each test gets its own store with the parent rows in place, so records can point at P, E, A and
// O and pass the foreign keys. The second location 'l2' lets a test send a location other than the
// one filled in by default.
class HospitalRecordsTest : public testing_support::IndustryStoreTest {
 protected:
  void SetUp() override {
    IndustryStoreTest::SetUp();
    make_store(7);
    // The order matters: each statement names rows that an earlier one inserted, from tenant to
    // store, location, patient, encounter, admission and order. Foreign keys are enforced in this
    // store, so a child placed before its parent would be refused.
    for (const char* seed : {
             "INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES "
             "('local-tenant', 'T', 'hospital', 1, 1), ('other', 'U', 'hospital', 1, 1)",
             "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) "
             "VALUES ('s1', 'local-tenant', 'S', 1, 1)",
             "INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
             "VALUES ('local-store-main', 'local-tenant', 's1', 'L', 1, 1), "
             "('l2', 'local-tenant', 's1', 'L2', 1, 1)",
             "INSERT INTO patients (id, tenant_id, medical_record_number, full_name, created_at) "
             "VALUES ('P', 'local-tenant', 'MRN-1', 'Ayesha', 1)",
             "INSERT INTO patient_encounters (id, tenant_id, patient_id, location_id, "
             "encounter_type, encountered_at, created_at) VALUES ('E', 'local-tenant', 'P', "
             "'local-store-main', 'OPD', 1, 1)",
             "INSERT INTO patient_admissions (id, tenant_id, patient_id, encounter_id, "
             "admitted_at, created_at) VALUES ('A', 'local-tenant', 'P', 'E', 1, 1)",
             "INSERT INTO clinical_orders (id, tenant_id, encounter_id, order_type, order_text, "
             "ordered_at, created_at) VALUES ('O', 'local-tenant', 'E', 'lab', 'CBC', 1, 1)",
         }) {
      run(seed);
    }
  }
  // The assertion returns only from this helper. After a failed write the test is marked as failed
  // but its body carries on, so later checks may fail as a consequence.
  void upsert(std::string_view key, const Json& record) {
    Status written = upsert_industry_record(state_, key, record);
    ASSERT_TRUE(written.ok()) << key << ": " << written.error().message;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the write
  // went through after all, the caller gets an empty Error, and its comparison of the message
  // fails instead of an error being read from a successful result.
  Error refusal(std::string_view key, const Json& record) {
    Status written = upsert_industry_record(state_, key, record);
    EXPECT_FALSE(written.ok()) << key << " " << record.dump();
    return written.ok() ? Error{} : written.error();
  }
  // The looked-up collection is used without a check, so the key has to be one the record engine
  // knows. The name is copied into a string so that it can be joined into SQL.
  static std::string table_of(std::string_view key) {
    return std::string(find_record_collection(key)->table);
  }
  // Calls the handler directly with an empty request, so no routing takes part. Parsing runs with
  // exceptions off: a malformed body gives a discarded value here instead of throwing.
  Json dashboard() {
    ApiResponse answer = hospital_dashboard(state_, ApiRequest{}, RouteArgs{});
    EXPECT_EQ(answer.status, 200u);
    return Json::parse(answer.body, nullptr, false);
  }
};

// Besides the fallbacks, two conversions are checked: the category " lab " is stored trimmed as
// "lab", and the token number 7 is stored as the text "7".
TEST_F(HospitalRecordsTest, MinimalRecordsTakeTheTablesFallbacks) {
  const std::vector<RowCase> cases = {
      {"hospitalServiceCatalogItems",
       R"({"serviceCategory":" lab ","serviceCode":"CBC","serviceName":"Blood count"})",
       R"({"serviceCategory":"lab","serviceCode":"CBC","serviceName":"Blood count",
           "defaultPrice":0,"isActive":1,"createdAt":"N","updatedAt":"N"})"},
      {"hospitalBillableServices", R"({"serviceCategory":"lab","serviceName":"CBC"})",
       R"({"serviceCategory":"lab","serviceName":"CBC","quantity":1,"unitPrice":0,
           "totalAmount":0,"status":"posted","createdAt":"N","updatedAt":"N"})"},
      {"hospitalPayerClaims", R"({"payerName":"Jubilee"})",
       R"({"payerName":"Jubilee","payerType":"insurance","claimAmount":0,"approvedAmount":0,
           "copayAmount":0,"depositAmount":0,"advancePaymentAmount":0,"refundAmount":0,
           "patientResponsibilityAmount":0,"insurerResponsibilityAmount":0,
           "status":"pending","createdAt":"N","updatedAt":"N"})"},
      {"hospitalDischargeBills", "{}",
       R"({"billTotal":0,"paidAmount":0,"refundAmount":0,"billReady":0,"wardReleaseReady":0,
           "status":"pending","createdAt":"N","updatedAt":"N"})"},
      {"hospitalClinicalTasks", R"({"taskType":"vitals","taskText":"BP"})",
       R"({"taskType":"vitals","taskText":"BP","status":"open","createdAt":"N",
           "updatedAt":"N"})"},
      {"hospitalQueueTokens", R"({"tokenNumber":7})",
       R"({"queueName":"OPD","tokenNumber":"7","triageLevel":"routine","status":"waiting",
           "createdAt":"N","updatedAt":"N"})"},
      {"hospitalPrivacyAudits", R"({"privacyScope":"record","auditReason":"chart review"})",
       R"({"privacyScope":"record","auditReason":"chart review","accessReviewed":0,
           "createdAt":"N","updatedAt":"N"})"},
  };
  for (const RowCase& c : cases) {
    Json record = Json::parse(c.record);
    // A fixed id lets the query below find the row. The cases do not clash, since each one writes
    // to a different table.
    record["id"] = "x";
    upsert(c.key, record);
    Json stored = rows("SELECT * FROM " + table_of(c.key) + " WHERE id = 'x'");
    ASSERT_EQ(stored.size(), 1u) << c.key;
    Json expected = Json::object();
    // Starting with null for every column the row has means that a column with an unexpected value
    // fails the test, even if the case does not mention it. The known values are laid over this
    // afterwards, so this loop must come first.
    for (const auto& [column, value] : stored[0].items()) expected[column] = nullptr;
    expected["id"] = "x";
    // The record sends neither tenant nor location; both are filled in on writing.
    expected["tenantId"] = "local-tenant";
    expected["locationId"] = "local-store-main";
    // Kept in a variable because items() refers to the object it walks. A temporary parsed inside
    // the loop header could be gone before the first pass.
    const Json given = Json::parse(c.row);
    for (const auto& [column, value] : given.items()) {
      // The current time is pinned for these tests, so the timestamps can be compared exactly.
      expected[column] = value == "N" ? Json(kPinnedTime) : value;
    }
    // Numbers compare by value, so an amount stored as 0.0 matches the 0 written in the case.
    EXPECT_EQ(stored[0], expected) << c.key;
  }
}

TEST_F(HospitalRecordsTest, ReferencesFlagsAndTimesAreStoredAsSent) {
  // Each optional value here replaces a fallback: isActive 0 instead of 1, location 'l2' instead
  // of 'local-store-main', and the text "450", which is stored as the number 450. The item comes
  // first because the service below names it by id.
  upsert("hospitalServiceCatalogItems",
         {{"id", "C"}, {"serviceCategory", "lab"}, {"serviceCode", "CBC"}, {"serviceName", "B"},
          {"isActive", 0}, {"defaultPrice", "450"}, {"locationId", "l2"}});
  // No user called "someone" is seeded above, yet the write is expected to succeed and keep the
  // value as sent. The total arrives as text and is stored as 900.
  upsert("hospitalBillableServices",
         {{"id", "B"}, {"serviceCategory", "lab"}, {"serviceName", "CBC"}, {"patientId", "P"},
          {"encounterId", "E"}, {"admissionId", "A"}, {"serviceCatalogItemId", "C"},
          {"quantity", 2}, {"unitPrice", 450}, {"totalAmount", "900"},
          {"createdByUserId", "someone"}});
  // The due time is too large for 32 bits, so it also shows that the value is carried through at
  // full width.
  upsert("hospitalClinicalTasks", {{"id", "T"}, {"taskType", "vitals"}, {"taskText", "BP"},
                                   {"clinicalOrderId", "O"}, {"dueAt", 1700000000000}});
  upsert("hospitalDischargeBills", {{"id", "D"}, {"billReady", true}, {"status", "cleared"}});
  // The four tables are joined without a condition, which gives one row only because each of them
  // holds exactly one. Another record in any of them would multiply the result. Column names come
  // back in camel case, so bill_status is read as billStatus.
  EXPECT_EQ(rows("SELECT c.is_active, c.default_price, c.location_id, b.patient_id, "
                 "b.admission_id, b.quantity, b.total_amount, b.created_by_user_id, t.due_at, "
                 "t.clinical_order_id, d.bill_ready, d.status AS bill_status FROM "
                 "hospital_service_catalog_items c, hospital_billable_services b, "
                 "hospital_clinical_tasks t, hospital_discharge_bills d"),
            Json::parse(R"([{"isActive":0,"defaultPrice":450,"locationId":"l2","patientId":"P",
                "admissionId":"A","quantity":2,"totalAmount":900,"createdByUserId":"someone",
                "dueAt":1700000000000,"clinicalOrderId":"O","billReady":1,
                "billStatus":"cleared"}])"));

  // Rewriting the catalogue item keeps the service billed from it.
  upsert("hospitalServiceCatalogItems", {{"id", "C"}, {"serviceCategory", "lab"},
                                         {"serviceCode", "CBC"}, {"serviceName", "Count"}});
  // A rewrite that deleted row C and inserted it again could break or clear this reference,
  // depending on the foreign key. The service must still name C.
  EXPECT_EQ(rows("SELECT service_catalog_item_id FROM hospital_billable_services"),
            Json::parse(R"([{"serviceCatalogItemId":"C"}])"));
}

// A token number of blanks is refused with the same message as a missing one, so blank text counts
// as no value. Unknown patients and locations fail on the foreign key. The "inf" amount is refused
// in the engine's own words rather than SQLite's, and like the others it maps to 400.
TEST_F(HospitalRecordsTest, RefusedRecordsLeaveNoRow) {
  struct Refused {
    const char* key;
    Json record;
    std::string message;
    uint16_t status;
  };
  const Refused cases[] = {
      {"hospitalQueueTokens", Json::object(),
       "NOT NULL constraint failed: hospital_queue_tokens.token_number", 400},
      {"hospitalQueueTokens", {{"tokenNumber", "  "}},
       "NOT NULL constraint failed: hospital_queue_tokens.token_number", 400},
      {"hospitalPayerClaims", Json::object(),
       "NOT NULL constraint failed: hospital_payer_claims.payer_name", 400},
      {"hospitalPrivacyAudits", {{"privacyScope", "record"}},
       "NOT NULL constraint failed: hospital_privacy_audit_events.audit_reason", 400},
      {"hospitalBillableServices",
       {{"serviceCategory", "lab"}, {"serviceName", "CBC"}, {"patientId", "nope"}},
       "FOREIGN KEY constraint failed", 400},
      {"hospitalDischargeBills", {{"locationId", "nowhere"}}, "FOREIGN KEY constraint failed",
       400},
      {"hospitalPayerClaims", {{"payerName", "J"}, {"claimAmount", "inf"}},
       "The claimAmount must be a number.", 400},
  };
  for (const Refused& c : cases) {
    Error error = refusal(c.key, c.record);
    EXPECT_EQ(error.message, c.message) << c.key << " " << c.record.dump();
    EXPECT_EQ(store_refusal_status(error), c.status) << c.key;
    // Nothing in this test is written successfully, so the whole table must be empty, also for
    // collections that appear in more than one case.
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM " + table_of(c.key))[0]["n"], 0) << c.key;
  }
}

TEST_F(HospitalRecordsTest, ASecondCodeAtALocationIsRefusedAndTheFirstItemStays) {
  // The item has no id, so writing it again is a new record and not a rewrite of the first. That
  // is what brings the unique key on tenant, location and code into play.
  const Json item = {{"serviceCategory", "lab"}, {"serviceCode", "CBC"},
                     {"serviceName", "Blood count"}, {"defaultPrice", 450}};
  upsert("hospitalServiceCatalogItems", item);
  Json other = item;
  other["serviceName"] = "Other";
  Error error = refusal("hospitalServiceCatalogItems", other);
  EXPECT_EQ(error.message,
            "UNIQUE constraint failed: hospital_service_catalog_items.tenant_id, "
            "hospital_service_catalog_items.location_id, "
            "hospital_service_catalog_items.service_code");
  // A duplicate is a conflict and maps to 409, unlike the missing values and unknown references
  // above, which map to 400.
  EXPECT_EQ(store_refusal_status(error), 409u);
  // The same code is allowed at another location, because the location is part of the unique key.
  other["locationId"] = "l2";
  upsert("hospitalServiceCatalogItems", other);
  // Row order is insertion order here. The first row still reads "Blood count", so the refused
  // write did not overwrite it.
  EXPECT_EQ(rows("SELECT location_id, service_name, default_price FROM "
                 "hospital_service_catalog_items ORDER BY rowid"),
            Json::parse(R"([{"locationId":"local-store-main","serviceName":"Blood count",
                "defaultPrice":450},{"locationId":"l2","serviceName":"Other",
                "defaultPrice":450}])"));
}

// The dashboard runs for 'local-tenant' while the ward, the beds and one token belong to 'other'.
// The figures come out right only if rows are read without a tenant filter.
TEST_F(HospitalRecordsTest, TheDashboardCountsEveryTenantsRows) {
  run("INSERT INTO hospital_wards (id, tenant_id, location_id, name, type, created_at) "
      "VALUES ('W', 'other', 'local-store-main', 'Ward', 'general', 1)");
  run("INSERT INTO hospital_beds (id, tenant_id, ward_id, bed_number, status, created_at) "
      "VALUES ('B1', 'other', 'W', '1', 'occupied', 1), ('B2', 'other', 'W', '2', "
      "'available', 1)");
  // The status is left out, so the table's own default has to make this token count as queued.
  // With the called token A2 of the local tenant that gives 2.
  run("INSERT INTO hospital_queue_tokens (id, tenant_id, location_id, token_number, created_at) "
      "VALUES ('Q', 'other', 'local-store-main', 'A1', 1)");
  upsert("hospitalQueueTokens", {{"tokenNumber", "A2"}, {"status", "called"}});
  // The only audit is already reviewed, so the pending count must be 0.
  upsert("hospitalPrivacyAudits",
         {{"privacyScope", "record"}, {"auditReason", "r"}, {"accessReviewed", true}});
  Json figures = dashboard();
  EXPECT_EQ(figures["waitingQueueTokens"], 2) << figures.dump();
  EXPECT_EQ(figures["privacyReviewsPending"], 0);
  EXPECT_EQ(figures["wardOccupancy"],
            Json::parse(R"({"occupancyPercent":50.0,"occupiedBeds":1.0,"totalBeds":2.0})"));
}

}  // namespace
}  // namespace pos
