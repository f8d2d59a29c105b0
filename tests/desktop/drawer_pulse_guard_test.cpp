// The drawer pulse inside the shell's print jobs asks the drawer key: a cashier's receipt keeps it
// only on a cash sale's first receipt, the owner's always, and a raw job loses just the pulse
// bytes, never image data that holds the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/active_industry.h"
#include "desktop/drawer_pulse_guard.h"
#include "tests/api_runtime/orders/order_change_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

const std::string kDrawerText{"\x1Bp\0\xC3\xBA", 5};

class DrawerPulseGuard : public testing_support::OrderChangeTest {
 protected:
  void SetUp() override {
    OrderChangeTest::SetUp();
    set_active_industry_code(industry_);
  }
  void sign_in_cashier() {
    TestResponse created = send("POST", "/api/users",
                                Json{{"email", "cashier@till.test"}, {"role", 3},
                                     {"password", "user-pass-1"}, {"firstName", "Pat"}}
                                    .dump());
    ASSERT_EQ(created.status, 201u) << created.body;
    TestResponse login = send("POST", "/api/auth/login",
                              Json{{"identifier", "cashier@till.test"}, {"password", "user-pass-1"}}.dump());
    ASSERT_EQ(login.status, 200u) << login.body;
    token_ = json_of(login)["accessToken"];
  }
  // Whether the receipt job for `order_id` (none: no sale's) reaches the printer with its pulse.
  bool job_pulses(const std::optional<std::string>& order_id) {
    Json args{{"printJobRequest",
               {{"printer", "P"},
                {"sections", Json::array({{{"Text", {{"text", "Thanks"}}}}, {{"Text", {{"text", kDrawerText}}}}})}}}};
    if (order_id) args["orderId"] = *order_id;
    Result<Json> guarded = guarded_printer_args("print_thermal_printer", args);
    EXPECT_TRUE(guarded.ok()) << (guarded.ok() ? "" : guarded.error().message);
    if (!guarded.ok()) return false;
    const Json& sections = (*guarded)["printJobRequest"]["sections"];
    EXPECT_EQ(sections[0], Json({{"Text", {{"text", "Thanks"}}}}));
    return sections.size() == 2;
  }
  bool bytes_pulse(const std::optional<std::string>& order_id) {
    const std::vector<uint8_t> job = {0x1B, '@', 'A', 0x1B, 'p', 0, 25, 250, 'B'};
    Result<std::vector<uint8_t>> guarded = guarded_receipt_bytes(job, order_id);
    EXPECT_TRUE(guarded.ok());
    if (!guarded.ok()) return false;
    if (*guarded == job) return true;
    EXPECT_EQ(*guarded, std::vector<uint8_t>({0x1B, '@', 'A', 'B'}));
    return false;
  }
};

TEST_F(DrawerPulseGuard, ACashiersJobKeepsThePulseOnlyOnACashSalesFirstReceipt) {
  const std::string owners_card_sale = sell(tea_and_cake_lines(), 155, 2);
  ASSERT_NO_FATAL_FAILURE(sign_in_cashier());
  const std::string cash_sale = sell(tea_and_cake_lines(), 155, 1);
  const std::string second_cash_sale = sell(tea_and_cake_lines(), 155, 1);
  const std::string card_sale = sell(tea_and_cake_lines(), 155, 2);
  const std::string tab = sell(tea_and_cake_lines(), 50, 1);

  EXPECT_TRUE(job_pulses(cash_sale));
  EXPECT_FALSE(job_pulses(cash_sale)) << "a reprint opens nothing";
  EXPECT_FALSE(job_pulses(card_sale));
  EXPECT_FALSE(job_pulses(tab)) << "an open tab is no sale yet";
  EXPECT_FALSE(job_pulses(std::nullopt));
  EXPECT_FALSE(job_pulses(std::string("no-such-order")));
  EXPECT_TRUE(bytes_pulse(second_cash_sale));
  EXPECT_FALSE(bytes_pulse(second_cash_sale));
  EXPECT_FALSE(bytes_pulse(owners_card_sale));

  // A failed print gave no pulse: the next try of that receipt may.
  release_drawer_pulse(cash_sale);
  EXPECT_TRUE(job_pulses(cash_sale));

  // A test page carries no sale.
  Json test_page{{"printTestRequest",
                  {{"printer_info", {{"printer", "P"}, {"sections", Json::array({{{"Title", {{"text", kDrawerText}}}}})}}}}}};
  Result<Json> guarded = guarded_printer_args("test_thermal_printer", test_page);
  ASSERT_TRUE(guarded.ok());
  EXPECT_EQ((*guarded)["printTestRequest"]["printer_info"]["sections"], Json::array());
}

TEST_F(DrawerPulseGuard, TheKeyHoldersJobsKeepThePulseAndImageDataIsNeverCut) {
  const std::string card_sale = sell(tea_and_cake_lines(), 150, 2);
  EXPECT_TRUE(job_pulses(card_sale));
  EXPECT_TRUE(job_pulses(std::nullopt));
  EXPECT_TRUE(bytes_pulse(std::nullopt));

  // A raster image (GS v 0, 2 × 2 bytes) and a bit image (ESC *, 2 columns) whose data holds
  // ESC p, then a real pulse of each kind.
  const std::vector<uint8_t> job = {0x1D, 'v', '0', 0, 2, 0, 2, 0, 0x1B, 'p', 0, 25,
                                    0x1B, '*', 0, 2, 0, 0x1B, 'p', 'C', 0x10, 0x14, 1, 0, 3, 'D'};
  EXPECT_EQ(without_drawer_pulses(job),
            std::vector<uint8_t>({0x1D, 'v', '0', 0, 2, 0, 2, 0, 0x1B, 'p', 0, 25, 0x1B, '*', 0, 2,
                                  0, 0x1B, 'p', 'C', 'D'}));
}

}  // namespace
}  // namespace pos
