// A product's substitutes, the prescription's order link and the pharmacy dashboard's counters on
// a pharmacy store.
#include "core/api_runtime/industry/pharmacy_operations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/api_runtime/industry/pharmacy_fixture.h"

namespace pos {
namespace {

using PharmacyOperationsTest = testing_support::PharmacyStoreTest;

// Substitutes are found through the `substitution_group` that entries share, so the seeds give
// group G a product with two entries, two others with one each and an inactive one, plus a product
// outside any group.
TEST_F(PharmacyOperationsTest, SubstitutesAreTheOtherActiveEntriesOfTheProductsGroup) {
  run("INSERT INTO pharmacy_formulary_entries (id, tenant_id, product_id, generic_name, "
      "substitution_group, status, created_at) VALUES "
      "('FA1', 'local-tenant', 'A', 'g', 'G', 'active', 1), "
      "('FA2', 'local-tenant', 'A', 'g', 'G', 'active', 1), "
      "('FB', 'local-tenant', 'B', 'g', 'G', 'active', 1), "
      "('FC', 'local-tenant', 'C', 'g', 'G', 'active', 1), "
      "('FD', 'local-tenant', 'D', 'g', 'G', 'inactive', 1), "
      "('FX', 'local-tenant', 'X', 'g', NULL, 'active', 1)");
  // An absent `product` leaves the query parameter out altogether. The ids go into a multiset
  // because A has two entries in the group: a lookup that matched through both could return FB
  // twice, and a plain set would hide that.
  auto substitutes = [&](std::optional<std::string> product) {
    ApiRequest asked = request("GET", "");
    if (product) asked.query["productId"] = *product;
    ApiResponse answer = list_drug_substitutions(state_, asked);
    EXPECT_EQ(answer.status, 200);
    std::multiset<std::string> ids;
    for (const Json& entry : body_of(answer)) ids.insert(entry["id"].get<std::string>());
    return ids;
  };
  // Both of A's own entries are left out, not just one, and FD is missing because it is inactive.
  EXPECT_EQ(substitutes("A"), (std::multiset<std::string>{"FB", "FC"}));
  // X has no group, " A" is matched without trimming and so finds no product, and a missing id is
  // answered with an empty list, not an error.
  for (auto none : {std::optional<std::string>("X"), std::optional<std::string>(" A"),
                    std::optional<std::string>()}) {
    EXPECT_TRUE(substitutes(none).empty()) << none.value_or("(none)");
  }

  ApiRequest asked = request("GET", "");
  asked.query["productId"] = "B";
  Json entries = body_of(list_drug_substitutions(state_, asked));
  // For B these are FA1, FA2 and FC: entries are counted, not products, so A appears twice.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["substitutionGroup"], "G");
  EXPECT_EQ(entries[0]["isPreferred"], 0);
}

TEST_F(PharmacyOperationsTest, AnOrderIsLinkedToAPrescriptionAndAGarbledBodyChangesNothing) {
  run("INSERT INTO prescriptions (id, tenant_id, doctor_name, issued_at, created_at) VALUES "
      "('RX', 'local-tenant', 'Dr A', 1, 1)");
  // Reads the stored link, since the answer alone cannot show whether NULL or an empty text was
  // saved.
  auto order_link = [&] { return rows("SELECT order_id FROM prescriptions")[0]["orderId"]; };

  // The order id is trimmed before it is stored and answered.
  ApiResponse linked =
      attach_prescription_order(state_, "RX", request("POST", R"({"orderId":" o1 "})"));
  ASSERT_EQ(linked.status, 200) << linked.body;
  EXPECT_EQ(body_of(linked)["orderId"], "o1");
  EXPECT_EQ(order_link(), "o1");

  ApiResponse garbled = attach_prescription_order(state_, "RX", request("POST", "{"));
  EXPECT_EQ(garbled.status, 400);
  EXPECT_EQ(body_of(garbled)["error"], "invalid_json");
  // The link from the step before must survive a body that does not parse.
  EXPECT_EQ(order_link(), "o1");

  // An `orderId` that is not text clears the link. The row then holds NULL, while the answer shows
  // an empty string.
  ApiResponse cleared =
      attach_prescription_order(state_, "RX", request("POST", R"({"orderId":5})"));
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_EQ(body_of(cleared)["orderId"], "");
  EXPECT_EQ(order_link(), nullptr);

  // Sets a link again, so that the next request has something to clear.
  ASSERT_EQ(attach_prescription_order(state_, "RX", request("POST", R"({"orderId":"o2"})")).status,
            200);
  // An empty body counts as one without an `orderId` and clears the link; it is not refused as "{"
  // is.
  EXPECT_EQ(attach_prescription_order(state_, "RX", request("POST", "")).status, 200);
  EXPECT_EQ(order_link(), nullptr);

  ApiResponse unknown = attach_prescription_order(state_, "nope", request("POST", "{}"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "");
}

// The nine counters that every dashboard answer carries. Tests compare the whole object, so a
// missing or extra counter fails them too.
Json zero_counters() {
  return Json{{"prescriptionVolume", 0},    {"controlledPending", 0},
              {"claimApprovalsPending", 0}, {"openRecalls", 0},
              {"recallExposureCustomers", 0}, {"refillRemindersDue", 0},
              {"partialFills", 0},          {"coldChainExcursions", 0},
              {"expiringStockCount", 0}};
}

TEST_F(PharmacyOperationsTest, AnEmptyOrForeignStoreCountsNothing) {
  EXPECT_EQ(body_of(pharmacy_dashboard(state_)), zero_counters());
  // A second state whose store is made with schema 1, where the fixture uses 2. The dashboard
  // still answers 200 with all counters at 0.
  ApiState retail;
  retail.data_dir = env_.scope_dir("retail", "other");
  testing_support::make_schema_store(retail.data_dir, 1);
  ApiResponse answer = pharmacy_dashboard(retail);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(body_of(answer), zero_counters());
}

// Each case fills one or more tables and names just the counters that should move; all others are
// expected to stay 0.
TEST_F(PharmacyOperationsTest, TheDashboardCountsEachTableAsItsCounterSays) {
  // In the first case a closed recall is not open but its customers still count: 12 + 3 + 2 = 17,
  // with '2.9' cut to 2, and the empty status of B2 counts as open. In the second, '1e300' is held
  // at INT64_MAX, and adding 9000000000000000000 to it would overflow, so the sum is held there as
  // well. Of the refill rows only F1 has less filled than authorized, which gives one partial
  // fill.
  struct Case {
    std::vector<std::string> seeds;
    Json counters;  // the members that are not 0
  } cases[] = {
      {{"INSERT INTO pharmacy_batch_recalls (id, tenant_id, recall_number, reason, "
        "effective_at, created_at, status, affected_customer_count) VALUES "
        "('B1', 'local-tenant', 'R1', 'r', 1, 1, 'closed', 12), "
        "('B2', 'local-tenant', 'R2', 'r', 1, 1, '', 3), "
        "('B3', 'local-tenant', 'R3', 'r', 1, 1, 'open', '2.9')"},
       {{"openRecalls", 2}, {"recallExposureCustomers", 17}}},
      // Counts past the 64-bit range are held at its bound, each and in the sum.
      {{"INSERT INTO pharmacy_batch_recalls (id, tenant_id, recall_number, reason, "
        "effective_at, created_at, status, affected_customer_count) VALUES "
        "('B1', 'local-tenant', 'R1', 'r', 1, 1, 'closed', 9000000000000000000), "
        "('B2', 'local-tenant', 'R2', 'r', 1, 1, 'closed', '1e300'), "
        "('B3', 'local-tenant', 'R3', 'r', 1, 1, 'closed', 'many')"},
       {{"recallExposureCustomers", INT64_MAX}}},
      {{"INSERT INTO pharmacy_claims (id, tenant_id, claim_number, created_at, status) VALUES "
        "('C1', 'local-tenant', 'N1', 1, 'draft'), ('C2', 'local-tenant', 'N2', 1, ' submitted '), "
        "('C3', 'local-tenant', 'N3', 1, 'Submitted')"},
       {{"claimApprovalsPending", 2}}},
      {{"INSERT INTO pharmacy_refill_reminders (id, tenant_id, customer_id, product_id, "
        "next_refill_at, created_at, reminder_status, quantity_authorized, quantity_filled) "
        "VALUES ('F1', 'local-tenant', 'c', 'p', 1, 1, 'scheduled', 30, 0), "
        "('F2', 'local-tenant', 'c', 'p', 1, 1, 'scheduled', 30, 30), "
        "('F3', 'local-tenant', 'c', 'p', 1, 1, 'sent', 0, 0)"},
       {{"refillRemindersDue", 2}, {"partialFills", 1}}},
      {{"INSERT INTO product_batches (id, tenant_id, product_id, location_id, batch_number, "
        "expiry_date, created_at, quantity, status) VALUES "
        "('T1', 'local-tenant', 'p', 'l1', 'b1', 1, 1, 4, 4), "
        "('T2', 'local-tenant', 'p', 'l1', 'b2', 1, 1, 0, 1), "
        "('T3', 'local-tenant', 'p', 'l1', 'b3', 1, 1, 9, 5)"},
       {{"expiringStockCount", 1}}},
      {{"INSERT INTO prescriptions (id, tenant_id, doctor_name, issued_at, created_at) VALUES "
        "('RX1', 'local-tenant', 'D', 1, 1), ('RX2', 'local-tenant', 'D', 1, 1)",
        "INSERT INTO pharmacy_controlled_substance_approvals (id, tenant_id, product_id, "
        "schedule, approval_reason, created_at, status) VALUES "
        "('K1', 'local-tenant', 'p', 'H', 'r', 1, 'pending'), "
        "('K2', 'local-tenant', 'p', 'H', 'r', 1, 'approved')",
        "INSERT INTO pharmacy_cold_chain_logs (id, tenant_id, temperature_celsius, recorded_at, "
        "created_at, status) VALUES ('L1', 'local-tenant', 9, 1, 1, 'excursion'), "
        "('L2', 'local-tenant', 4, 1, 1, 'in-range'), ('L3', 'other', 9, 1, 1, 'excursion')"},
       {{"prescriptionVolume", 2}, {"controlledPending", 1}, {"coldChainExcursions", 1}}},
  };
  // The cold-chain row L3 names this tenant and must not be counted. The tenant is added once,
  // outside the loop, because the clearing below leaves `tenants` alone.
  run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES "
      "('other', 'O', 'pharmacy', 1, 1)");
  for (const Case& c : cases) {
    // Rows of an earlier case would add to the counters, and the first two cases reuse the ids B1
    // to B3.
    for (const char* table :
         {"pharmacy_batch_recalls", "pharmacy_claims", "pharmacy_refill_reminders",
          "product_batches", "prescriptions", "pharmacy_controlled_substance_approvals",
          "pharmacy_cold_chain_logs"}) {
      run(std::string("DELETE FROM ") + table);
    }
    for (const std::string& seed : c.seeds) run(seed);
    Json expected = zero_counters();
    // `update` overwrites only the named members, so the zeros for the rest are compared as well.
    expected.update(c.counters);
    ApiResponse answer = pharmacy_dashboard(state_);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(body_of(answer), expected) << c.seeds.front();
  }
}

}  // namespace
}  // namespace pos
