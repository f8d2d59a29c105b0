// Checkouts with hostile members, sent to the real till over loopback with an open register
// session and real products, so that they reach past the session and catalog checks into the
// totals, the rows and the view: wrong types, non-finite and huge numbers, blank and odd texts,
// repeated keys. No answer may be a server fault, the till must keep running, every stored order
// must read back as a view and a receipt, no amount may be stored as text, no tender in a method
// the till does not take and no store credit below nothing. Changes of open tabs, returns and
// voids of real sales take hostile members the same way; a void hands each tender back once.
//
// Seeded: POS_FUZZ_SEED (default 51) picks every body, POS_FUZZ_ORDERS (default 400) their number.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_scope.h"
#include "tests/fuzz/till_client.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos::fuzz {
namespace {

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::strtoull(value, nullptr, 10);
}

const char* const kOrderMembers[] = {
    "items",         "payments",      "amountPaid",  "subtotalAmount", "subtotal",
    "taxAmount",     "tax",           "taxTotal",    "discountAmount", "serviceChargeAmount",
    "deliveryCharge", "totalAmount",  "total",       "customerId",     "diningTableId",
    "seatLabel",     "guestCount",    "orderType",   "idempotencyKey", "couponCode",
    "appointmentId", "cashierId",     "createdBy"};
const char* const kLineMembers[] = {
    "id",       "productName", "name",          "quantity",      "qty",      "unitPrice",
    "price",    "lineTotal",   "total",         "taxRate",       "modifierTotal", "notes",
    "course",   "seat",        "kitchenStation", "kitchenStatus", "batchId",  "prescriptionId",
    "modifiers", "productId",   "variantId",     "menuBoardId",   "dealId",   "appointmentId"};
const char* const kReturnMembers[] = {"reason", "issueStoreCredit", "refundMethod", "items", "amount",
                                      "refundAmount"};
const char* const kReturnLineMembers[] = {"productId", "quantity", "unitPrice", "productName", "restock",
                                          "reason"};
const char* const kTenderMembers[] = {"id",          "method",         "amount",
                                      "amountPaid",  "changeAmount",   "cardLast4",
                                      "referenceNumber", "transactionId", "isRefunded",
                                      "createdAt",   "createdBy",      "providerKey",
                                      "giftCardId",  "giftCardCode",   "status",
                                      "refundedAmount", "capturedAt",  "settlementBatchId"};

class HostileOrders : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    seed_ = env_number("POS_FUZZ_SEED", 51) + static_cast<uint64_t>(GetParam());
    random_.seed(seed_);
    till_ = std::make_unique<testing_support::TillProcess>(env_);
    ASSERT_TRUE(till_->ready());
    client_ = std::make_unique<TillClient>(till_->port());
    std::string tenant = testing_support::publish_till(till_->port(), GetParam());
    ASSERT_FALSE(tenant.empty());
    token_ = testing_support::sign_in_owner(till_->port());
    ASSERT_FALSE(token_.empty());
    scope_dir_ = env_.app_data_dir() / industry_folder_name(GetParam()) / tenant;

    Json context = answer("GET", "/api/terminals/context");
    register_ = context["registers"][0]["id"].get<std::string>();
    std::string location = context["locations"][0]["id"].get<std::string>();
    // Tea is taxed at its own rate, so the till's tax meets the rates and taxes the bodies state.
    for (const char* name : {"Tea", "Cake"}) {
      Json fields{{"name", name}, {"price", 10}, {"initialStock", 1000}};
      if (std::string(name) == "Tea") fields["taxRate"] = 0.16;
      Json product = answer("POST", "/api/products?locationId=" + location, fields.dump());
      products_.push_back(product.value("id", ""));
    }
    answer("POST", "/api/registersessions/open", Json{{"registerId", register_}}.dump());
    Json customer = answer("POST", "/api/customers", Json{{"firstName", "Fuzz"}}.dump());
    customer_ = customer.value("id", "");
    answer("POST", "/api/customers/" + customer_ + "/store-credit",
           Json{{"direction", "credit"}, {"amountCents", 50000}}.dump());
    // The till's own price sources, so that a line naming one of them (a variant, a board, a
    // modifier) meets the checks of what it may price, not only the lookup of a word.
    known_ids_ = products_;
    Json variant = answer("POST", "/api/products/" + products_[0] + "/variants",
                          Json{{"name", "Small"}, {"price", 1}}.dump());
    known_ids_.push_back(variant.value("id", ""));
    if (GetParam() == 4) {
      Json board = answer("POST", "/api/restaurant/menu-boards",
                          Json{{"name", "Happy hour"}, {"discountPercent", 20}, {"isActive", true},
                               {"productIds", {products_[0]}}}
                              .dump());
      known_ids_.push_back(board.value("id", ""));
      Json group = answer("POST", "/api/modifiers/groups", Json{{"name", "Extras"}, {"maxSelect", 1}}.dump());
      const std::string group_id = group.value("id", "");
      answer("POST", "/api/modifiers/groups/" + group_id + "/attach/" + products_[0], "{}");
      Json extra = answer("POST", "/api/modifiers/groups/" + group_id + "/modifiers",
                          Json{{"name", "No bun"}, {"priceDelta", -5}}.dump());
      known_ids_.push_back(extra.value("id", ""));
    }
  }
  void TearDown() override {
    client_.reset();
    if (till_ && till_->running()) till_->stop(SIGTERM);
  }

  // The answer's JSON; fails the test unless it is a 2xx.
  Json answer(const std::string& method, const std::string& target, const std::string& body = {}) {
    auto response = client_->send(method, target, body, token_);
    if (!response) {
      ADD_FAILURE() << method << " " << target << " got no answer";
      return Json();
    }
    EXPECT_LT(response->status, 300u) << method << " " << target << ": " << response->body;
    return Json::parse(response->body, nullptr, false);
  }

  // Numbers are stored as numbers, whatever text the bodies carried.
  void expect_amounts_stored_as_numbers() {
    auto text_amounts = query_rows_json(
        scope_dir_,
        "SELECT (SELECT COUNT(*) FROM orders WHERE typeof(subtotal_amount) = 'text' OR "
        "typeof(tax_amount) = 'text' OR typeof(total_amount) = 'text' OR typeof(amount_paid) = "
        "'text' OR typeof(discount_amount) = 'text' OR typeof(status) = 'text') + (SELECT COUNT(*) "
        "FROM order_items WHERE typeof(quantity) = 'text' OR typeof(unit_price) = 'text' OR "
        "typeof(line_total) = 'text' OR typeof(tax_rate) = 'text') + (SELECT COUNT(*) FROM payments "
        "WHERE typeof(amount) = 'text' OR typeof(method) = 'text' OR typeof(amount_paid) = 'text' OR "
        "typeof(change_amount) = 'text') AS n",
        {});
    ASSERT_TRUE(text_amounts.ok()) << text_amounts.error().message;
    EXPECT_EQ((*text_amounts)[0]["n"], 0);
  }

  size_t pick(size_t count) { return static_cast<size_t>(random_() % count); }
  template <typename T, size_t N>
  const T& one_of(const T (&items)[N]) {
    return items[pick(N)];
  }

  Json hostile_value() {
    switch (pick(24)) {
      case 22: return one_of_ids();
      case 23: return Json::array({{{"modifierId", one_of_ids()}}, {{"modifierId", one_of_ids()}}});
      case 0: return nullptr;
      case 1: return true;
      case 2: return "";
      case 3: return "   ";
      case 4: return "nan";
      case 5: return "inf";
      case 6: return "-inf";
      case 7: return "1e400";
      case 8: return "12.5";
      case 9: return -1;
      case 10: return 0;
      case 11: return 1e308;
      case 12: return -1e308;
      case 13: return 2.5;
      case 14: return "abc";
      case 15: return Json::array();
      case 16: return Json::object();
      case 17: return Json::array({1, "x", nullptr});
      case 18: return Json{{"name", 7}, {"amount", "nan"}};
      case 19: return std::string(3000, 'z');
      case 20: return 9223372036854775807LL;
      default: return "chk-0000" + std::to_string(pick(4));
    }
  }

  const std::string& one_of_ids() { return known_ids_[pick(known_ids_.size())]; }

  Json valid_line(size_t index) {
    const std::string& product = products_[index % products_.size()];
    return Json{{"id", product}, {"productId", product}, {"productName", "Item"},
                {"quantity", 1},  {"unitPrice", 10},     {"lineTotal", 10}};
  }

  // A valid checkout with one to three members made hostile, at the top level, in a line or in
  // a tender.
  Json hostile_order() {
    Json body = {{"items", Json::array({valid_line(0), valid_line(1)})},
                 {"payments", Json::array({{{"method", 1}, {"amount", 21.6}}})}};
    if (pick(3) == 0) body["idempotencyKey"] = "chk-0000" + std::to_string(pick(6));
    // Some checkouts pay from store credit, with the till's customer or none.
    if (pick(6) == 0) {
      body["payments"][0]["method"] = 7;
      if (pick(2) == 0) body["customerId"] = customer_;
    }
    for (size_t changes = 1 + pick(3); changes > 0; --changes) {
      switch (pick(3)) {
        case 0:
          body[one_of(kOrderMembers)] = hostile_value();
          break;
        case 1:
          if (body["items"].is_array() && !body["items"].empty()) {
            const char* member = one_of(kLineMembers);
            // A foreign product id only tests the catalog refusal; keep most lines sellable.
            if (std::string(member) == "productId" && pick(4) != 0) break;
            Json& line = body["items"][pick(body["items"].size())];
            if (line.is_object()) line[member] = hostile_value();
          }
          break;
        default:
          if (body["payments"].is_array() && !body["payments"].empty() &&
              body["payments"][0].is_object()) {
            body["payments"][0][one_of(kTenderMembers)] = hostile_value();
          }
          break;
      }
    }
    return body;
  }

  // Every order's amount paid is what its tenders kept, and no tender but cash gave change.
  void expect_paid_as_tendered() {
    auto mismatched = query_rows_json(
        scope_dir_,
        "SELECT (SELECT COUNT(*) FROM orders o WHERE ABS(o.amount_paid - (SELECT "
        "COALESCE(SUM(p.amount), 0) FROM payments p WHERE p.order_id = o.id AND p.amount > 0 AND "
        "p.status = 'captured')) > 0.005) + (SELECT COUNT(*) FROM payments WHERE method != 1 AND "
        "change_amount > 0) AS n",
        {});
    ASSERT_TRUE(mismatched.ok()) << mismatched.error().message;
    EXPECT_EQ((*mismatched)[0]["n"], 0);
  }

  uint64_t seed_ = 0;
  std::mt19937_64 random_;
  testing_support::TempStoreEnv env_;
  std::unique_ptr<testing_support::TillProcess> till_;
  std::unique_ptr<TillClient> client_;
  std::string token_;
  std::filesystem::path scope_dir_;
  std::string register_;
  std::string customer_;
  std::vector<std::string> products_;
  std::vector<std::string> known_ids_;
};

TEST_P(HostileOrders, NeverFaultTheTillAndEveryStoredOrderReadsBack) {
  ASSERT_FALSE(HasFailure());
  const uint64_t orders = env_number("POS_FUZZ_ORDERS", 400);
  std::set<std::string> created;
  std::map<unsigned, size_t> by_status;
  for (uint64_t i = 0; i < orders; ++i) {
    std::string body = hostile_order().dump(-1, ' ', false, Json::error_handler_t::replace);
    auto response = client_->send("POST", "/api/orders?registerId=" + register_, body, token_);
    ASSERT_TRUE(response.has_value()) << "no answer; the till " << (till_->running() ? "runs" : "died")
                                      << "\nseed " << seed_ << " body " << body;
    ++by_status[response->status];
    ASSERT_LT(response->status, 500u) << "seed " << seed_ << " body " << body << "\nanswer "
                                      << response->body;
    ASSERT_TRUE(Json::accept(response->body)) << response->body;
    if (response->status == 201) created.insert(Json::parse(response->body).value("id", ""));
  }
  EXPECT_TRUE(till_->running());
  EXPECT_GT(created.size(), orders / 4) << "too few checkouts reached the store";

  for (const std::string& id : created) {
    SCOPED_TRACE(id);
    Json view = answer("GET", "/api/orders/" + id);
    EXPECT_EQ(view.value("id", ""), id);
    EXPECT_TRUE(view["status"].is_number_integer());
    answer("GET", "/api/orders/" + id + "/receipt");
  }

  expect_amounts_stored_as_numbers();
  expect_paid_as_tendered();
  // Every stored tender is in one of the till's payment methods, and no store credit went below
  // nothing.
  auto unknown_methods = query_rows_json(
      scope_dir_,
      "SELECT (SELECT COUNT(*) FROM payments WHERE NOT (method IN (1, 2, 3, 4, 5, 6, 7))) + "
      "(SELECT COUNT(*) FROM customers WHERE store_credit_cents < 0) AS n",
      {});
  ASSERT_TRUE(unknown_methods.ok()) << unknown_methods.error().message;
  EXPECT_EQ((*unknown_methods)[0]["n"], 0);
  // A tender's status, refund state and time are the till's, whatever the body stated.
  auto stated = query_rows_json(
      scope_dir_,
      "SELECT COUNT(*) AS n FROM payments WHERE status != 'captured' OR is_refunded != 0 OR "
      "refunded_amount != 0 OR settlement_batch_id IS NOT NULL OR captured_at IS NOT NULL OR "
      "created_at NOT LIKE '20__-__-__T%'",
      {});
  ASSERT_TRUE(stated.ok()) << stated.error().message;
  EXPECT_EQ((*stated)[0]["n"], 0);
  std::string summary;
  for (const auto& [status, count] : by_status) summary += " " + std::to_string(status) + "x" + std::to_string(count);
  std::cout << "seed " << seed_ << ":" << summary << std::endl;
}

// Changes of open tabs with hostile members: no answer is a server fault, every tab reads back as
// a view and a receipt, no amount is stored as text, and no tab a change closed as a sale was paid
// less than its total.
TEST_P(HostileOrders, ChangesOfOpenTabsNeverFaultTheTill) {
  ASSERT_FALSE(HasFailure());
  std::vector<std::string> tabs;
  for (int i = 0; i < 8; ++i) {
    Json body = {{"items", Json::array({valid_line(0), valid_line(1)})}};
    // Some tabs hold a part payment, so that a change may close them as sales.
    if (i % 2 == 1) body["payments"] = Json::array({{{"method", 1}, {"amount", 15}}});
    tabs.push_back(answer("POST", "/api/orders?registerId=" + register_, body.dump()).value("id", ""));
  }
  const std::vector<std::string> real_tabs = tabs;
  tabs.push_back("no-such-order");
  const uint64_t requests = env_number("POS_FUZZ_ORDERS", 400);
  std::map<unsigned, size_t> by_status;
  for (uint64_t i = 0; i < requests; ++i) {
    const std::string& order_id = tabs[pick(tabs.size())];
    Json body = hostile_order();
    body.erase("payments");
    // Some changes leave the lines alone and change only the money and the details.
    if (pick(4) == 0) body.erase("items");
    std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto response = client_->send("PUT", "/api/orders/" + order_id, text, token_);
    ASSERT_TRUE(response.has_value()) << "no answer; seed " << seed_ << " " << order_id << " " << text;
    ++by_status[response->status];
    ASSERT_LT(response->status, 500u) << "seed " << seed_ << " " << order_id << " " << text
                                      << "\nanswer " << response->body;
    if (!response->body.empty()) {
      ASSERT_TRUE(Json::accept(response->body)) << response->body;
    }
  }
  EXPECT_TRUE(till_->running());

  for (const std::string& id : real_tabs) {
    SCOPED_TRACE(id);
    Json view = answer("GET", "/api/orders/" + id);
    EXPECT_EQ(view.value("id", ""), id);
    answer("GET", "/api/orders/" + id + "/receipt");
  }
  expect_amounts_stored_as_numbers();
  auto underpaid = query_rows_json(
      scope_dir_,
      "SELECT COUNT(*) AS n FROM orders WHERE status = 1 AND total_amount > 0 AND "
      "amount_paid < total_amount - 0.005",
      {});
  ASSERT_TRUE(underpaid.ok()) << underpaid.error().message;
  EXPECT_EQ((*underpaid)[0]["n"], 0);
  expect_paid_as_tendered();
  std::string summary;
  for (const auto& [status, count] : by_status) summary += " " + std::to_string(status) + "x" + std::to_string(count);
  std::cout << "seed " << seed_ << " tab changes:" << summary << std::endl;
}

// Returns and voids with hostile members against real paid, open and voided sales: no answer is a
// server fault, and whatever was accepted, no sale paid back more than it took in, a refund is
// always a negative payment row in one of the till's payment methods, a voided sale has no
// return and no captured tender and hands each tender back once, and no gift card holds more than
// it was issued with.
TEST_P(HostileOrders, ReturnsAndVoidsNeverPayBackMoreThanASaleTookIn) {
  ASSERT_FALSE(HasFailure());
  std::vector<std::string> sales = {"no-such-order"};
  for (int i = 0; i < 6; ++i) {
    Json body = {{"items", Json::array({valid_line(0), valid_line(1)})}};
    // A card pays no more than is due; cash covers the rest and may give change.
    if (i != 5 && i % 2 == 0) body["payments"] = Json::array({{{"method", 1}, {"amount", 20 + i * 5}}});
    if (i != 5 && i % 2 == 1) {
      body["payments"] = Json::array({{{"method", 2}, {"amount", 15}}, {{"method", 1}, {"amount", 10 + i * 5}}});
    }
    sales.push_back(answer("POST", "/api/orders?registerId=" + register_, body.dump()).value("id", ""));
  }
  // A sale paid in part by a gift card, where the layout keeps them: its voids and refunds in
  // method 7 put value back on the card.
  if (GetParam() == 1) {
    const std::string card =
        answer("POST", "/api/gift-cards", Json{{"amount", 15}}.dump()).value("id", "");
    Json body = {{"items", Json::array({valid_line(0), valid_line(1)})},
                 {"payments", Json::array({{{"method", 7}, {"giftCardId", card}, {"amount", 15}},
                                           {{"method", 1}, {"amount", 5}}})}};
    sales.push_back(answer("POST", "/api/orders?registerId=" + register_, body.dump()).value("id", ""));
  }
  const uint64_t requests = env_number("POS_FUZZ_ORDERS", 400);
  std::map<unsigned, size_t> by_status;
  for (uint64_t i = 0; i < requests; ++i) {
    const std::string& order_id = sales[pick(sales.size())];
    std::string target = "/api/returns/orders/" + order_id;
    Json body = {{"items", Json::array({{{"productId", products_[pick(2)]}, {"quantity", 1}}})}};
    if (pick(40) == 0) {
      target = "/api/orders/" + order_id + "/void";
      body = Json::object();
    } else {
      if (pick(2) == 0) body = {{"amount", 1 + static_cast<int>(pick(25))}};
      for (size_t changes = 1 + pick(3); changes > 0; --changes) {
        Json& lines = body["items"];
        if (pick(2) == 0 && lines.is_array() && !lines.empty() && lines[0].is_object()) {
          lines[0][one_of(kReturnLineMembers)] = hostile_value();
        } else {
          body[one_of(kReturnMembers)] = hostile_value();
        }
      }
    }
    std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto response = client_->send("POST", target, text, token_);
    ASSERT_TRUE(response.has_value()) << "no answer; seed " << seed_ << " " << target << " " << text;
    ++by_status[response->status];
    ASSERT_LT(response->status, 500u) << "seed " << seed_ << " " << target << " " << text << "\nanswer "
                                      << response->body;
    if (!response->body.empty()) {
      ASSERT_TRUE(Json::accept(response->body)) << response->body;
    }
  }
  EXPECT_TRUE(till_->running());

  // No sale refunds more than it took in, and no void hands back more than a tender took.
  auto broken = query_rows_json(
      scope_dir_,
      "SELECT (SELECT COUNT(*) FROM orders o WHERE (SELECT COALESCE(SUM(-p.amount), 0) FROM payments p "
      "WHERE p.order_id = o.id AND p.amount < 0 AND p.status = 'refunded') > MIN(o.total_amount, "
      "o.amount_paid) + 0.005) + (SELECT COUNT(*) FROM payments r JOIN payments t ON t.id = "
      "r.reversal_of_payment_id WHERE r.amount < 0 AND r.status = 'reversed' AND -r.amount > "
      "t.amount + 0.005) + "
      "(SELECT COUNT(*) FROM payments WHERE status = 'refunded' AND NOT (typeof(amount) IN "
      "('integer', 'real') AND amount < 0)) + (SELECT COUNT(*) FROM payments p JOIN orders o ON o.id "
      "= p.order_id WHERE o.status = 2 AND p.status = 'captured') + (SELECT COUNT(*) FROM payments "
      "WHERE status = 'refunded' AND NOT (method BETWEEN 1 AND 7)) + (SELECT COUNT(*) FROM payments "
      "WHERE amount < 0 AND status = 'reversed' AND reversal_of_payment_id IS NULL) + (SELECT "
      "COUNT(*) FROM (SELECT reversal_of_payment_id FROM payments WHERE amount < 0 AND status = "
      "'reversed' GROUP BY reversal_of_payment_id HAVING COUNT(*) > 1)) AS n",
      {});
  ASSERT_TRUE(broken.ok()) << broken.error().message;
  EXPECT_EQ((*broken)[0]["n"], 0);
  if (GetParam() != 4) {
    auto voided_with_returns = query_rows_json(
        scope_dir_, "SELECT COUNT(*) AS n FROM returns r JOIN orders o ON o.id = r.original_order_id WHERE o.status = 2",
        {});
    ASSERT_TRUE(voided_with_returns.ok()) << voided_with_returns.error().message;
    EXPECT_EQ((*voided_with_returns)[0]["n"], 0);
  }
  if (GetParam() == 1) {
    auto overfull = query_rows_json(
        scope_dir_, "SELECT COUNT(*) AS n FROM gift_cards WHERE current_balance > initial_balance + 0.005",
        {});
    ASSERT_TRUE(overfull.ok()) << overfull.error().message;
    EXPECT_EQ((*overfull)[0]["n"], 0);
  }
  std::string summary;
  for (const auto& [status, count] : by_status) summary += " " + std::to_string(status) + "x" + std::to_string(count);
  std::cout << "seed " << seed_ << " returns and voids:" << summary << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Industries, HostileOrders, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 4 ? std::string("Restaurant") : std::string("Retail");
                         });

}  // namespace
}  // namespace pos::fuzz
