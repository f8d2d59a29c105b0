// The print payloads of an order view: the kitchen ticket and its items beside the receipt lines,
// and both payloads set on the view, run on an onboarded till's store.
#include "core/api_runtime/orders/print_payloads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api_runtime/orders/receipt_till_fixture.h"

namespace pos {
namespace {

using PrintPayloadsTest = testing_support::ReceiptTillTest;

// Numbers and numeric strings are both read, and fractions go to the nearest whole: 2.4 counts as
// 2 and 2.5 as 3. A missing type, or one that is neither 2 nor 3, falls back to Takeaway.
TEST(PrintPayloadFunctions, OrderTypeLabels) {
  struct Case {
    Json order;
    const char* label;
  };
  const std::vector<Case> cases = {
      {{{"orderType", 2}}, "Dine-in"},          {{{"orderType", "2"}}, "Dine-in"},
      {{{"orderType", 2.4}}, "Dine-in"},        {{{"orderType", 2.5}}, "Delivery"},
      {{{"orderType", 3}}, "Delivery"},         {{{"orderType", 1}}, "Takeaway"},
      {{{"orderType", 4}}, "Takeaway"},         {Json::object(), "Takeaway"},
      {{{"orderType", "dine-in"}}, "Takeaway"},
  };
  for (const Case& c : cases) EXPECT_EQ(order_type_label(c.order), c.label) << c.order;
}

// One list is read by two collectors whose defaults differ, so a change to a shared rule has to be
// checked against both. Each entry gives one output line, even the bare string, which keeps the
// indexes aligned.
TEST(PrintPayloadFunctions, KitchenItemsAndReceiptLinesReadTheSameLinesTheirOwnWay) {
  Json lines = Json::array({
      {{"productName", "ITEM"}, {"name", "Latte"}, {"sku", " L-1 "}},
      {{"quantity", "3"}, {"unitPrice", 2.5}, {"productName", ""}},
      {{"qty", 2},
       {"price", "4"},
       {"total", 7},
       {"taxRate", "0.17"},
       {"productId", "p-1"},
       {"modifiers", Json::array({{{"name", "Extra shot"}}, "oat", {{"price", 1}}})}},
      "not a line",
  });
  Json kitchen = collect_kitchen_ticket_items(lines);
  Json receipt = collect_receipt_lines(lines);
  ASSERT_EQ(kitchen.size(), 4u);
  ASSERT_EQ(receipt.size(), 4u);

  // The sku becomes the itemCode with its spaces trimmed. With no quantity given, the kitchen
  // shows 0 where the receipt below assumes 1.
  EXPECT_EQ(kitchen[0], (Json{{"itemCode", "L-1"},
                              {"modifiers", Json::array()},
                              {"productName", "ITEM"},
                              {"quantity", 0.0}}));
  // Needed beside the comparison above, because Json treats 0 and 0.0 as equal and would not
  // notice an integer.
  EXPECT_TRUE(kitchen[0]["quantity"].is_number_float());
  // The receipt passes over the productName "ITEM" in favour of the name, while the kitchen keeps
  // "ITEM".
  EXPECT_EQ(receipt[0]["name"], "Latte");
  EXPECT_EQ(receipt[0]["itemCode"], "L-1");
  EXPECT_EQ(receipt[0]["quantity"], 1.0);
  EXPECT_EQ(receipt[0]["qty"], 1.0);

  EXPECT_EQ(kitchen[1]["quantity"], 3.0);
  // An empty productName counts as given and stays empty in both outputs; "Item" stands in only
  // when there is none.
  EXPECT_EQ(kitchen[1]["productName"], "");
  EXPECT_EQ(receipt[1]["name"], "");
  // No total was sent, so it is worked out as 3 * 2.5 = 7.5, with the quantity read from text.
  EXPECT_EQ(receipt[1]["total"], 7.5);
  EXPECT_EQ(receipt[1]["lineTotal"], 7.5);

  // Only modifier objects with a name reach the ticket: the bare string "oat" and the nameless
  // entry are dropped.
  EXPECT_EQ(kitchen[2]["modifiers"], Json::array({"Extra shot"}));
  EXPECT_EQ(kitchen[2]["quantity"], 2.0);
  EXPECT_EQ(kitchen[2]["productName"], "Item");
  // The receipt names each add-on that has a name, with the price it adds (none given: 0).
  EXPECT_EQ(receipt[2], (Json{{"itemCode", nullptr},
                              {"lineTotal", 7.0},
                              {"modifiers", Json::array({{{"name", "Extra shot"}, {"priceDelta", 0.0}}})},
                              {"name", "Item"},
                              {"price", 4.0},
                              {"productId", "p-1"},
                              {"productName", nullptr},
                              {"qty", 2.0},
                              {"quantity", 2.0},
                              {"taxRate", 0.17},
                              {"total", 7.0},
                              {"unitPrice", 4.0}}));

  // An entry that is no object is kept as a line of defaults instead of being skipped.
  EXPECT_EQ(kitchen[3], (Json{{"itemCode", nullptr},
                              {"modifiers", Json::array()},
                              {"productName", "Item"},
                              {"quantity", 0.0}}));
  EXPECT_EQ(receipt[3]["name"], "Item");
  EXPECT_EQ(receipt[3]["quantity"], 1.0);
  EXPECT_EQ(receipt[3]["price"], 0.0);

  // Input that is not an array gives an empty list, not an error.
  EXPECT_EQ(collect_kitchen_ticket_items(Json::object()), Json::array());
}

TEST_F(PrintPayloadsTest, TheViewCarriesItsReceiptAndKitchenTicket) {
  // Several fields compete on purpose: id with orderId, createdAt with date, and an old
  // printReceipt that must be replaced.
  Json view = {{"id", "o-1"},
               {"orderId", "o-other"},
               {"receiptNumber", "R-7"},
               {"createdAt", "2026-03-04T05:06:07Z"},
               {"date", "ignored"},
               {"orderType", 3},
               {"seatLabel", "A2"},
               {"tableName", "Terrace"},
               {"totalAmount", 10},
               {"items", Json::array({{{"productName", "Soup"}, {"quantity", 2}}})},
               {"printReceipt", "stale"}};
  // The view is changed in place: both payloads are written into the object passed in.
  build_order_print_jobs(state_, view);
  EXPECT_EQ(view["kitchenTicket"], (Json{{"orderId", "o-1"},
                                         {"receiptNumber", "R-7"},
                                         {"date", "2026-03-04T05:06:07Z"},
                                         {"seatLabel", "A2"},
                                         {"orderTypeLabel", "Delivery"},
                                         {"items", Json::array({{{"itemCode", nullptr},
                                                                 {"modifiers", Json::array()},
                                                                 {"productName", "Soup"},
                                                                 {"quantity", 2.0}}})}}));
  const Json& receipt = view["printReceipt"];
  // Pins the number of receipt fields, so adding or dropping one means changing this figure too.
  EXPECT_EQ(receipt.size(), 40u);
  EXPECT_EQ(receipt["tableName"], "Terrace");
  // The receipt prefers orderId, whereas the kitchen ticket above took the view's id, "o-1".
  EXPECT_EQ(receipt["orderId"], "o-other");
  EXPECT_EQ(receipt["total"], 10.0);
  EXPECT_EQ(receipt["items"][0]["name"], "Soup");

  // A stored order's integer time is no ticket date; no receipt number prints "Receipt".
  Json stored = {{"id", "o-2"}, {"createdAt", 1700000000000}, {"date", "2026-01-01"}};
  // The integer createdAt is passed over, so the ticket falls back to the view's date.
  build_order_print_jobs(state_, stored);
  EXPECT_EQ(stored["kitchenTicket"]["date"], "2026-01-01");
  Json bare = {{"id", "o-3"}, {"createdAt", 1700000000000}, {"receiptNumber", ""}};
  build_order_print_jobs(state_, bare);
  // With an integer createdAt and no date to fall back on, the ticket's date is empty.
  EXPECT_EQ(bare["kitchenTicket"]["date"], "");
  // An empty receipt number is kept as it is; the word "Receipt" appears only when the field is
  // absent, as in the last case.
  EXPECT_EQ(bare["kitchenTicket"]["receiptNumber"], "");
  EXPECT_TRUE(bare["kitchenTicket"]["seatLabel"].is_null());
  EXPECT_EQ(bare["kitchenTicket"]["orderTypeLabel"], "Takeaway");
  EXPECT_EQ(bare["kitchenTicket"]["items"], Json::array());
  Json unnumbered = {{"id", "o-4"}};
  build_order_print_jobs(state_, unnumbered);
  EXPECT_EQ(unnumbered["kitchenTicket"]["receiptNumber"], "Receipt");
}

}  // namespace
}  // namespace pos
