// The hospital handlers in process on a hospital store: the body reader, the answers to missing
// fields and refused writes, and an admission and its bed changing together.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "core/api_runtime/industry/hospital.h"
#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos {
namespace {

// Calls the hospital handlers as plain functions on a store that the fixture seeds with one ward,
// one bed, one patient and one encounter. Each store test posts a JSON body, checks the status and
// answer, then reads the tables back through SQL, so an answer that disagrees with what was
// written fails. Refusals are provoked with real constraints and with triggers that a test adds to
// its own store. Times are compared with the pinned instant below, which the handlers use where
// the body gives no usable time.
constexpr int64_t kPinnedMs = 1700000000000;

TEST(HospitalRoundedField, RoundsHalvesAwayFromZeroAndSaturates) {
  struct Case {
    const char* body;
    std::optional<int64_t> read;
  };
  // 12.5 gives 13 and -12.5 gives -13, where adding a half and flooring would give -12. A quoted
  // number counts only if the whole string is the number, so " 7" and "7 " read as absent. Values
  // beyond the range stop at its ends, and "NaN" reads as 0, not as a missing field.
  const Case cases[] = {
      {R"({"v":12.4})", 12},
      {R"({"v":12.5})", 13},
      {R"({"v":-12.5})", -13},
      {R"({"v":7})", 7},
      {R"({"v":"7"})", 7},
      {R"({"v":"1700000000000.5"})", 1700000000001},
      {R"({"v":" 7"})", std::nullopt},
      {R"({"v":"7 "})", std::nullopt},
      {R"({"v":"abc"})", std::nullopt},
      {R"({"v":""})", std::nullopt},
      {R"({"v":true})", std::nullopt},
      {R"({"v":null})", std::nullopt},
      {R"({"v":[1]})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([12])", std::nullopt},
      {R"({"v":1e30})", std::numeric_limits<int64_t>::max()},
      {R"({"v":-1e30})", std::numeric_limits<int64_t>::min()},
      {R"({"v":"inf"})", std::numeric_limits<int64_t>::max()},
      {R"({"v":"NaN"})", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_field_rounded_i64(Json::parse(c.body), "v"), c.read) << c.body;
  }
}

class HospitalHandlerTest : public testing_support::IndustryStoreTest {
 protected:
  // The base set-up comes first, then the store, then the rows. The seeds run parent before child
  // (tenant, store, location, ward, bed), because the store enforces foreign keys, as the
  // encounter for an unknown patient shows further down.
  void SetUp() override {
    IndustryStoreTest::SetUp();
    make_store(7);
    for (const char* seed :
         {"INSERT INTO tenants (id, name, industry, created_at, updated_at) "
          "VALUES ('local-tenant', 'Clinic', 'hospital', 0, 0)",
          "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) "
          "VALUES ('s1', 'local-tenant', 'Main', 0, 0)",
          "INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
          "VALUES ('local-store-main', 'local-tenant', 's1', 'Floor', 0, 0)",
          "INSERT INTO hospital_wards (id, tenant_id, location_id, name, type, created_at) "
          "VALUES ('W', 'local-tenant', 'local-store-main', 'General', 'general', 0)",
          "INSERT INTO hospital_beds (id, tenant_id, ward_id, bed_number, created_at) "
          "VALUES ('B', 'local-tenant', 'W', '1', 0)",
          "INSERT INTO patients (id, tenant_id, medical_record_number, full_name, created_at) "
          "VALUES ('P', 'local-tenant', 'MRN-0', 'Ann', 0)",
          "INSERT INTO patient_encounters (id, tenant_id, patient_id, location_id, "
          "encounter_type, encountered_at, created_at) "
          "VALUES ('E', 'local-tenant', 'P', 'local-store-main', 'IPD', 0, 0)"}) {
      run(seed);
    }
  }

  // The path is a fixed "/" because a ward or admission id reaches the handler as an argument, not
  // through the URL.
  static ApiRequest post(const std::string& body) { return ApiRequest{"POST", "/", {}, body}; }
  // Parsing with exceptions off turns an empty or malformed body into a discarded value, so a
  // wrong answer fails an expectation instead of throwing out of the test.
  static Json body_of(const ApiResponse& response) {
    return Json::parse(response.body, nullptr, false);
  }
  // Reads the first row without a filter, which holds only while the seeded bed is the sole one in
  // the store.
  std::string bed_status() { return rows("SELECT status FROM hospital_beds")[0]["status"]; }

  ApiResponse admit(const std::string& body) { return admit_patient(state_, post(body)); }
};

TEST_F(HospitalHandlerTest, EveryCreateNamesItsRequiredFieldsInABareError) {
  struct Case {
    // The common signature lets one loop drive all six creates; the bed's lambda supplies ward "W"
    // itself, since that handler takes one more argument.
    std::function<ApiResponse(const ApiRequest&)> create;
    const char* message;
  };
  const Case cases[] = {
      {[&](const ApiRequest& r) { return create_hospital_ward(state_, r); },
       "locationId, name, and type are required"},
      {[&](const ApiRequest& r) { return create_ward_bed(state_, r, "W"); },
       "bedNumber is required"},
      {[&](const ApiRequest& r) { return create_hospital_patient(state_, r); },
       "medicalRecordNumber and fullName are required"},
      {[&](const ApiRequest& r) { return create_encounter(state_, r); },
       "patientId, locationId, and encounterType are required"},
      {[&](const ApiRequest& r) { return admit_patient(state_, r); },
       "patientId and encounterId are required"},
      {[&](const ApiRequest& r) { return create_clinical_order(state_, r); },
       "encounterId, orderType, and orderText are required"},
  };
  // Blank and non-string values count as missing, like absent ones.
  const char* blank_body =
      R"({"locationId":"  ","name":" ","type":7,"bedNumber":"\t","medicalRecordNumber":7,
          "fullName":"","patientId":" ","encounterType":null,"encounterId":" ","orderType":"",
          "orderText":"   "})";
  // An empty body is answered like "{}", with the missing-fields message. Only text that fails to
  // parse, such as "{", gets invalid_json.
  for (const Case& c : cases) {
    for (const char* body : {"", "{}", blank_body}) {
      ApiResponse answer = c.create(post(body));
      EXPECT_EQ(answer.status, 400) << c.message;
      // The whole text is compared, so an extra key beside "error" would fail here.
      EXPECT_EQ(answer.body, Json({{"error", c.message}}).dump()) << body;
    }
    ApiResponse broken = c.create(post("{"));
    EXPECT_EQ(broken.status, 400);
    EXPECT_EQ(body_of(broken)["error"], "invalid_json");
  }
  // The one ward is the seeded one: none of the refused creates left a row behind.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM hospital_wards")[0]["n"], 1);
  EXPECT_EQ(rows("SELECT count(*) AS n FROM patient_admissions")[0]["n"], 0);
}

TEST_F(HospitalHandlerTest, RefusedWritesAnswerTheStoreTextWithTheirStatus) {
  // Bed number 1 already exists in ward W for this tenant, so the insert hits the unique key. That
  // is a conflict, 409, and the database's own text is passed on.
  ApiResponse clash = create_ward_bed(state_, post(R"({"bedNumber":"1"})"), "W");
  EXPECT_EQ(clash.status, 409);
  EXPECT_EQ(body_of(clash)["error"],
            "UNIQUE constraint failed: hospital_beds.tenant_id, hospital_beds.ward_id, "
            "hospital_beds.bed_number");
  // A patient that does not exist breaks a foreign key, which is answered as a bad request, 400,
  // and not as the 409 of a duplicate.
  ApiResponse no_patient = create_encounter(
      state_, post(R"({"patientId":"nope","locationId":"local-store-main","encounterType":"OPD"})"));
  EXPECT_EQ(no_patient.status, 400);
  EXPECT_EQ(no_patient.body, R"({"error":"FOREIGN KEY constraint failed"})");
  // A row that vanishes before its reload: written, yet nothing to answer with.
  run("CREATE TRIGGER vanish AFTER INSERT ON clinical_orders BEGIN "
      "DELETE FROM clinical_orders WHERE id = NEW.id; END");
  ApiResponse vanished = create_clinical_order(
      state_, post(R"({"encounterId":"E","orderType":"lab","orderText":"CBC"})"));
  EXPECT_EQ(vanished.status, 500);
  EXPECT_EQ(vanished.body, "");
}

TEST_F(HospitalHandlerTest, BedCapacityIsNeverBelowZeroAndTimesDefaultToNow) {
  // Each entry is pasted into the body as raw JSON, so "abc" carries its own quotes while true and
  // null go in bare. A negative number is raised to 0 and the other three, which are no numbers,
  // also end at 0; the ward is created in each case.
  for (const char* capacity : {"-3", "\"abc\"", "true", "null"}) {
    ApiResponse ward = create_hospital_ward(
        state_, post(std::string(R"({"locationId":"local-store-main","name":"A","type":"x",)") +
                     R"("bedCapacity":)" + capacity + "}"));
    ASSERT_EQ(ward.status, 201) << ward.body;
    EXPECT_EQ(body_of(ward)["bedCapacity"], 0) << capacity;
  }
  // An orderedAt of "x" does not refuse the order; it falls back to the clock, the same instant
  // that createdAt takes.
  ApiResponse order = create_clinical_order(
      state_, post(R"({"encounterId":"E","orderType":"lab","orderText":"CBC","orderedAt":"x"})"));
  ASSERT_EQ(order.status, 201) << order.body;
  EXPECT_EQ(body_of(order)["orderedAt"], kPinnedMs);
  EXPECT_EQ(body_of(order)["createdAt"], kPinnedMs);
}

TEST_F(HospitalHandlerTest, AnAdmissionAndItsBedChangeTogether) {
  // The trigger aborts any update of a bed, so the admission fails at the moment its bed should
  // become occupied.
  run("CREATE TRIGGER frozen BEFORE UPDATE ON hospital_beds BEGIN "
      "SELECT RAISE(ABORT, 'beds are frozen'); END");
  ApiResponse refused = admit(R"({"patientId":"P","encounterId":"E","bedId":"B"})");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, R"({"error":"beds are frozen"})");
  // No admission may remain once the bed's update has failed, or a patient would be admitted to a
  // bed still shown as free.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM patient_admissions")[0]["n"], 0);

  run("DROP TRIGGER frozen");
  ApiResponse admitted = admit(R"({"patientId":"P","encounterId":"E","bedId":"B"})");
  ASSERT_EQ(admitted.status, 201) << admitted.body;
  const std::string a = body_of(admitted)["id"];
  EXPECT_EQ(bed_status(), "occupied");

  // The trigger is set up again only now, because the admission above had to update the bed. The
  // discharge then meets the same refusal.
  run("CREATE TRIGGER frozen BEFORE UPDATE ON hospital_beds BEGIN "
      "SELECT RAISE(ABORT, 'beds are frozen'); END");
  ApiResponse stuck = discharge_admission(state_, post("{}"), a);
  EXPECT_EQ(stuck.status, 500);
  EXPECT_EQ(stuck.body, R"({"error":"beds are frozen"})");
  // The admission reads as if the discharge had never been tried: still admitted, with neither a
  // discharge time nor an update time. Keeping one half of the change would split it from its bed.
  EXPECT_EQ(rows("SELECT status, discharged_at, updated_at FROM patient_admissions"),
            Json::parse(R"([{"status":"admitted","dischargedAt":null,"updatedAt":null}])"));
  EXPECT_EQ(bed_status(), "occupied");
}

TEST_F(HospitalHandlerTest, DischargeFreesTheBedOnceAndKeepsItsTime) {
  ApiResponse admitted = admit(R"({"patientId":"P","encounterId":"E","bedId":"B"})");
  ASSERT_EQ(admitted.status, 201) << admitted.body;
  const std::string a = body_of(admitted)["id"];
  EXPECT_EQ(body_of(admitted)["admittedAt"], kPinnedMs);

  // The sent "12.5" goes through the same rounding and becomes 13, while updatedAt takes the clock
  // and not the time in the body.
  ApiResponse first = discharge_admission(state_, post(R"({"dischargedAt":"12.5"})"), a);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(body_of(first)["status"], "discharged");
  EXPECT_EQ(body_of(first)["dischargedAt"], 13);
  EXPECT_EQ(body_of(first)["updatedAt"], kPinnedMs);
  EXPECT_EQ(rows("SELECT status, updated_at FROM hospital_beds"),
            Json::parse(R"([{"status":"available","updatedAt":1700000000000}])"));

  // The status is moved off "available" so that a second discharge that touched the bed again
  // would be visible.
  run("UPDATE hospital_beds SET status = 'cleaning'");
  // Repeating a discharge succeeds but changes nothing: the time stays 13 although 99 was sent,
  // and the answer is identical to the first.
  ApiResponse again = discharge_admission(state_, post(R"({"dischargedAt":99})"), a);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(bed_status(), "cleaning");

  ApiResponse unknown = discharge_admission(state_, post("{}"), "nope");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "");

  // Without a bed nothing of a bed changes, on admission or on discharge.
  ApiResponse bedless = admit(R"({"patientId":"P","encounterId":"E"})");
  ASSERT_EQ(bedless.status, 201) << bedless.body;
  EXPECT_TRUE(body_of(bedless)["bedId"].is_null());
  // Unlike the creates, a discharge accepts a body that is not JSON and takes the clock as its
  // time.
  ApiResponse out = discharge_admission(state_, post("not json"), body_of(bedless)["id"].get<std::string>());
  EXPECT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(body_of(out)["dischargedAt"], kPinnedMs);
  EXPECT_EQ(bed_status(), "cleaning");
}

TEST_F(HospitalHandlerTest, ListsAnswerAnEmptyArrayWhenTheReadFails) {
  ApiRequest all{"GET", "/", {}, ""};
  ApiRequest blank{"GET", "/", {{"encounterId", " "}}, ""};
  ASSERT_EQ(create_clinical_order(state_, post(R"({"encounterId":"E","orderType":"lab",
                                                  "orderText":"CBC"})"))
                .status,
            201);
  EXPECT_EQ(body_of(list_clinical_orders(state_, all)).size(), 1u);
  // The parameter is taken as sent: a blank id names no encounter.
  EXPECT_EQ(list_clinical_orders(state_, blank).body, "[]");

  // With the table gone the query itself fails, and the list still answers 200 with an empty
  // array, so a client cannot tell this from having no orders.
  run("DROP TABLE clinical_orders");
  ApiResponse failed = list_clinical_orders(state_, all);
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body, "[]");
  // Confirms that the table is really gone and that listing did not create it again.
  EXPECT_TRUE(rows("SELECT name FROM sqlite_master WHERE name = 'clinical_orders'").empty());
  EXPECT_EQ(list_ward_beds(state_, "nope").body, "[]");
}

}  // namespace
}  // namespace pos
