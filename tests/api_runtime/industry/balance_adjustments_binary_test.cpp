// The invoicing balance adjustments through their route in the till executable: stored by their
// writer on an invoicing till, refused where the layout keeps none.
#include <gtest/gtest.h>

#include <string>

#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Each till gets the table layout of its industry, so the same route ends in a stored row on one
// and in a database error on the other.
TEST(BalanceAdjustmentsInTheTill, AreStoredOnAnInvoicingTillAndRefusedElsewhere) {
  testing_support::OnboardedTill invoicing(6);
  ASSERT_TRUE(invoicing.ready());
  // The amount is sent as text and must be stored as the number 12.5.
  TestResponse created = invoicing.send("POST", "/api/invoicing/balance-adjustments",
                                        R"({"customerId":"c1","amount":"12.5"})");
  ASSERT_EQ(created.status, 201u) << created.body;
  // Reads the table directly, so the check does not lean on another route. Columns come back in
  // camel case: tenant_id is read as tenantId.
  auto stored = query_rows_json(invoicing.scope_dir(),
                                "SELECT id, tenant_id, customer_id, document_id, adjustment_type, "
                                "amount FROM customer_balance_adjustments",
                                {});
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0]["id"], json_of(created)["id"]);
  EXPECT_EQ((*stored)[0]["tenantId"], invoicing.tenant_id());
  EXPECT_EQ((*stored)[0]["customerId"], "c1");
  // The request named neither a document nor a type: the first stays null, the second falls back
  // to "manual_credit".
  EXPECT_EQ((*stored)[0]["documentId"], nullptr);
  EXPECT_EQ((*stored)[0]["adjustmentType"], "manual_credit");
  EXPECT_EQ((*stored)[0]["amount"], 12.5);

  // Number parsers such as strtod accept "inf" as infinity, so an amount must be finite as well as
  // readable.
  TestResponse endless =
      invoicing.send("POST", "/api/invoicing/balance-adjustments", R"({"amount":"inf"})");
  EXPECT_EQ(endless.status, 400u);
  EXPECT_EQ(json_of(endless)["error"], "invalid_amount");

  testing_support::OnboardedTill retail(1);
  ASSERT_TRUE(retail.ready());
  // An empty body gets as far as the write here, and the message is SQLite's own.
  TestResponse refused = retail.send("POST", "/api/invoicing/balance-adjustments", "{}");
  EXPECT_EQ(refused.status, 400u) << refused.body;
  EXPECT_EQ(json_of(refused)["error"], "industry_record_write_failed");
  EXPECT_EQ(json_of(refused)["message"], "no such table: customer_balance_adjustments");
}

}  // namespace
}  // namespace pos
