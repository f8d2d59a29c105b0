// The pharmacy, inventory and programme write routes in the till executable: records created
// with their fallbacks and listed, store refusals, the inventory permission, programme saves
// that create under the screen's own id, and the programmes and a patient's safety records that
// only a manager (or the promotions key) writes.
#include <gtest/gtest.h>

#include <string>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Reads the store under the till's scope directory directly, so a check does not depend on what a
// route chooses to answer. A failed read fails the test but still returns an empty array, so a
// caller that indexes the result checks its size first or relies on a query that yields a row.
Json rows(const testing_support::OnboardedTill& till, const std::string& sql) {
  auto read = query_rows_json(till.scope_dir(), sql, {});
  EXPECT_TRUE(read.ok()) << sql;
  return read.ok() ? Json(*read) : Json::array();
}

// The listed record of `id` from a list answer; null when it is not listed once.
Json listed(const TestResponse& list, const std::string& id) {
  // Starts as null and stays null when nothing matches.
  Json found;
  int seen = 0;
  for (const Json& record : json_of(list)) {
    if (record.value("id", std::string()) == id) {
      found = record;
      ++seen;
    }
  }
  // A duplicate is treated like a missing record: with two entries of the same id `seen` is 2 and
  // null comes back, so a route that lists a record twice cannot pass on its last copy.
  return seen == 1 ? found : Json();
}

// Uses EXPECT because the ASSERT macros only work in functions returning void. An answer without
// an id gives an empty string.
std::string created_id(const TestResponse& answer) {
  EXPECT_EQ(answer.status, 201u) << answer.body;
  return json_of(answer).value("id", std::string());
}

TEST(IndustryWritesInTheTill, PharmacyRecordsAreCreatedWithTheirFallbacks) {
  testing_support::OnboardedTill till(2);
  ASSERT_TRUE(till.ready());

  // The body names only the product, so quantity 1, the two empty texts and the pending status are
  // the route's own fallbacks. Reading members with a null default makes an absent member fail the
  // comparison.
  std::string approval = created_id(
      till.send("POST", "/api/pharmacy/controlled-approvals", R"({"productId":"p-77"})"));
  Json approved = listed(till.send("GET", "/api/pharmacy/controlled-approvals"), approval);
  EXPECT_EQ(approved.value("quantity", Json()), 1) << approved;
  EXPECT_EQ(approved.value("schedule", Json()), "");
  EXPECT_EQ(approved.value("approvalReason", Json()), "");
  EXPECT_EQ(approved.value("status", Json()), "pending");

  // The name arrives padded and is stored trimmed. The flag arrives as the text "true", which does
  // not count as the boolean, so it is stored as 0.
  std::string entry =
      created_id(till.send("POST", "/api/pharmacy/formulary",
                           R"({"genericName":" Amoxicillin ","isControlled":"true"})"));
  Json formulary = listed(till.send("GET", "/api/pharmacy/formulary"), entry);
  EXPECT_EQ(formulary.value("genericName", Json()), "Amoxicillin") << formulary;
  EXPECT_EQ(formulary.value("isControlled", Json()), 0);

  // There is no fallback for the product of a batch: the insert reaches the store, and the store's
  // own constraint text comes back as the message of a 400.
  TestResponse refused = till.send("POST", "/api/batches", "{}");
  EXPECT_EQ(refused.status, 400u) << refused.body;
  EXPECT_EQ(json_of(refused)["error"], "industry_record_write_failed");
  EXPECT_EQ(json_of(refused)["message"], "NOT NULL constraint failed: product_batches.product_id");

  // The date is sent as `expiresAt`, which does not reach `expiryDate`: the listed batch below
  // still carries the fallback at the end of 2099.
  std::string batch = created_id(
      till.send("POST", "/api/batches", R"({"productId":"p-77","expiresAt":"2027-05-01"})"));
  // The quantity is sent as the text "12" and read back as the number 12.
  TestResponse edited = till.send("PUT", "/api/batches/" + batch, R"({"quantity":"12"})");
  EXPECT_EQ(edited.status, 200u) << edited.body;
  Json batches = json_of(till.send("GET", "/api/batches/by-product/p-77"));
  ASSERT_EQ(batches.size(), 1u) << batches;
  EXPECT_EQ(batches[0].value("quantity", Json()), 12);
  EXPECT_EQ(batches[0].value("expiryDate", Json()), "2099-12-31T00:00:00.000Z");
  // The batch body named no location, so the batch is expected to carry the store's own. Its id is
  // read from the store because the test cannot know it beforehand.
  Json location = rows(till, "SELECT id FROM locations LIMIT 1");
  ASSERT_EQ(location.size(), 1u);
  EXPECT_EQ(batches[0].value("locationId", Json()), location[0]["id"]);

  // A batch update never creates: an unknown id is a 404 with an empty body, unlike the programme
  // saves below, where a PUT on a new id answers 201.
  TestResponse missing = till.send("PUT", "/api/batches/nope", "{}");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");
}

TEST(IndustryWritesInTheTill, StockRecordsNeedTheInventoryPermission) {
  testing_support::OnboardedTill till(2);
  ASSERT_TRUE(till.ready());
  // The product route takes the location as a query parameter, so its id is fetched first from the
  // terminal context.
  std::string location =
      json_of(till.send("GET", "/api/terminals/context"))["locations"][0].value("id", "");
  std::string product = created_id(till.send("POST", "/api/products?locationId=" + location,
                                             Json{{"name", "Gum"}, {"price", 5}}.dump()));
  ASSERT_FALSE(product.empty());

  // Only product and quantity are sent; reason, status and time are filled in. The time is checked
  // only for being text, since this test does not fix the clock of the till process.
  std::string wastage = created_id(till.send("POST", "/api/inventory/wastage",
                                             Json{{"productId", product}, {"quantity", 2}}.dump()));
  Json logged = listed(till.send("GET", "/api/inventory/wastage"), wastage);
  EXPECT_EQ(logged.value("reason", Json()), "Wastage") << logged;
  EXPECT_EQ(logged.value("status", Json()), "posted");
  EXPECT_TRUE(logged.value("occurredAt", Json()).is_string());

  // The product exists, which leaves the unknown vendor as the reference meant to fail. As with
  // the batch above, the store's constraint text is passed on in a 400.
  TestResponse foreign = till.send("PUT", "/api/inventory/supplier-catalog",
                                   Json{{"vendorId", "nope"}, {"productId", product}}.dump());
  EXPECT_EQ(foreign.status, 400u) << foreign.body;
  EXPECT_EQ(json_of(foreign)["message"], "FOREIGN KEY constraint failed");

  Json user = {{"email", "cashier@till.test"},
               {"role", 3},
               {"password", "cashier-secret-1"},
               {"firstName", "Cash"}};
  ASSERT_EQ(till.send("POST", "/api/users", user.dump()).status, 201u);
  TestResponse login = testing_support::send_to_till(
      till.port(), "POST", "/api/auth/login",
      Json{{"identifier", "cashier@till.test"}, {"password", "cashier-secret-1"}}.dump());
  ASSERT_EQ(login.status, 200u) << login.body;
  std::string token = json_of(login).value("accessToken", "");
  // One list of ids over all four tables, so a row stored by any of the refused writes would
  // change it. It already holds the wastage row logged above, which is why it is compared with a
  // later reading instead of with an empty array.
  Json before = rows(till,
                     "SELECT id FROM wastage_logs UNION ALL SELECT id FROM "
                     "inventory_reservations UNION ALL SELECT id FROM reorder_suggestions "
                     "UNION ALL SELECT id FROM supplier_catalog_items");
  // Only the first element spells out std::pair. The list's element type is deduced from it, and
  // the other braces are converted to that type.
  for (const auto& [method, target] : {std::pair{"POST", "/api/inventory/wastage"},
                                       {"POST", "/api/inventory/reservations"},
                                       {"POST", "/api/inventory/reorder-suggestions"},
                                       {"PUT", "/api/inventory/supplier-catalog"}}) {
    // The same short body goes to all four routes, and each must answer with the missing
    // permission, not with a complaint about the body.
    TestResponse denied = testing_support::send_to_till(till.port(), method, target,
                                                        Json{{"productId", product}}.dump(), token);
    EXPECT_EQ(denied.status, 403u) << target << " " << denied.body;
    EXPECT_EQ(json_of(denied)["error"], "permission_required") << target;
    // The expected sentence is looked up by permission name, so rewording it in the permission
    // table does not break this test.
    EXPECT_EQ(json_of(denied)["message"], std::string(permission_need("inventory.manage")));
  }
  // The query has to stay the same as the one that filled `before`, as the two arrays are compared
  // element by element.
  EXPECT_EQ(rows(till,
                 "SELECT id FROM wastage_logs UNION ALL SELECT id FROM "
                 "inventory_reservations UNION ALL SELECT id FROM reorder_suggestions "
                 "UNION ALL SELECT id FROM supplier_catalog_items"),
            before);
}

TEST(IndustryWritesInTheTill, ProgrammeSavesCreateUnderTheScreensId) {
  testing_support::OnboardedTill till(2);
  ASSERT_TRUE(till.ready());
  // `r-1` is not in the store yet, so the PUT creates it under the id in the path and answers 201.
  TestResponse created =
      till.send("PUT", "/api/loyalty/rules/r-1",
                R"({"name":"Gold","earnRate":2,"isActive":true,"appliesTo":{}})");
  EXPECT_EQ(created.status, 201u) << created.body;
  EXPECT_EQ(json_of(created)["id"], "r-1");
  // The second save finds the rule and answers 200. It sends only the earn rate, and the name must
  // still be "Gold" afterwards: a save changes the members it carries and keeps the rest.
  TestResponse saved = till.send("PUT", "/api/loyalty/rules/r-1", R"({"earnRate":3})");
  EXPECT_EQ(saved.status, 200u) << saved.body;
  Json rule = listed(till.send("GET", "/api/loyalty/rules"), "r-1");
  EXPECT_EQ(rule.value("name", Json()), "Gold") << rule;
  EXPECT_EQ(rule.value("earnRate", Json()), 3);

  // An empty body is enough for a first save. The fallback of `variablesJson` is the text "[]",
  // not an array.
  EXPECT_EQ(till.send("PUT", "/api/notifications/templates/t-1", "{}").status, 201u);
  Json templated = listed(till.send("GET", "/api/notifications/templates"), "t-1");
  EXPECT_EQ(templated.value("name", Json()), "Template") << templated;
  EXPECT_EQ(templated.value("variablesJson", Json()), "[]");
  EXPECT_EQ(till.send("PUT", "/api/campaigns/k-1", "{}").status, 201u);
  EXPECT_EQ(till.send("PUT", "/api/loyalty/tiers/tier-1", "{}").status, 201u);
}

// Loyalty rules and tiers and campaigns decide what a customer earns and is given, message
// templates what every customer is told, and a patient's profile, allergies and the formulary
// what the check before a dispense lets pass: staff and a cashier are refused with the sentence
// of what they lack and nothing is stored; a manager's write is stored.
TEST(IndustryWritesInTheTill, ProgrammesAndSafetyRecordsAreAManagersToWrite) {
  testing_support::OnboardedTill till(2);
  ASSERT_TRUE(till.ready());
  // Each password is built from the role number, so role 3 gets "secret-3". The logins below
  // rebuild it the same way, and the manager's is written out as "secret-2".
  for (const auto& [email, role] : {std::pair{"staff@till.test", 4}, std::pair{"cashier@till.test", 3},
                                    std::pair{"manager@till.test", 2}}) {
    Json user = {{"email", email}, {"role", role}, {"password", "secret-" + std::to_string(role)},
                 {"firstName", "Test"}};
    ASSERT_EQ(till.send("POST", "/api/users", user.dump()).status, 201u) << email;
  }
  // One write to attempt, the table its row would land in and the sentence a refusal must carry.
  // The same entries serve the refused accounts and the manager, so each body has to be one the
  // route accepts.
  struct Write {
    const char* method;
    const char* target;
    const char* body;
    const char* table;
    std::string refusal;
  };
  const std::string promotions(permission_need("promotions.manage"));
  // Two kinds of refusal are mixed here: rules, tiers and campaigns hang on the promotions
  // permission, while the other four ask for the manager role and say so in a fixed sentence.
  const Write writes[] = {
      {"PUT", "/api/loyalty/rules/r-9", R"({"name":"All points","earnRate":100})", "loyalty_rules",
       promotions},
      {"PUT", "/api/loyalty/tiers/t-9", R"({"name":"Gold"})", "loyalty_tiers", promotions},
      {"PUT", "/api/campaigns/k-9", R"({"name":"Everything free"})", "campaign_rules", promotions},
      {"PUT", "/api/notifications/templates/n-9", R"({"name":"Hello"})", "notification_templates",
       "Manager role is required."},
      {"POST", "/api/pharmacy/formulary", R"({"genericName":"Warfarin","productId":"p-1"})",
       "pharmacy_formulary_entries", "Manager role is required."},
      {"PUT", "/api/pharmacy/patient-safety/c1/profile", R"({"activeMedications":[],"isPregnant":false})",
       "pharmacy_patient_profiles", "Manager role is required."},
      {"POST", "/api/pharmacy/patient-safety/c1/allergies", R"({"allergen":"None"})",
       "pharmacy_patient_allergies", "Manager role is required."},
  };
  // A table name cannot be bound as a statement parameter, so it is joined into the text; the
  // names come only from the array above.
  const auto count = [&](const char* table) {
    return rows(till, std::string("SELECT COUNT(*) AS n FROM ") + table)[0]["n"].get<int64_t>();
  };
  for (const auto& [email, role] : {std::pair{"staff@till.test", 4}, std::pair{"cashier@till.test", 3}}) {
    TestResponse login = testing_support::send_to_till(
        till.port(), "POST", "/api/auth/login",
        Json{{"identifier", email}, {"password", "secret-" + std::to_string(role)}}.dump());
    ASSERT_EQ(login.status, 200u) << login.body;
    const std::string token = json_of(login).value("accessToken", "");
    for (const Write& write : writes) {
      // Counted again before each write, so a stored row is reported against the route that stored
      // it.
      const int64_t before = count(write.table);
      TestResponse refused =
          testing_support::send_to_till(till.port(), write.method, write.target, write.body, token);
      EXPECT_EQ(refused.status, 403u) << email << " " << write.target << " " << refused.body;
      EXPECT_EQ(json_of(refused)["message"], write.refusal) << email << " " << write.target;
      EXPECT_EQ(count(write.table), before) << email << " " << write.target;
    }
  }
  // The manager goes last and reuses the same ids. Because the refusals stored nothing, `r-9` and
  // the others are still free and each write adds a row; a leftover row would turn the PUT into an
  // update and the count would not rise by one.
  TestResponse login = testing_support::send_to_till(
      till.port(), "POST", "/api/auth/login",
      Json{{"identifier", "manager@till.test"}, {"password", "secret-2"}}.dump());
  ASSERT_EQ(login.status, 200u) << login.body;
  const std::string manager = json_of(login).value("accessToken", "");
  for (const Write& write : writes) {
    const int64_t before = count(write.table);
    TestResponse stored =
        testing_support::send_to_till(till.port(), write.method, write.target, write.body, manager);
    // Any success status will do here, because the list mixes POST and PUT routes; the row count
    // is the real check.
    EXPECT_LT(stored.status, 300u) << write.target << " " << stored.body;
    EXPECT_EQ(count(write.table), before + 1) << write.target;
  }
}

}  // namespace
}  // namespace pos
