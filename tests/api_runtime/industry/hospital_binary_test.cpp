// The hospital routes in the till executable: wards and beds, the patient register, encounters,
// admissions with their discharge by a manager, and clinical orders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Checks for 201 and returns the new id, or an empty string when the answer has none. The check
// does not stop the test. Some callers drop the id and use only the check.
std::string created_id(const TestResponse& answer) {
  EXPECT_EQ(answer.status, 201u) << answer.body;
  return json_of(answer).value("id", std::string());
}

// Every file of the till's log folder, as one text.
std::string all_logs(const testing_support::OnboardedTill& till) {
  std::string text;
  std::filesystem::path logs = till.env().app_data_dir() / "logs";
  // With an error code passed in, a folder that cannot be opened gives an empty walk and so an
  // empty text, instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(logs, ec)) {
    if (entry.is_regular_file()) text += testing_support::read_whole_file(entry.path());
  }
  return text;
}

// GoogleTest builds a new fixture for each test, so each one has its own till. Both tests register
// "MRN-1" and count exact rows, which would clash on a shared store.
class HospitalTill : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(till_.ready());
    tenant_ = till_.tenant_id();
    // Wards and encounters refer to a location by foreign key, so a real one is taken from the
    // till. A failed ASSERT in SetUp keeps the test body from running.
    location_ = json_of(till_.send("GET", "/api/terminals/context"))["locations"][0].value("id", "");
    ASSERT_FALSE(location_.empty());
  }
  // Reads the till's database past its routes. A failed query marks the test as failed and gives
  // an empty array.
  Json rows(const std::string& sql) {
    auto read = query_rows_json(till_.scope_dir(), sql, {});
    EXPECT_TRUE(read.ok()) << sql;
    return read.ok() ? Json(*read) : Json::array();
  }

  testing_support::OnboardedTill till_{7};
  std::string tenant_;
  std::string location_;
};

TEST_F(HospitalTill, WardsBedsAndPatients) {
  TestResponse ward = till_.send("POST", "/api/hospital/wards",
                                 Json{{"locationId", location_}, {"name", " ICU "},
                                      {"type", "icu"}, {"bedCapacity", 12.5}}
                                     .dump());
  const std::string w = created_id(ward);
  // The name loses its outer blanks, and a capacity of 12.5 is rounded to 13. The whole object is
  // compared, so an added or missing field fails as well.
  EXPECT_EQ(json_of(ward), (Json{{"bedCapacity", 13}, {"id", w}, {"isActive", 1},
                                 {"locationId", location_}, {"name", "ICU"}, {"tenantId", tenant_},
                                 {"type", "icu"}}));
  TestResponse empty = till_.send("POST", "/api/hospital/wards", "{}");
  EXPECT_EQ(empty.status, 400u);
  EXPECT_EQ(empty.body, R"({"error":"locationId, name, and type are required"})");
  EXPECT_EQ(json_of(till_.send("POST", "/api/hospital/wards", "{"))["error"], "invalid_json");
  // All required fields are present, so the request passes validation and is stopped only by the
  // foreign key in the database.
  TestResponse nowhere = till_.send("POST", "/api/hospital/wards",
                                    R"({"locationId":"nope","name":"A","type":"b"})");
  EXPECT_EQ(nowhere.status, 400u);
  EXPECT_EQ(nowhere.body, R"({"error":"FOREIGN KEY constraint failed"})");
  // Still one ward: none of the three refused requests left a row behind.
  EXPECT_EQ(json_of(till_.send("GET", "/api/hospital/wards")).size(), 1u);

  const std::string beds = "/api/hospital/wards/" + w + "/beds";
  TestResponse ten = till_.send("POST", beds, R"({"bedNumber":"10"})");
  created_id(ten);
  EXPECT_EQ(json_of(ten)["status"], "available");
  TestResponse two = till_.send("POST", beds, R"({"bedNumber":"2","status":"reserved"})");
  created_id(two);
  EXPECT_EQ(json_of(two)["status"], "reserved");
  TestResponse again = till_.send("POST", beds, R"({"bedNumber":"10"})");
  EXPECT_EQ(again.status, 409u);
  // rfind from position 0 is a prefix test. SQLite goes on to name the columns, and that part is
  // left open.
  EXPECT_EQ(json_of(again)["error"].get<std::string>().rfind("UNIQUE constraint failed", 0), 0u)
      << again.body;
  Json listed = json_of(till_.send("GET", beds));
  ASSERT_EQ(listed.size(), 2u) << listed;
  // Bed numbers are text, and as text "10" sorts before "2"; sorted as numbers they would come the
  // other way round.
  EXPECT_EQ(listed[0]["bedNumber"], "10");
  EXPECT_EQ(listed[1]["bedNumber"], "2");
  // An unknown ward lists as empty instead of as an error, while adding a bed to it is refused.
  EXPECT_EQ(till_.send("GET", "/api/hospital/wards/nope/beds").body, "[]");
  TestResponse orphan = till_.send("POST", "/api/hospital/wards/nope/beds", R"({"bedNumber":"1"})");
  EXPECT_EQ(orphan.status, 400u);
  EXPECT_EQ(orphan.body, R"({"error":"FOREIGN KEY constraint failed"})");

  TestResponse jane = till_.send(
      "POST", "/api/hospital/patients",
      R"({"medicalRecordNumber":"MRN-1","fullName":" Jane Doe ","gender":"  "})");
  const std::string p = created_id(jane);
  Json patient = json_of(jane);
  EXPECT_EQ(patient["fullName"], "Jane Doe");
  // A gender of blanks only is stored as null, just like the fields that were not sent. updatedAt
  // is null as well on a new patient.
  for (const char* key : {"gender", "dateOfBirth", "phoneNumber", "updatedAt"}) {
    EXPECT_TRUE(patient[key].is_null()) << key;
  }
  EXPECT_EQ(patient["isActive"], 1);
  EXPECT_TRUE(patient["createdAt"].is_number_integer());
  // Reading the patient back must give exactly what creation answered.
  EXPECT_EQ(json_of(till_.send("GET", "/api/hospital/patients/" + p)), patient);
  TestResponse twice = till_.send("POST", "/api/hospital/patients",
                                  R"({"medicalRecordNumber":"MRN-1","fullName":"Other"})");
  EXPECT_EQ(twice.status, 409u) << twice.body;
  // A record number has to be text: the number 7 is not converted but treated as missing.
  TestResponse numbered = till_.send("POST", "/api/hospital/patients",
                                     R"({"medicalRecordNumber":7,"fullName":"Other"})");
  EXPECT_EQ(numbered.status, 400u);
  EXPECT_EQ(numbered.body, R"({"error":"medicalRecordNumber and fullName are required"})");
  created_id(till_.send("POST", "/api/hospital/patients",
                        R"({"medicalRecordNumber":"MRN-2","fullName":"adam"})"));
  created_id(till_.send("POST", "/api/hospital/patients",
                        R"({"medicalRecordNumber":"MRN-3","fullName":"Zed"})"));
  Json patients = json_of(till_.send("GET", "/api/hospital/patients"));
  ASSERT_EQ(patients.size(), 3u) << patients;
  // Names are ordered by byte value, capitals before small letters: "J" is 74, "Z" 90 and "a" 97.
  // Ignoring case, "adam" would come first. The count of three also shows that the two refused
  // patients were not stored.
  EXPECT_EQ(patients[0]["fullName"], "Jane Doe");
  EXPECT_EQ(patients[1]["fullName"], "Zed");
  EXPECT_EQ(patients[2]["fullName"], "adam");
  TestResponse missing = till_.send("GET", "/api/hospital/patients/nope");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");

  // A diagnosis in a broken body is never repeated, in the answer or in the log.
  TestResponse broken =
      till_.send("POST", "/api/hospital/patients",
                 R"({"medicalRecordNumber":"MRN-9","fullName":"Has HIV)");
  EXPECT_EQ(broken.status, 400u);
  EXPECT_EQ(json_of(broken)["error"], "invalid_json");
  // The body breaks off inside the name, and parser messages tend to quote the text read last.
  // That is why both the answer and the log files are searched.
  EXPECT_EQ(broken.body.find("HIV"), std::string::npos) << broken.body;
  EXPECT_EQ(all_logs(till_).find("HIV"), std::string::npos);
}

TEST_F(HospitalTill, EncountersAdmissionsDischargeAndOrders) {
  const std::string w = created_id(till_.send(
      "POST", "/api/hospital/wards",
      Json{{"locationId", location_}, {"name", "General"}, {"type", "general"}}.dump()));
  const std::string b =
      created_id(till_.send("POST", "/api/hospital/wards/" + w + "/beds", R"({"bedNumber":"1"})"));
  const std::string p = created_id(till_.send(
      "POST", "/api/hospital/patients", R"({"medicalRecordNumber":"MRN-1","fullName":"Ann"})"));
  // Runs the query anew on each call, so it shows the bed as the last request left it.
  auto bed_status = [&] {
    return rows("SELECT status FROM hospital_beds WHERE id = '" + b + "'")[0]["status"];
  };

  TestResponse encounter = till_.send("POST", "/api/hospital/encounters",
                                      Json{{"patientId", p},
                                           {"locationId", location_},
                                           {"encounterType", "OPD"},
                                           {"encounteredAt", "1700000000000.5"}}
                                          .dump());
  const std::string e = created_id(encounter);
  // The time was sent as text with a fraction. It is read as a number and the half is rounded up,
  // so 1700000000000.5 ends in 001.
  EXPECT_EQ(json_of(encounter)["encounteredAt"], 1700000000001);
  EXPECT_EQ(json_of(encounter)["status"], "open");
  EXPECT_TRUE(json_of(encounter)["attendingUserId"].is_null());
  EXPECT_EQ(json_of(till_.send("GET", "/api/hospital/encounters")).size(), 1u);

  const Json admission = {{"patientId", p}, {"encounterId", e}, {"bedId", b}, {"admittedAt", -12.5}};
  // A bed that cannot change keeps the admission out too.
  ASSERT_TRUE(execute_sql(till_.scope_dir(),
                          "CREATE TRIGGER frozen BEFORE UPDATE ON hospital_beds BEGIN "
                          "SELECT RAISE(ABORT, 'beds are frozen'); END",
                          {})
                  .ok());
  TestResponse refused = till_.send("POST", "/api/hospital/admissions", admission.dump());
  EXPECT_EQ(refused.status, 500u);
  EXPECT_EQ(refused.body, R"({"error":"beds are frozen"})");
  // No admission is left, so its row and the change of the bed stand or fall together.
  EXPECT_EQ(rows("SELECT id FROM patient_admissions").size(), 0u);
  // The trigger has to go before the next request, or each admission to a bed would fail in the
  // same way.
  ASSERT_TRUE(execute_sql(till_.scope_dir(), "DROP TRIGGER frozen", {}).ok());

  TestResponse admitted = till_.send("POST", "/api/hospital/admissions", admission.dump());
  const std::string a = created_id(admitted);
  EXPECT_EQ(json_of(admitted)["status"], "admitted");
  // Halves are rounded away from zero: -12.5 becomes -13, as 12.5 becomes 13 elsewhere. Times
  // before 1970 are accepted.
  EXPECT_EQ(json_of(admitted)["admittedAt"], -13);
  EXPECT_EQ(bed_status(), "occupied");
  // A bed is optional, and a second admission for the same patient and encounter is not refused.
  TestResponse bedless = till_.send("POST", "/api/hospital/admissions",
                                    Json{{"patientId", p}, {"encounterId", e}}.dump());
  created_id(bedless);
  EXPECT_TRUE(json_of(bedless)["bedId"].is_null());
  // The two successful ones; the admission refused under the trigger is not listed.
  EXPECT_EQ(json_of(till_.send("GET", "/api/hospital/admissions")).size(), 2u);

  // Only a manager discharges; a cashier's attempt changes nothing.
  ASSERT_EQ(till_.send("POST", "/api/users",
                       Json{{"email", "cashier@till.test"}, {"role", 3},
                            {"password", "cashier-pass"}, {"firstName", "Cass"}}
                           .dump())
                .status,
            201u);
  // Sent with the port and a token given by hand, so the cashier's requests do not go out under
  // the till helper's own session.
  TestResponse login = testing_support::send_to_till(
      till_.port(), "POST", "/api/auth/login",
      Json{{"identifier", "cashier@till.test"}, {"password", "cashier-pass"}}.dump());
  ASSERT_EQ(login.status, 200u) << login.body;
  const std::string discharge = "/api/hospital/admissions/" + a + "/discharge";
  TestResponse cashier = testing_support::send_to_till(
      till_.port(), "POST", discharge, "{}", json_of(login).value("accessToken", ""));
  EXPECT_EQ(cashier.status, 403u);
  EXPECT_EQ(json_of(cashier)["error"], "manager_required");
  // Both the admission and the bed are read again, since a refusal must leave the two of them as
  // they were.
  EXPECT_EQ(rows("SELECT status FROM patient_admissions WHERE id = '" + a + "'")[0]["status"],
            "admitted");
  EXPECT_EQ(bed_status(), "occupied");

  // Requests after this point use the token signed in here, through send and as_owner, and no
  // longer till_.send.
  const std::string owner = testing_support::sign_in_owner(till_.port());
  // The owner's new session, which the cashier's login replaced.
  auto send = [&](const std::string& method, const std::string& target,
                  const std::string& body = {}) {
    return testing_support::send_to_till(till_.port(), method, target, body, owner);
  };
  auto as_owner = [&](const std::string& target, const std::string& body) {
    return send("POST", target, body);
  };
  // The body is not even JSON, yet the discharge succeeds: it takes the admission from the path
  // and sets the time itself.
  TestResponse out = as_owner(discharge, "not json");
  ASSERT_EQ(out.status, 200u) << out.body;
  EXPECT_EQ(json_of(out)["status"], "discharged");
  EXPECT_TRUE(json_of(out)["dischargedAt"].is_number_integer());
  EXPECT_EQ(bed_status(), "available");
  // Row 0 is the bed in question because this test creates only one.
  EXPECT_TRUE(rows("SELECT updated_at FROM hospital_beds")[0]["updatedAt"].is_number_integer());
  TestResponse again = as_owner(discharge, "{}");
  EXPECT_EQ(again.status, 200u);
  // Discharging again is no error, but it must keep the first time and not write a new one.
  EXPECT_EQ(json_of(again)["dischargedAt"], json_of(out)["dischargedAt"]);
  TestResponse unknown = as_owner("/api/hospital/admissions/nope/discharge", "{}");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "");

  // Two discharges of one admission at once: one writes, the other finds it written.
  const std::string second = created_id(send("POST", "/api/hospital/admissions",
                                                   admission.dump()));
  const std::string target = "/api/hospital/admissions/" + second + "/discharge";
  TestResponse racing[2];
  // Each thread writes only its own element, and both are joined before the answers are read, so
  // the array needs no lock.
  std::thread left([&] { racing[0] = as_owner(target, "{}"); });
  std::thread right([&] { racing[1] = as_owner(target, "{}"); });
  left.join();
  right.join();
  for (const TestResponse& answer : racing) EXPECT_EQ(answer.status, 200u) << answer.body;
  // Had both requests written, the two times could differ. Equal times fit one write that the
  // other request then reads.
  EXPECT_EQ(json_of(racing[0])["dischargedAt"], json_of(racing[1])["dischargedAt"]);

  const std::string orders = "/api/hospital/clinical-orders";
  TestResponse cbc = send(
      "POST", orders,
      Json{{"encounterId", e}, {"orderType", "lab"}, {"orderText", "CBC"}, {"orderedAt", 12.5}}
          .dump());
  const std::string first = created_id(cbc);
  // Rounded like the other times, so the orders in this test stand at 13, 50 and 30.
  EXPECT_EQ(json_of(cbc)["orderedAt"], 13);
  EXPECT_EQ(json_of(cbc)["status"], "active");
  EXPECT_TRUE(json_of(cbc)["completedAt"].is_null());
  const std::string later = created_id(send(
      "POST", orders,
      Json{{"encounterId", e}, {"orderType", "imaging"}, {"orderText", "X-ray"}, {"orderedAt", 50}}
          .dump()));
  const std::string other_encounter = created_id(send(
      "POST", "/api/hospital/encounters",
      Json{{"patientId", p}, {"locationId", location_}, {"encounterType", "IPD"}}.dump()));
  created_id(send("POST", orders,
                        Json{{"encounterId", other_encounter}, {"orderType", "lab"},
                             {"orderText", "ESR"}, {"orderedAt", 30}}
                            .dump()));
  // Text of blanks only counts as missing, so this order is refused and does not show up in the
  // counts below.
  TestResponse blank = send(
      "POST", orders, Json{{"encounterId", e}, {"orderType", "lab"}, {"orderText", "   "}}.dump());
  EXPECT_EQ(blank.status, 400u);
  EXPECT_EQ(blank.body, R"({"error":"encounterId, orderType, and orderText are required"})");
  Json of_e = json_of(send("GET", orders + "?encounterId=" + e));
  ASSERT_EQ(of_e.size(), 2u) << of_e;
  // Newest first: 50 comes before 13. The order at 30 belongs to the other encounter and is
  // filtered out.
  EXPECT_EQ(of_e[0]["id"], later);
  EXPECT_EQ(of_e[1]["id"], first);
  // An empty filter is treated as no filter and lists all three orders. "%20" decodes to a blank,
  // which is a value, so it filters and matches no encounter.
  EXPECT_EQ(json_of(send("GET", orders + "?encounterId=")).size(), 3u);
  EXPECT_EQ(json_of(send("GET", orders)).size(), 3u);
  EXPECT_EQ(send("GET", orders + "?encounterId=%20").body, "[]");
}

}  // namespace
}  // namespace pos
