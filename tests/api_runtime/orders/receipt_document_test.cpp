// The receipt builder on loose JSON inputs, run on an onboarded till's store, and the readers it
// rests on: the item code of a line and the status code of an order record.
#include "core/api_runtime/orders/receipt_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/orders/order_detail.h"
#include "core/api_runtime/orders/receipt_routes.h"
#include "tests/api_runtime/orders/receipt_till_fixture.h"

namespace pos {
namespace {

using ReceiptDocumentTest = testing_support::ReceiptTillTest;

// The array has no members to read, so the values here come from defaults or from the store behind
// state_. The table after it then feeds in one or two members at a time.
TEST_F(ReceiptDocumentTest, LooseInputsFallBackMemberByMember) {
  Json defaults = build_receipt_document(state_, Json::array({1, 2}));
  // The size is checked before the lookups because operator[] on a non-const Json object adds a
  // missing key with a null value. Without this check, the null checks below would also pass for a
  // member the builder left out.
  EXPECT_EQ(defaults.size(), 40u);
  for (const char* key : {"id", "orderId", "date"}) EXPECT_EQ(defaults[key], "") << key;
  for (const char* key : {"amountPaid", "subtotal", "tax", "discount", "serviceCharge",
                          "deliveryCharge", "total", "change", "revenueAuthorityFee"}) {
    EXPECT_EQ(defaults[key], 0.0) << key;
    // Json compares 0 and 0.0 as equal, so the float type needs its own check.
    EXPECT_TRUE(defaults[key].is_number_float()) << key;
  }
  for (const char* key : {"guestCount", "tableName", "seatLabel", "paymentMethod",
                          "paymentMethodLabel", "amountTendered", "fbrInvoice", "visit"}) {
    EXPECT_TRUE(defaults[key].is_null()) << key;
  }
  EXPECT_EQ(defaults["receiptNumber"], "Receipt");
  EXPECT_EQ(defaults["orderType"], 1.0);
  EXPECT_EQ(defaults["items"], Json::array());
  EXPECT_EQ(defaults["payments"], Json::array());
  // Total and amount paid both default to 0.0, so nothing is owed and the status is Paid.
  EXPECT_EQ(defaults["paymentStatus"], "Paid");
  // The shop name comes from the onboarded till's store, not from the input.
  EXPECT_EQ(defaults["businessName"], "Test Shop");
  EXPECT_EQ(defaults["revenueAuthorityEnabled"], false);

  // A row checks one member of the document built from its input, so an input is repeated where
  // two members matter. An expected nullptr means the member must be null.
  struct Case {
    Json input;
    const char* key;
    Json expected;
  };
  // Paid and total are compared to the cent: 99.996 counts as 100.00 and is Paid, while 99.99 is a
  // cent short and Unpaid. Status 2 gives Void when money was paid and Cancelled when none was;
  // 2.5 is no status code, and with a total of 0 the order is Paid. A subtotalAmount of "abc"
  // falls through to subtotal. Methods 1.4 and 1.6 are both labelled Cash, but only 1.4 counts as
  // cash for amountTendered.
  const std::vector<Case> cases = {
      {{{"receiptNumber", ""}}, "receiptNumber", ""},
      {{{"receiptNumber", 7}}, "receiptNumber", "Receipt"},
      {{{"subtotalAmount", "abc"}, {"subtotal", 12}}, "subtotal", 12.0},
      {{{"subtotalAmount", true}}, "subtotal", 0.0},
      {{{"totalAmount", 100}}, "amountPaid", 100.0},
      {{{"totalAmount", 100}}, "paymentStatus", "Paid"},
      {{{"totalAmount", 100}, {"amountPaid", 99.996}}, "paymentStatus", "Paid"},
      {{{"totalAmount", 100}, {"amountPaid", 99.99}}, "paymentStatus", "Unpaid"},
      {{{"status", "2"}, {"amountPaid", 50}}, "paymentStatus", "Void"},
      {{{"status", 2}, {"amountPaid", 0}}, "paymentStatus", "Cancelled"},
      {{{"status", 2.5}, {"amountPaid", 0}}, "paymentStatus", "Paid"},
      {{{"payments", {{{"method", 1.4}, {"amount", 10}, {"amountPaid", 20}}}}},
       "amountTendered",
       20.0},
      {{{"payments", {{{"method", 1.4}, {"amount", 10}}}}}, "paymentMethodLabel", "Cash"},
      {{{"payments", {{{"method", 1.6}, {"amount", 10}, {"amountPaid", 20}}}}},
       "amountTendered",
       nullptr},
      {{{"payments", {{{"method", 1.6}, {"amount", 10}}}}}, "paymentMethodLabel", "Cash"},
      // Tenders and change of several cash payments add up, to the cent, and the card beside
      // them is handed over too (its stated change is no change: only cash gives change).
      {{{"payments",
         {{{"method", 1}, {"amountPaid", 10.004}, {"changeAmount", 1.001}},
          {{"method", "1"}, {"amount", 5.003}, {"changeAmount", "2.002"}},
          {{"method", 2}, {"amount", 99}, {"changeAmount", 50}}}}},
       "amountTendered",
       114.01},
      {{{"payments", {{{"method", 1}, {"amount", 5}, {"changeAmount", 3.004}}}}}, "change", 3.0},
      // A refund a later return paid back was never handed over at the sale.
      {{{"payments", {{{"method", 1}, {"amount", 500}, {"amountPaid", 500}}, {{"method", 1}, {"amount", -120}}}}},
       "amountTendered",
       500.0},
      // Without cash the change is what was paid beyond the total, never below zero.
      {{{"totalAmount", 80}, {"amountPaid", 100}}, "change", 20.0},
      {{{"totalAmount", 120}, {"amountPaid", 100}}, "change", 0.0},
      {{{"items", {{{"productName", "ITEM"}, {"name", "Tea"}}}}},
       "items",
       Json::array({{{"itemCode", nullptr},
                     {"lineTotal", 0.0},
                     {"modifiers", Json::array()},
                     {"name", "Tea"},
                     {"price", 0.0},
                     {"productId", nullptr},
                     {"productName", "ITEM"},
                     {"qty", 1.0},
                     {"quantity", 1.0},
                     {"taxRate", 0.0},
                     {"total", 0.0},
                     {"unitPrice", 0.0}}})},
      {{{"tableName", "Patio 4"}, {"seatLabel", "B"}}, "tableName", "Patio 4"},
      {{{"guestCount", "3"}}, "guestCount", 3.0},
      {{{"orderType", "2"}}, "orderType", 2.0},
      {{{"date", 5}, {"createdAt", "2026-01-02T03:04:05Z"}}, "date", "2026-01-02T03:04:05Z"},
      {{{"id", "o-9"}}, "orderId", "o-9"},
      {{{"orderId", "o-8"}, {"id", "o-9"}}, "id", "o-8"},
  };
  // In the mixed tender row the sum is rounded once: 10.004 + 5.003 + 99 = 114.007, which gives
  // 114.01, while rounding the payments first would give 114.00. The second payment has no
  // amountPaid, so its amount counts as the tender.
  for (const Case& c : cases) {
    Json document = build_receipt_document(state_, c.input);
    EXPECT_EQ(document[c.key], c.expected) << c.input << " -> " << c.key;
  }
}

// Amounts go into the store as text and must come back as numbers of the fitting kind. Zebra is
// added before Apple, so sorting the lines by name would swap them and fail the test.
TEST_F(ReceiptDocumentTest, StoredOrderDetailKeepsLinesInInsertionOrderAndStoredNumbers) {
  add_product("p-z", "Z-1");
  std::string order =
      add_order({{"total_amount", "100"}, {"subtotal_amount", "99.5"}, {"status", "0"}});
  add_line(order, "p-z", "Zebra", "1", "2");
  // No product "gone" was added, so this line keeps its name but has no item code.
  add_line(order, "gone", "Apple", "2", "1");
  add_payment(order, 1, "100");
  add_payment(order, 2, "0.5");

  std::optional<Json> detail = load_order_detail(state_, order);
  ASSERT_TRUE(detail);
  // The integer type is checked apart from the value because 100 and 100.0 compare equal.
  EXPECT_TRUE((*detail)["totalAmount"].is_number_integer());
  EXPECT_EQ((*detail)["totalAmount"], 100);
  EXPECT_EQ((*detail)["subtotalAmount"], 99.5);
  EXPECT_EQ((*detail)["status"], 0);
  ASSERT_EQ((*detail)["items"].size(), 2u);
  EXPECT_EQ((*detail)["items"][0]["productName"], "Zebra");
  EXPECT_EQ((*detail)["items"][0]["itemCode"], "Z-1");
  EXPECT_EQ((*detail)["items"][1]["productName"], "Apple");
  EXPECT_TRUE((*detail)["items"][1]["itemCode"].is_null());
  ASSERT_EQ((*detail)["payments"].size(), 2u);
  EXPECT_EQ((*detail)["payments"][1]["method"], 2);
  EXPECT_EQ(order_status_code(*detail), 0);

  // An unknown id gives an empty optional from both loaders, not an empty document.
  EXPECT_FALSE(load_order_detail(state_, "no-such-order"));
  EXPECT_FALSE(load_receipt_order(state_, "no-such-order"));
  ASSERT_TRUE(load_receipt_order(state_, order));
  // The payment rows add up to 100.5 against a total of 100, yet the order is Unpaid because its
  // own paid amount was not set. The rows do not decide the status.
  EXPECT_EQ((*load_receipt_order(state_, order))["paymentStatus"], "Unpaid");
}

// A null or numeric member is skipped and the next name is tried, but a blank text ends the
// search: "   " in itemCode gives no code even though sku holds "S1". The result is trimmed, and a
// line that is not an object has no code.
TEST(ReceiptLineReaders, ItemCodeTakesTheFirstTextMember) {
  struct Case {
    Json line;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {{{"itemCode", "  SKU-9 \t"}}, "SKU-9"},
      {{{"itemCode", nullptr}, {"sku", "S1"}}, "S1"},
      {{{"itemCode", "   "}, {"sku", "S1"}}, std::nullopt},
      {{{"code", "C7"}, {"item_code", "IC"}}, "C7"},
      {{{"itemCode", 42}, {"item_code", "IC"}}, "IC"},
      {{{"name", "Tea"}}, std::nullopt},
      {"SKU-1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_line_item_code(c.line), c.code) << c.line;
}

// Integers pass through unchanged, even -4. The words match by exact case, so "Voided" is 2 but
// "voided" is not recognised. What is not recognised gives 1, including the float 2.0, true, null,
// a missing status and an order that is not an object.
TEST(OrderStatusCode, ReadsIntegersAndTheStatusWords) {
  struct Case {
    Json order;
    int64_t code;
  };
  const std::vector<Case> cases = {
      {{{"status", 2}}, 2},        {{{"status", -4}}, -4},     {{{"status", "Voided"}}, 2},
      {{{"status", "voided"}}, 1}, {{{"status", "Void"}}, 2},  {{{"status", "Cancelled"}}, 2},
      {{{"status", 2.0}}, 1},      {{{"status", "Open"}}, 0},  {{{"status", "Pending"}}, 0},
      {{{"status", true}}, 1},     {{{"status", nullptr}}, 1}, {Json::object(), 1},
      {Json::array({2}), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(order_status_code(c.order), c.code) << c.order;
}

}  // namespace
}  // namespace pos
