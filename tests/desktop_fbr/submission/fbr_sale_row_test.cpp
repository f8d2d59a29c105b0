// A paid sale and its fiscal row are stored in one transaction: a sale the store cannot give its
// row is not kept, and a kept sale always has the row its filing is retried from.
#include <gtest/gtest.h>

#include <string>

#include "tests/desktop_fbr/submission/fiscal_till_fixture.h"

namespace pos {
namespace {

using testing_support::FiscalTillTest;
using testing_support::TestResponse;

// Makes the store refuse inserts into `fbr_invoices` through a trigger and checks that the write
// which needed the row is undone with it. The trigger goes in after whatever the test needs
// accepted, since it stays for the rest of the test. `sale_body` sets the amount paid: 241
// completes a sale of two Trays with the fee, less leaves it open.
class FbrSaleRow : public FiscalTillTest {
 protected:
  void refuse_fiscal_rows() {
    run("CREATE TRIGGER refuse_fiscal_row BEFORE INSERT ON fbr_invoices BEGIN SELECT RAISE(ABORT, "
        "'fiscal rows refused'); END");
  }
  // The caller picks the key, so posting one body twice is a replay of the same sale.
  Json sale_body(const std::string& key, double paid) const {
    return Json{{"idempotencyKey", key},
                {"items", Json::array({line(tray_, "Tray", 2, 120)})},
                {"payments", Json::array({{{"method", 1}, {"amount", paid}}})}};
  }
};

TEST_F(FbrSaleRow, APaidSaleWhoseRowIsRefusedIsNotKept) {
  fiscal_on();
  refuse_fiscal_rows();
  TestResponse refused = post_order(sale_body("fbr-refused-0000001", 241));
  EXPECT_GE(refused.status, 400u);
  EXPECT_EQ(json_of(refused)["error"], "order_insert_failed");
  // An error answer is not enough: the order inserted earlier in the same transaction must be gone
  // too.
  EXPECT_EQ(count("orders"), 0);
}

TEST_F(FbrSaleRow, ThePaymentThatCompletesASaleIsRefusedWithItsRow) {
  fiscal_on();
  // 100 of 241 leaves the order open. The refusal is not installed yet, so this first step is
  // kept.
  TestResponse open = post_order(sale_body("fbr-open-00000001", 100));
  ASSERT_EQ(open.status, 201u) << open.body;
  const std::string order = json_of(open)["id"];
  refuse_fiscal_rows();
  // 100 + 141 = 241 completes the order, and the completing payment is what needs the fiscal row.
  TestResponse refused = send("POST", "/api/orders/" + order + "/payments",
                              Json{{"payments", Json::array({{{"method", 1}, {"amount", 141}}})}}.dump());
  EXPECT_GE(refused.status, 400u);
  EXPECT_EQ(json_of(refused)["error"], "payment_record_failed");
  EXPECT_EQ(rows("SELECT status FROM orders WHERE id = ?1", {order})[0]["status"], 0);  // still open
  // Only the opening payment of 100 remains; the refused 141 was rolled back with the status
  // change.
  EXPECT_EQ(count("payments"), 1);
}

TEST_F(FbrSaleRow, AKeptSaleHasItsRowFromItsOwnCommitAndAReplayAddsNone) {
  fiscal_on();
  cloud_unreachable();  // the per-sale thread only adds the lines
  const Json body = sale_body("fbr-kept-00000001", 241);
  TestResponse sold = post_order(body);
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const std::string order = json_of(sold)["id"];
  // The same idempotency key again: answered 201 like the first, yet the query below finds a
  // single row.
  TestResponse replayed = post_order(body);
  EXPECT_EQ(replayed.status, 201u);
  join_sale_threads();

  auto stored = rows("SELECT f.*, o.created_at AS orderCreatedAt FROM fbr_invoices f JOIN orders o ON o.id = "
                     "f.order_id");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["orderId"], order);
  EXPECT_EQ(stored[0]["status"], 1);
  EXPECT_EQ(stored[0]["totalAmount"], 241);
  // Equal times tie the row to the sale itself; the pending queue judges a waiting row's age by
  // this column.
  EXPECT_EQ(stored[0]["createdAt"], stored[0]["orderCreatedAt"]);
  EXPECT_TRUE(stored[0]["lineSnapshot"].is_string());
}

TEST_F(FbrSaleRow, ASaleWhileReportingIsOffHasNoRow) {
  sell_trays(240);
  join_sale_threads();
  EXPECT_EQ(count("fbr_invoices"), 0);
}

}  // namespace
}  // namespace pos
