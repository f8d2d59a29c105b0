// The pharmacy's patient safety, safety check and dashboard routes in the till executable itself.
#include <gtest/gtest.h>

#include <string>

#include "core/base/json.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

// Drives the running till over its HTTP routes: it creates a product, saves a profile for c2 and
// an allergy for c1, then asks for a safety check on c1. The check has to combine the product and
// allergy stored by the earlier requests, so the order of calls matters. The dashboard is read
// last, from the same till.
TEST(PharmacyRoutesInTheTill, APatientsRecordsReachTheSafetyCheck) {
  testing_support::OnboardedTill till(2);
  ASSERT_TRUE(till.ready());

  auto context = till.send("GET", "/api/terminals/context");
  ASSERT_EQ(context.status, 200u) << context.body;
  const std::string location =
      Json::parse(context.body)["locations"][0]["id"].get<std::string>();
  auto created = till.send("POST", "/api/products?locationId=" + location,
                           Json{{"name", "Pen V"}, {"genericName", "Penicillin"}, {"price", 5}}
                               .dump());
  ASSERT_EQ(created.status, 201u) << created.body;
  std::string pen = Json::parse(created.body)["id"].get<std::string>();

  // The customer comes from the path, so the "x" in the body must not end up as the saved
  // customerId.
  auto profile = till.send(
      "PUT", "/api/pharmacy/patient-safety/c2/profile",
      R"({"medicalRecordNo":"MR-1","activeMedications":["Aspirin","Ibuprofen"],"isPregnant":true,
          "customerId":"x"})");
  ASSERT_EQ(profile.status, 200u) << profile.body;
  Json saved = Json::parse(profile.body);
  EXPECT_EQ(saved["customerId"], "c2");
  EXPECT_EQ(saved["activeMedications"], Json::parse(R"(["Aspirin","Ibuprofen"])"));
  EXPECT_EQ(saved["isPregnant"], true);

  auto allergy = till.send("POST", "/api/pharmacy/patient-safety/c1/allergies",
                           R"({"allergen":" PENICILLIN ","severity":"high"})");
  ASSERT_EQ(allergy.status, 201u) << allergy.body;
  EXPECT_EQ(Json::parse(allergy.body)["customerId"], "c1");

  // Blanks round the customer id are trimmed, the repeated product counts once, and the unknown id
  // and the number 7 are dropped without failing the check.
  auto checked = till.send(
      "POST", "/api/pharmacy/safety-check",
      Json{{"customerId", " c1 "}, {"productIds", Json::array({pen, pen, "nope", 7})}}.dump());
  ASSERT_EQ(checked.status, 200u) << checked.body;
  Json result = Json::parse(checked.body);
  EXPECT_EQ(result["customerId"], "c1");
  ASSERT_EQ(result["products"].size(), 1u);
  EXPECT_EQ(result["products"][0]["id"], pen);
  // Only the allergy can match: the pregnancy and the medications were saved for c2, not c1.
  ASSERT_EQ(result["warnings"].size(), 1u) << checked.body;
  EXPECT_EQ(result["warnings"][0]["type"], "allergy");
  EXPECT_EQ(result["warnings"][0]["severity"], "critical");
  EXPECT_EQ(result["warnings"][0]["message"], "Pen V matches recorded high allergy: PENICILLIN.");

  auto dashboard = till.send("GET", "/api/pharmacy/dashboard");
  ASSERT_EQ(dashboard.status, 200u) << dashboard.body;
  Json counters = Json::parse(dashboard.body);
  EXPECT_EQ(counters.size(), 9u);
  // The profile and allergy saved above leave all nine counters at zero.
  for (const auto& [name, count] : counters.items()) EXPECT_EQ(count, 0) << name;
}

}  // namespace
}  // namespace pos
