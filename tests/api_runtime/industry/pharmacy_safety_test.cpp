// The pharmacy safety check and the patient safety profile on a pharmacy store: the findings of
// each source, a check or a profile whose data cannot be read, saves that replace one profile.
#include "core/api_runtime/industry/pharmacy_safety.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/api_runtime/industry/pharmacy_fixture.h"

namespace pos {
namespace {

using testing_support::kPinnedTime;

// Calls the pharmacy safety and patient profile handlers directly on a seeded store and compares
// their JSON answers with the rows behind them. SetUp stores seven products and, for customer c1,
// allergies and a profile, plus interaction rules that are not tied to a customer. Tests send a
// basket through check() and reduce the answer with findings(), or save for c2 and c3, which start
// without records. Some tests damage a table or open a retail store to see how read failures are
// reported. Tests that depend on time move the pinned clock themselves.
class PharmacySafetyTest : public testing_support::PharmacyStoreTest {
 protected:
  void SetUp() override {
    PharmacyStoreTest::SetUp();
    // Columns are id, name, generic name and drug schedule. Each row serves one rule: P1 and P6
    // tell a matching generic name from a mere part of a name, and P7 has a schedule of blanks
    // only.
    const char* products[][4] = {
        {"P1", "Pen V", "Penicillin", nullptr},
        {"P2", "Sodium Valproate 200mg", nullptr, nullptr},
        {"P3", "Coumadin", "Warfarin", nullptr},
        {"P4", "Tramadol 50mg", nullptr, "H"},
        {"P5", "Aspirin 75", "Aspirin", nullptr},
        {"P6", "Penicillin V 250mg", nullptr, nullptr},
        {"P7", "Saline", nullptr, "  "},
    };
    // A null pointer becomes SQL NULL, while the blank schedule of P7 stays a text. Nothing is
    // escaped, so a seed text must not contain a single quote.
    auto quoted = [](const char* text) {
      return text == nullptr ? std::string("NULL") : "'" + std::string(text) + "'";
    };
    for (const auto& p : products) {
      run("INSERT INTO products (id, tenant_id, location_id, name, generic_name, drug_schedule, "
          "price, created_at, updated_at) VALUES ('" + std::string(p[0]) + "', 'local-tenant', "
          "'l1', '" + p[1] + "', " + quoted(p[2]) + ", " + quoted(p[3]) + ", 1, 1, 1)");
    }
    // The allergen and the medication carry stray blanks and capitals so that matching has to
    // normalise them. A2 is inactive and R3 is switched off, so neither may produce a finding. R1
    // leaves type, severity and message blank to bring out the fallbacks; R2 names a product and
    // nothing that it interacts with.
    for (const char* seed : {
             "INSERT INTO pharmacy_patient_allergies (id, tenant_id, customer_id, allergen, "
             "severity, status, recorded_at, created_at) VALUES ('A1', 'local-tenant', 'c1', "
             "' PENICILLIN ', 'high', 'active', 1, 1), ('A2', 'local-tenant', 'c1', 'Warfarin', "
             "'critical', 'inactive', 1, 1)",
             "INSERT INTO pharmacy_patient_profiles (id, tenant_id, customer_id, "
             "active_medications, is_pregnant, created_at) VALUES ('PR1', 'local-tenant', 'c1', "
             "'[\"ASPIRIN \"]', 1, 1)",
             "INSERT INTO pharmacy_drug_interaction_rules (id, tenant_id, product_id, "
             "generic_name, interacting_product_id, interacting_generic_name, "
             "contraindication_type, severity, warning_message, is_active, created_at) VALUES "
             "('R1', 'local-tenant', NULL, 'warfarin', NULL, 'Aspirin', '', '', '', 1, 1), "
             "('R2', 'local-tenant', 'P4', NULL, NULL, NULL, '', 'Severe', 'Do not combine.', 1, "
             "1), ('R3', 'local-tenant', 'P1', NULL, NULL, NULL, 'x', 'x', 'x', 0, 1)",
         }) {
      run(seed);
    }
  }
  ApiResponse check(const std::string& body) {
    return pharmacy_safety_check(state_, request("POST", body));
  }
  // Each finding as [productId, type, severity, message, evidence].
  static Json findings(const Json& answer) {
    // The product's name is left out here; the test of the sources checks it once on its own.
    Json out = Json::array();
    for (const Json& w : answer["warnings"]) {
      out.push_back({w["productId"], w["type"], w["severity"], w["message"], w["evidence"]});
    }
    return out;
  }
};

// Runs one basket per rule and compares the whole list of findings, so an extra finding fails as
// much as a missing one. P2 for c1 gives a pregnancy finding, but the same basket for c9, who has
// no profile, gives none.
TEST_F(PharmacySafetyTest, EachSourceFindsWhatTheRecordsSay) {
  constexpr const char* kTramadol =
      "Tramadol 50mg is schedule H; require pharmacist approval and signature trail.";
  // Follows the product's name directly, hence the leading blank.
  constexpr const char* kPregnancy = " needs pregnancy contraindication review before dispense.";
  // In the baskets without a customer, P5 with P3 meets rule R1 because Aspirin is in the basket
  // itself, and the finding is put on P3 alone. P3 by itself finds nothing. P4 needs no partner:
  // R2 applies as soon as the product is present, with null evidence and its severity "Severe"
  // passed on as written.
  struct Case {
    const char* body;
    // The expected ids in the order of the answer, which need not be that of the request: P5, P3
    // comes back as P3, P5.
    const char* products;
    // The order counts as well, since JSON arrays compare element by element: P3 for c1 must list
    // pregnancy before interaction.
    Json findings;
  } cases[] = {
      {R"({"customerId":" c1 ","productIds":["P1","P1","nope",7]})", R"(["P1"])",
       {{"P1", "allergy", "critical", "Pen V matches recorded high allergy: PENICILLIN.",
         "PENICILLIN"}}},
      // Terms match whole; a blank schedule is none.
      {R"({"customerId":"c1","productIds":["P6"]})", R"(["P6"])", Json::array()},
      {R"({"customerId":"c1","productIds":["P7"]})", R"(["P7"])", Json::array()},
      {R"({"customerId":"c1","productIds":["P2"]})", R"(["P2"])",
       {{"P2", "pregnancy", "critical", std::string("Sodium Valproate 200mg") + kPregnancy,
         "Sodium Valproate 200mg"}}},
      {R"({"customerId":"c9","productIds":["P2"]})", R"(["P2"])", Json::array()},
      // The Warfarin allergy is inactive; the medication list's "ASPIRIN " meets rule R1.
      {R"({"customerId":"c1","productIds":["P3"]})", R"(["P3"])",
       {{"P3", "pregnancy", "critical", std::string("Coumadin") + kPregnancy, "Warfarin"},
        {"P3", "interaction", "warning", "Medication review required.", "Aspirin"}}},
      {R"({"productIds":["P5","P3"]})", R"(["P3","P5"])",
       {{"P3", "interaction", "warning", "Medication review required.", "Aspirin"}}},
      {R"({"productIds":["P3"]})", R"(["P3"])", Json::array()},
      {R"({"customerId":"  ","productIds":["P4"]})", R"(["P4"])",
       {{"P4", "controlled-substance", "high", kTramadol, "H"},
        {"P4", "interaction", "Severe", "Do not combine.", nullptr}}},
  };
  for (const Case& c : cases) {
    ApiResponse answer = check(c.body);
    // Stops at the first failed answer, because the lines below read fields that an error body
    // need not have.
    ASSERT_EQ(answer.status, 200) << c.body << " " << answer.body;
    Json body = body_of(answer);
    Json ids = Json::array();
    for (const Json& product : body["products"]) ids.push_back(product["id"]);
    EXPECT_EQ(ids, Json::parse(c.products)) << c.body;
    EXPECT_EQ(findings(body), c.findings) << c.body;
  }

  // Looks at the parts that the table leaves out: the trimmed customer id, the full shape of a
  // product and the product name in a warning.
  Json first = body_of(check(R"({"customerId":" c1 ","productIds":["P1"]})"));
  EXPECT_EQ(first["customerId"], "c1");
  EXPECT_EQ(first["products"], Json::parse(R"([{"id":"P1","name":"Pen V",
      "genericName":"Penicillin","drugSchedule":null}])"));
  EXPECT_EQ(first["warnings"][0]["productName"], "Pen V");

  // A body that does not parse, or is not an object, counts as an empty request: status 200 with a
  // null customer and no findings. Saving a profile is stricter and answers 400.
  for (const char* nothing : {"not json", "[1]", ""}) {
    ApiResponse answer = check(nothing);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(body_of(answer), Json::parse(R"({"customerId":null,"products":[],"warnings":[]})"))
        << nothing;
  }
}

// The recorded spelling of a severity matters: "high" gives a critical warning in the other tests,
// while "High" gives only "warning" and appears unchanged in the message. A recorded reaction,
// trimmed to "hives", takes the allergen's place as evidence.
TEST_F(PharmacySafetyTest, AllergySeverityAndUnreadableMedicationsAsRecorded) {
  run("UPDATE pharmacy_patient_allergies SET severity = 'High', reaction = ' hives ' "
      "WHERE id = 'A1'");
  // The number 5 makes the whole list unreadable, so even its "ASPIRIN" is not used. P3 therefore
  // loses the interaction finding of rule R1 but keeps the pregnancy finding, which comes from the
  // same profile row.
  run("UPDATE pharmacy_patient_profiles SET active_medications = '[\"ASPIRIN\", 5]' "
      "WHERE id = 'PR1'");
  Json body = body_of(check(R"({"customerId":"c1","productIds":["P1","P3"]})"));
  EXPECT_EQ(findings(body),
            Json::parse(R"([["P1","allergy","warning",
                "Pen V matches recorded High allergy: PENICILLIN.","hives"],
                ["P3","pregnancy","critical",
                "Coumadin needs pregnancy contraindication review before dispense.","Warfarin"]])"));
}

// A failed read must not look like a check without findings, so the answer carries an error and
// the store's own message.
TEST_F(PharmacySafetyTest, ACheckWhoseDataCannotBeReadFails) {
  run("ALTER TABLE pharmacy_patient_allergies RENAME TO pharmacy_allergies_gone");
  ApiResponse damaged = check(R"({"customerId":"c1","productIds":["P1"]})");
  EXPECT_EQ(damaged.status, 500);
  EXPECT_EQ(body_of(damaged)["error"], "pharmacy_safety_check_failed");
  EXPECT_EQ(body_of(damaged)["message"], "no such table: pharmacy_patient_allergies");
  // Without a customer the allergies are not needed, so the same damaged store still answers.
  EXPECT_EQ(check(R"({"productIds":["P1"]})").status, 200);

  // A retail store lacks the product columns the check reads. That gives 400 instead of the 500
  // for a damaged pharmacy store, and it happens even for "{}", where no product is asked for.
  ApiState retail;
  retail.data_dir = env_.scope_dir("retail", "other");
  testing_support::make_schema_store(retail.data_dir, 1);
  set_active_industry_code(1);
  for (const char* body : {R"({"productIds":["P1"]})", "{}"}) {
    ApiResponse answer = pharmacy_safety_check(retail, request("POST", body));
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(body_of(answer)["error"], "pharmacy_safety_check_failed");
    EXPECT_EQ(body_of(answer)["message"], "no such column: generic_name");
  }
}

TEST_F(PharmacySafetyTest, AProfileSaveReplacesTheOneProfileOfItsCustomer) {
  // A customer without records gets an empty list and a null profile, not an error.
  EXPECT_EQ(body_of(get_patient_safety_profile(state_, "c9")),
            Json::parse(R"({"allergies":[],"profile":null})"));

  ApiResponse first = save_patient_safety_profile(
      state_, "c2",
      request("PUT", R"({"medicalRecordNo":"MR-1","activeMedications":["Aspirin","Ibuprofen"],
                         "isPregnant":true,"customerId":"x"})"));
  ASSERT_EQ(first.status, 200) << first.body;
  Json saved = body_of(first);
  EXPECT_EQ(saved["customerId"], "c2");
  EXPECT_EQ(saved["medicalRecordNo"], "MR-1");
  EXPECT_EQ(saved["activeMedications"], Json::parse(R"(["Aspirin","Ibuprofen"])"));
  EXPECT_EQ(saved["isPregnant"], true);
  EXPECT_EQ(saved["createdAt"], kPinnedTime);
  // The list is kept as JSON text in one column; the answer turns it back into an array.
  EXPECT_EQ(rows("SELECT active_medications FROM pharmacy_patient_profiles WHERE "
                 "customer_id = 'c2'"),
            Json::parse(R"([{"activeMedications":"[\"Aspirin\",\"Ibuprofen\"]"}])"));

  // This is 2023-11-14T22:14:20Z, the createdAt expected below, which shows that a later save
  // renews that time too.
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(1700000060000); });
  Json replaced =
      body_of(save_patient_safety_profile(state_, "c2", request("PUT", R"({"isPregnant":"true"})")));
  // The row keeps its id, but its content is replaced, not merged: the record number and
  // medications left out of the second save are cleared.
  EXPECT_EQ(replaced["id"], saved["id"]);
  EXPECT_EQ(replaced["medicalRecordNo"], nullptr);
  EXPECT_EQ(replaced["activeMedications"], Json::array());
  // The text "true" does not count as a yes, while the number 1 in the next save does.
  EXPECT_EQ(replaced["isPregnant"], false);
  EXPECT_EQ(replaced["createdAt"], "2023-11-14T22:14:20Z");
  Json flagged =
      body_of(save_patient_safety_profile(state_, "c2", request("PUT", R"({"isPregnant":1})")));
  EXPECT_EQ(flagged["isPregnant"], true);
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM pharmacy_patient_profiles WHERE customer_id = 'c2'"),
            Json::parse(R"([{"n":1}])"));

  ApiResponse garbled = save_patient_safety_profile(state_, "c2", request("PUT", "{"));
  EXPECT_EQ(garbled.status, 400);
  EXPECT_EQ(body_of(garbled)["error"], "invalid_json");
}

// Ten threads make the first save for c3 together. If looking for a profile and inserting one were
// separable steps, two threads could both find none and leave two rows; each saver must still be
// answered with 200.
TEST_F(PharmacySafetyTest, FirstSavesAtOnceLeaveOneProfile) {
  std::vector<std::thread> savers;
  for (int i = 0; i < 10; ++i) {
    savers.emplace_back([this] {
      ApiResponse answer =
          save_patient_safety_profile(state_, "c3", request("PUT", R"({"isPregnant":true})"));
      EXPECT_EQ(answer.status, 200) << answer.body;
    });
  }
  // All savers must have finished before the rows are counted, and before the fixture they use
  // through this goes away.
  for (std::thread& saver : savers) saver.join();
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM pharmacy_patient_profiles WHERE customer_id = 'c3'"),
            Json::parse(R"([{"n":1}])"));
}

// Adding answers with the record as it was sent, while the stored row is trimmed and completed.
TEST_F(PharmacySafetyTest, AllergiesAreAddedAndListedNewestFirst) {
  ApiResponse added = add_patient_allergy(
      state_, "c2", request("POST", R"({"allergen":" PENICILLIN ","severity":"high"})"));
  ASSERT_EQ(added.status, 201) << added.body;
  Json record = body_of(added);
  EXPECT_EQ(record["customerId"], "c2");
  EXPECT_EQ(record["recordedAt"], kPinnedTime);
  // The blanks are still in the answer, but the row read below holds "PENICILLIN" with type "drug"
  // and status "active", which the request did not give.
  EXPECT_EQ(record["allergen"], " PENICILLIN ");
  EXPECT_FALSE(record.contains("status"));
  EXPECT_EQ(rows("SELECT allergen, allergen_type, status FROM pharmacy_patient_allergies WHERE "
                 "customer_id = 'c2'"),
            Json::parse(R"([{"allergen":"PENICILLIN","allergenType":"drug","status":"active"}])"));

  // The second allergy needs a later time; with equal times, newest first would not decide the
  // order.
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(1700000060000); });
  ASSERT_EQ(add_patient_allergy(state_, "c2",
                                request("POST", R"({"allergen":"Latex","status":"inactive"})"))
                .status,
            201);
  // The profile lists inactive allergies as well, whereas the safety check ignores them.
  Json listed = body_of(get_patient_safety_profile(state_, "c2"))["allergies"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["allergen"], "Latex");
  EXPECT_EQ(listed[0]["status"], "inactive");
  EXPECT_EQ(listed[1]["allergen"], "PENICILLIN");
}

// If a failed read came back with a null profile, it could not be told from a customer who has
// none.
TEST_F(PharmacySafetyTest, AProfileThatCannotBeReadIsAnErrorNotAnEmptyForm) {
  run("ALTER TABLE pharmacy_patient_profiles RENAME TO pharmacy_profiles_gone");
  ApiResponse damaged = get_patient_safety_profile(state_, "c1");
  EXPECT_EQ(damaged.status, 500);
  EXPECT_EQ(body_of(damaged)["error"], "pharmacy_patient_profile_read_failed");

  // The retail store gives the same error code as the damaged one, and only the status differs:
  // 400 here, 500 above.
  ApiState retail;
  retail.data_dir = env_.scope_dir("retail", "other");
  testing_support::make_schema_store(retail.data_dir, 1);
  set_active_industry_code(1);
  ApiResponse elsewhere = get_patient_safety_profile(retail, "c1");
  EXPECT_EQ(elsewhere.status, 400);
  EXPECT_EQ(body_of(elsewhere)["error"], "pharmacy_patient_profile_read_failed");
}

}  // namespace
}  // namespace pos
