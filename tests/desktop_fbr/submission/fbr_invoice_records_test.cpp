// The store operations on an order's `fbr_invoices` row: its creation with the frozen lines, the
// totals refresh, the write-back of an attempt and the fee raised on the order. Orders are sold
// with fiscal reporting off, so each test makes the rows itself.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/desktop_fbr/fbr_invoice_records.h"
#include "tests/desktop_fbr/submission/fiscal_till_fixture.h"

namespace pos {
namespace {

using testing_support::FiscalTillTest;

// Keeps the tenant and user fixed, so each test varies only the order, its total and its tax.
class FbrInvoiceRecords : public FiscalTillTest {
 protected:
  std::string ensure(const std::string& order, double total, double tax = 0) {
    return ensure_fbr_invoice_row(state(), tenant_id_, order, total, tax, "u-1");
  }
  Json order_total(const std::string& order) {
    // Taking the first row assumes the order exists. Column names come back in camel case, so
    // total_amount is read as totalAmount.
    return rows("SELECT total_amount, updated_at FROM orders WHERE id = ?1", {order})[0];
  }
};

TEST_F(FbrInvoiceRecords, AnOrderGetsOneRowWithItsLinesFrozen) {
  const std::string order = sell_trays(240);
  const std::string id = ensure(order, 241, 0);
  // A repeated call must return the id of the existing row instead of adding a second one, which
  // the row count below confirms.
  EXPECT_EQ(ensure(order, 241, 0), id);
  auto found = rows("SELECT * FROM fbr_invoices WHERE order_id = ?1", {order});
  ASSERT_EQ(found.size(), 1u);
  Json row = found[0];
  EXPECT_EQ(row["id"], id);
  EXPECT_EQ(row["status"], 1);
  EXPECT_EQ(row["attempts"], 0);
  EXPECT_EQ(row["totalAmount"], 241);
  EXPECT_EQ(row["createdAt"], t_);
  EXPECT_EQ(row["createdBy"], "u-1");
  // The frozen lines are stored as JSON text inside one column, so they need a second parse.
  Json snapshot = Json::parse(row["lineSnapshot"].get<std::string>());
  ASSERT_EQ(snapshot["lines"].size(), 1u);
  EXPECT_EQ(snapshot["lines"][0]["productName"], "Tray");
  EXPECT_EQ(snapshot["origin"], "desktop");
  EXPECT_EQ(snapshot["v"], 1);
  EXPECT_EQ(get_fbr_invoice_row(scope_dir_, order).value_or(Json())["id"], id);
  EXPECT_FALSE(get_fbr_invoice_row(scope_dir_, "no-such-order").has_value());
}

TEST_F(FbrInvoiceRecords, AnOpenRowTakesOnlyAHigherTotal) {
  const std::string order = sell_trays(240);
  ensure(order, 100, 10);
  // 100.004 is 100.00 when rounded to cents and so is not higher. Tax moves only together with the
  // total: the 50 passed here must not replace the stored 10.
  for (double lower : {100.004, 100.0, 99.0}) {
    ensure(order, lower, 50);
    Json row = *fiscal_row(order);
    EXPECT_EQ(row["totalAmount"], 100) << lower;
    EXPECT_EQ(row["taxAmount"], 10) << lower;
  }
  // The refresh writes the new total and tax, not only the attempt columns.
  run("UPDATE fbr_invoices SET status = 3, updated_at = 'before' WHERE order_id = ?1", {order});
  // 17.456 is stored as 17.46. The status stays 3, so a refresh does not reopen or close the row,
  // and the clock's time replaces the 'before' marker.
  ensure(order, 101, 17.456);
  Json row = *fiscal_row(order);
  EXPECT_EQ(row["totalAmount"], 101);
  EXPECT_EQ(row["taxAmount"], 17.46);
  EXPECT_EQ(row["updatedAt"], t_);
  EXPECT_EQ(row["status"], 3);

  // A stored total that is not a finite number (a synced or hand-edited row) does not pin the row:
  // the sale's real total replaces it.
  for (const char* stored : {"inf", "NaN", "-inf"}) {
    // Nothing is greater than infinity and every comparison with NaN is false, so a plain "is it
    // higher" test would keep such a value for good.
    run("UPDATE fbr_invoices SET total_amount = ?1 WHERE order_id = ?2", {std::string(stored), order});
    ensure(order, 102, 17);
    EXPECT_EQ((*fiscal_row(order))["totalAmount"], 102) << stored;
  }

  // Status 2 closes the row: even a total of 500 leaves the stored 102 alone.
  run("UPDATE fbr_invoices SET status = 2 WHERE order_id = ?1", {order});
  ensure(order, 500, 50);
  EXPECT_EQ((*fiscal_row(order))["totalAmount"], 102);
}

TEST_F(FbrInvoiceRecords, AnAttemptIsWrittenBackAsTheRecordSays) {
  const std::string order = sell_trays(240);
  const std::string id = ensure(order, 241);
  Json record = *fiscal_row(order);
  // The record may be loosely typed. The text "3" is stored as a number, a blank error becomes
  // null and the POS id is trimmed. The update time is taken from the record and not from the
  // clock.
  record["status"] = "3";
  record["errorMessage"] = "   ";
  record["attempts"] = 2;
  record["posId"] = " P-1 ";
  record["updatedAt"] = "2030-01-01T00:00:00Z";
  auto changed = update_fbr_invoice(scope_dir_, record);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, 1);
  Json row = *fiscal_row(order);
  EXPECT_EQ(row["status"], 3);
  EXPECT_TRUE(row["errorMessage"].is_null());
  EXPECT_EQ(row["attempts"], 2);
  EXPECT_EQ(row["posId"], "P-1");
  EXPECT_EQ(row["updatedAt"], "2030-01-01T00:00:00Z");
  EXPECT_EQ(row["totalAmount"], 241);

  // A record without an id matches no row. That is reported as a success with 0 changes, so
  // callers must look at the count to notice it.
  record.erase("id");
  record["status"] = 2;
  auto none = update_fbr_invoice(scope_dir_, record);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0);
  EXPECT_EQ((*fiscal_row(order))["status"], 3);
}

TEST_F(FbrInvoiceRecords, TheFeeIsAddedToTheOrderOnce) {
  const std::string order = sell_trays(240);
  ASSERT_EQ(order_total(order)["totalAmount"], 240);
  // The marker text shows whether a call wrote to the order at all, even when the total stays the
  // same.
  run("UPDATE orders SET updated_at = 'sold' WHERE id = ?1", {order});
  // The last argument is the new order total, not the fee itself. Zero, negative and NaN totals
  // are ignored, and 240.004 rounds to the 240 already stored.
  for (double nothing : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 240.004}) {
    add_fbr_pos_fee(state(), order, nothing);
    EXPECT_EQ(order_total(order), (Json{{"totalAmount", 240}, {"updatedAt", "sold"}})) << nothing;
  }
  add_fbr_pos_fee(state(), order, 241.004);
  EXPECT_EQ(order_total(order), (Json{{"totalAmount", 241}, {"updatedAt", t_}}));
  run("UPDATE orders SET updated_at = 'raised' WHERE id = ?1", {order});
  // The order already stands at 241, so repeating the call writes nothing. That is what keeps a
  // retried submission from adding the fee twice.
  add_fbr_pos_fee(state(), order, 241.004);
  EXPECT_EQ(order_total(order), (Json{{"totalAmount", 241}, {"updatedAt", "raised"}}));
}

}  // namespace
}  // namespace pos
