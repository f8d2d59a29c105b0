// The hospital's engine-written collections and its dashboard in the till executable: records
// created and listed, the store's refusals answered 400 or 409, and the dashboard's figures on a
// hospital till and on a till without the hospital's tables.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::OnboardedTill;
using testing_support::TestResponse;

// Writes straight into the till's store, past its routes. The tenant is bound as ?1, which each
// statement uses. A failure returns only from this helper, and the calling test goes on.
void run(const OnboardedTill& till, const std::string& sql, const std::string& tenant) {
  auto ran = execute_sql(till.scope_dir(), sql, {tenant});
  ASSERT_TRUE(ran.ok()) << sql << ": " << ran.error().message;
}

// Returns the parsed answer even when the status is wrong, so the test continues after recording
// the failure.
Json created(const OnboardedTill& till, const std::string& target, const Json& body) {
  TestResponse answer = till.send("POST", target, body.dump());
  EXPECT_EQ(answer.status, 201u) << target << " " << answer.body;
  return json_of(answer);
}

// The first row of a hospital list.
Json listed(const OnboardedTill& till, const std::string& target) {
  Json list = json_of(till.send("GET", target));
  // Callers must have created exactly one row in the list; a leftover from a refused request would
  // also show up here.
  EXPECT_EQ(list.size(), 1u) << target << " " << list.dump();
  // With an empty list the caller gets an empty object, whose fields read as null and fail the
  // comparisons that follow.
  return list.empty() ? Json::object() : list[0];
}

// The error code is the same for 400 and 409, so only the status and the store's message tell the
// kinds of refusal apart.
void expect_refused(const TestResponse& answer, uint16_t status, const std::string& message) {
  EXPECT_EQ(answer.status, status) << answer.body;
  EXPECT_EQ(json_of(answer)["error"], "industry_record_write_failed") << answer.body;
  EXPECT_EQ(json_of(answer)["message"], message);
}

TEST(HospitalRoutesInTheTill, RecordsAreCreatedListedAndRefusedByTheStore) {
  OnboardedTill till(7);
  // Nothing below can work without a running till, so the test stops here if it did not come up.
  ASSERT_TRUE(till.ready());
  // The location's id is read from the till itself, to be compared later with the one filled into
  // a record that sends none.
  const std::string location =
      json_of(till.send("GET", "/api/terminals/context"))["locations"][0]["id"].get<std::string>();
  // The patient P, encounter E, admission A and clinical order O the records point at.
  for (const char* seed : {
           "INSERT INTO patients (id, tenant_id, medical_record_number, full_name, created_at) "
           "VALUES ('P', ?1, 'MRN-1', 'Ayesha', 1)",
           "INSERT INTO patient_encounters (id, tenant_id, patient_id, location_id, "
           "encounter_type, encountered_at, created_at) SELECT 'E', ?1, 'P', id, 'OPD', 1, 1 "
           "FROM locations LIMIT 1",
           "INSERT INTO patient_admissions (id, tenant_id, patient_id, encounter_id, "
           "admitted_at, created_at) VALUES ('A', ?1, 'P', 'E', 1, 1)",
           "INSERT INTO clinical_orders (id, tenant_id, encounter_id, order_type, order_text, "
           "ordered_at, created_at) VALUES ('O', ?1, 'E', 'lab', 'CBC', 1, 1)",
       }) {
    run(till, seed, till.tenant_id());
  }

  Json token = created(till, "/api/hospital/queue-tokens", {{"tokenNumber", " A1 "}, {"id", "x"}});
  // The route gives the record an id of its own and ignores the "x" that was sent, so a client
  // cannot choose which row is written.
  EXPECT_NE(token["id"], "x");
  EXPECT_EQ(token["tenantId"], till.tenant_id());
  // The time is answered as UTC text to the second, with no fraction. If the field is absent the
  // empty fallback fails the match.
  EXPECT_TRUE(std::regex_match(token.value("createdAt", std::string()),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  Json token_row = listed(till, "/api/hospital/queue-tokens");
  EXPECT_EQ(token_row["id"], token["id"]);
  // The blanks around " A1 " were trimmed on writing.
  EXPECT_EQ(token_row["tokenNumber"], "A1");
  EXPECT_EQ(token_row["queueName"], "OPD");
  EXPECT_EQ(token_row["triageLevel"], "routine");
  EXPECT_EQ(token_row["status"], "waiting");
  EXPECT_EQ(token_row["locationId"], location);
  EXPECT_TRUE(token_row["calledAt"].is_null());
  expect_refused(till.send("POST", "/api/hospital/queue-tokens", "{}"), 400,
                 "NOT NULL constraint failed: hospital_queue_tokens.token_number");
  // The refused request left nothing behind; the list still holds just the first token.
  EXPECT_EQ(json_of(till.send("GET", "/api/hospital/queue-tokens")).size(), 1u);

  const Json item = {{"serviceCategory", "lab"}, {"serviceCode", "CBC"},
                     {"serviceName", "Blood count"}, {"defaultPrice", "450"}};
  // The id chosen by the till is kept, because the billed service below has to refer to it.
  const std::string item_id =
      created(till, "/api/hospital/service-catalog", item).value("id", std::string());
  // The same body without an id is a second record with the same code at the same location, which
  // the unique key refuses.
  expect_refused(till.send("POST", "/api/hospital/service-catalog", item.dump()), 409,
                 "UNIQUE constraint failed: hospital_service_catalog_items.tenant_id, "
                 "hospital_service_catalog_items.location_id, "
                 "hospital_service_catalog_items.service_code");
  Json item_row = listed(till, "/api/hospital/service-catalog");
  EXPECT_EQ(item_row["id"], item_id);
  EXPECT_EQ(item_row["defaultPrice"], 450);
  EXPECT_EQ(item_row["isActive"], 1);

  // The unknown patient is refused first, then the same record is corrected and sent again. The
  // list afterwards must hold one row, which shows that the refused attempt was not stored.
  Json service = {{"serviceCategory", "lab"}, {"serviceName", "CBC"}, {"patientId", "nope"}};
  expect_refused(till.send("POST", "/api/hospital/billable-services", service.dump()), 400,
                 "FOREIGN KEY constraint failed");
  service["patientId"] = "P";
  service["serviceCatalogItemId"] = item_id;
  service["admissionId"] = "A";
  created(till, "/api/hospital/billable-services", service);
  Json service_row = listed(till, "/api/hospital/billable-services");
  // Quantity, prices and status were not sent, so these are the fallbacks. The total stays 0 and
  // is not taken from the catalogue item's price of 450.
  EXPECT_EQ(service_row["quantity"], 1);
  EXPECT_EQ(service_row["unitPrice"], 0);
  EXPECT_EQ(service_row["totalAmount"], 0);
  EXPECT_EQ(service_row["status"], "posted");
  EXPECT_EQ(service_row["patientId"], "P");
  EXPECT_EQ(service_row["serviceCatalogItemId"], item_id);
  EXPECT_EQ(service_row["admissionId"], "A");

  created(till, "/api/hospital/clinical-tasks",
          {{"taskType", "vitals"}, {"taskText", "BP"}, {"clinicalOrderId", "O"},
           {"dueAt", 1700000000000}});
  Json task_row = listed(till, "/api/hospital/clinical-tasks");
  EXPECT_EQ(task_row["dueAt"], 1700000000000);
  EXPECT_EQ(task_row["status"], "open");
  EXPECT_EQ(task_row["clinicalOrderId"], "O");

  created(till, "/api/hospital/privacy-audits",
          {{"privacyScope", "record"}, {"auditReason", "chart review"}, {"patientId", "P"}});
  EXPECT_EQ(listed(till, "/api/hospital/privacy-audits")["accessReviewed"], 0);
}

TEST(HospitalRoutesInTheTill, TheDashboardCountsWhatTheTillHolds) {
  OnboardedTill till(7);
  ASSERT_TRUE(till.ready());
  // Beds have routes of their own; here they are laid down directly.
  run(till,
      "INSERT INTO hospital_wards (id, tenant_id, location_id, name, type, created_at) "
      "SELECT 'W', ?1, id, 'Ward', 'general', 1 FROM locations LIMIT 1",
      till.tenant_id());
  // The ward must already exist, since the beds refer to it. One occupied bed out of three gives
  // the 33.3 percent expected below.
  run(till,
      "INSERT INTO hospital_beds (id, tenant_id, ward_id, bed_number, status, created_at) "
      "VALUES ('B1', ?1, 'W', '1', 'occupied', 1), ('B2', ?1, 'W', '2', 'available', 1), "
      "('B3', ?1, 'W', '3', 'available', 1)",
      till.tenant_id());
  const Json lab = {{"serviceCategory", "lab"}, {"serviceName", "CBC"}};
  // The first service has no status and is stored as posted, so its 100 counts. The cancelled 50
  // must not, which leaves a billable amount of 100.
  for (const Json& extra : {Json{{"totalAmount", 100}},
                            Json{{"totalAmount", 50}, {"status", "cancelled"}}}) {
    Json service = lab;
    service.update(extra);
    created(till, "/api/hospital/billable-services", service);
  }
  // The two claims add up to 1200, of which 800 is approved. The second one is sent without a
  // status and becomes pending, so it alone is aging.
  created(till, "/api/hospital/payer-claims",
          {{"payerName", "Jubilee"}, {"status", "approved"}, {"claimAmount", 1000},
           {"approvedAmount", 800}});
  created(till, "/api/hospital/payer-claims", {{"payerName", "State"}, {"claimAmount", 200}});
  // Waiting and called count as queued and completed does not, hence 2.
  for (const char* status : {"waiting", "called", "completed"}) {
    created(till, "/api/hospital/queue-tokens", {{"tokenNumber", status}, {"status", status}});
  }
  // An empty body is a valid discharge bill and starts as pending; the cleared one is not counted.
  created(till, "/api/hospital/discharge-bills", Json::object());
  created(till, "/api/hospital/discharge-bills", {{"status", "cleared"}});
  const Json audit = {{"privacyScope", "record"}, {"auditReason", "chart review"}};
  // Sent without the flag, this audit is stored as not reviewed and is the one pending review. The
  // copy with the flag set is not counted.
  created(till, "/api/hospital/privacy-audits", audit);
  Json reviewed = audit;
  reviewed["accessReviewed"] = true;
  created(till, "/api/hospital/privacy-audits", reviewed);

  // No location has the id zzz, yet the figures are those of all rows: the dashboard does not
  // filter by the query's location.
  TestResponse answer = till.send("GET", "/api/hospital/dashboard?locationId=zzz");
  EXPECT_EQ(answer.status, 200u);
  // The body is compared as text, so the order of the keys and the spelling of doubles, such as
  // 800.0, are part of what is checked.
  EXPECT_EQ(answer.body,
            R"({"approvedAmount":800.0,"billableAmount":100.0,"claimAmount":1200.0,)"
            R"("insurerAging":1,"pendingDischargeBills":1,"privacyReviewsPending":1,)"
            R"("waitingQueueTokens":2,)"
            R"("wardOccupancy":{"occupancyPercent":33.3,"occupiedBeds":1.0,"totalBeds":3.0}})");

  // On a till without the hospital's tables the dashboard still answers 200, with the same zeroes
  // as for a hospital that has no records, and not with a store error.
  OnboardedTill retail(1);
  ASSERT_TRUE(retail.ready());
  TestResponse empty = retail.send("GET", "/api/hospital/dashboard");
  EXPECT_EQ(empty.status, 200u);
  EXPECT_EQ(empty.body,
            R"({"approvedAmount":0.0,"billableAmount":0.0,"claimAmount":0.0,)"
            R"("insurerAging":0,"pendingDischargeBills":0,"privacyReviewsPending":0,)"
            R"("waitingQueueTokens":0,)"
            R"("wardOccupancy":{"occupancyPercent":0.0,"occupiedBeds":0.0,"totalBeds":0.0}})");
}

}  // namespace
}  // namespace pos
