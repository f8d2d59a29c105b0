/*
 * Exercises how a sale gets its receipt number and stock verdict when the state carries LAN
 * answers and when it does not. The tests call assign_receipt_number and guard_sale_stock, which
 * reach the functions held in state_.sale.lan. One test installs recording answers whose output
 * reveals what they were given, the other the answers lan_sale_answers() builds. Settings and
 * answers must be in place before each call that relies on them.
 */
#include "core/api_runtime/orders/sale_lan_answers.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/orders/receipt_numbers.h"
#include "core/lan/leases/sale_lan_answers.h"
#include "tests/api_runtime/orders/sale_effects_fixture.h"

namespace pos {
namespace {

class SaleLanAnswersTest : public testing_support::SaleEffectsFixture {
 protected:
  // Answers that show they were asked: a number made of the spend id, a refusal of every line.
  static SaleLanAnswers recording_answers() {
    SaleLanAnswers answers;
    answers.leased_receipt_number = [](const ApiState&, const std::string& spend_id) {
      return Result<std::string>("lease-" + spend_id);
    };
    answers.guard_sale_stock = [](const ApiState&, const std::vector<Json>& lines,
                                  const std::string& order_id) {
      // The order id goes in the product id's place and the line count in the requested amount, so
      // a caller can read both arguments back from the refusal.
      return std::optional<StockGuardFailure>(
          StockGuardFailure{"ERR_INSUFFICIENT", order_id, "Tea", 0, double(lines.size())});
    };
    return answers;
  }
};

TEST_F(SaleLanAnswersTest, TheSaleAsksTheAnswersTheStateCarries) {
  const std::vector<Json> lines = {Json{{"productId", "p1"}, {"quantity", 2}}};
  set_setting("lan.receiptSequence.enabled", "true");

  // Without answers the till is alone: no lease can be held and nobody shares its stock.
  Result<std::string> alone = assign_receipt_number(state_, "2026-12-13T00:30:00Z", "order-1");
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(alone.error().code, "receipt_numbers_exhausted");
  EXPECT_FALSE(guard_sale_stock(state_, lines, "order-1"));

  state_.sale.lan = std::make_shared<const SaleLanAnswers>(recording_answers());
  Result<std::string> leased = assign_receipt_number(state_, "2026-12-13T00:30:00Z", "order-1");
  ASSERT_TRUE(leased.ok());
  EXPECT_EQ(*leased, "lease-order-1");
  std::optional<StockGuardFailure> refusal = guard_sale_stock(state_, lines, "order-1");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->product_id, "order-1");
  // The one line asks for quantity 2, so 1 can only be the number of lines handed to the answer.
  EXPECT_EQ(refusal->requested, 1);

  // The lease is only asked while the branch runs one receipt sequence.
  run("UPDATE tenant_settings SET value = 'false' WHERE key = 'lan.receiptSequence.enabled'");
  // The recording answers are still installed, so a number other than lease-order-2 shows they
  // were bypassed.
  Result<std::string> own = assign_receipt_number(state_, "2026-12-13T00:30:00Z", "order-2");
  ASSERT_TRUE(own.ok());
  EXPECT_NE(*own, "lease-order-2");
}

TEST_F(SaleLanAnswersTest, TheLanModulesAnswersKeepTheTillsBehaviourUntilAClusterExists) {
  state_.sale.lan = std::make_shared<const SaleLanAnswers>(lan_sale_answers());
  set_setting("lan.enabled", "true");
  set_setting("lan.receiptSequence.enabled", "true");
  Result<std::string> leased = assign_receipt_number(state_, "2026-12-13T00:30:00Z", "order-1");
  // Both settings are on, yet the outcome matches a till with no answers: no number, and no stock
  // refusal below.
  ASSERT_FALSE(leased.ok());
  EXPECT_EQ(leased.error().http_status, 409);
  EXPECT_EQ(leased.error().code, "receipt_numbers_exhausted");
  EXPECT_FALSE(guard_sale_stock(state_, {Json{{"productId", "p1"}, {"quantity", 1}}}, "order-1"));
}

}  // namespace
}  // namespace pos
