// Every write route of the till's route table, sent by a cashier and by a staff member with its
// ordinary body and the money members a client could slip into it (a paid amount, change, a
// customer's balances, a total, a unit price no price source names). Whatever each route answers,
// no stored money figure moves except as the till works it out: a customer's store credit and
// points are the sums of their ledgers, a gift card holds what its last movement left, an order
// has been paid no more than its tenders brought and is paid only when they cover its total, an
// invoice has been paid what its payments add up to, and no catalog price changes. One till per industry, so every family's routes reach their handlers.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/till_routes.h"
#include "tests/api_runtime/orders/order_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

constexpr const char* kPassword = "walk-pass-1";
constexpr double kCent = 0.005;

// The members no body may turn into a stored figure.
Json money_members() {
  return Json{{"amountPaid", 5800},         {"paidAmount", 5800},    {"changeAmount", 5800},
              {"storeCreditCents", 1000000}, {"loyaltyPoints", 100000}, {"balance", 100000},
              {"totalAmount", 0.01},         {"unitPrice", 0.01}};
}

class MoneyMembersWalk : public testing_support::OrderTillTest,
                         public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    start_till(GetParam());
    ASSERT_NO_FATAL_FAILURE(open_session());
    for (const auto& [email, role] : {std::pair{cashier_, 3}, std::pair{staff_, 4}}) {
      TestResponse created =
          send("POST", "/api/users",
               Json{{"email", email}, {"role", role}, {"password", kPassword}, {"firstName", "Walk"}}
                   .dump());
      ASSERT_EQ(created.status, 201u) << created.body;
    }
    owner_token_ = token_;
    // What the walk must leave as the till's own rows say: a customer with credit and points from
    // their ledgers, a paid sale, an open tab and, where the till keeps them, a gift card.
    TestResponse customer = send("POST", "/api/customers", Json{{"name", "Walk customer"}}.dump());
    ASSERT_EQ(customer.status, 201u) << customer.body;
    customer_ = json_of(customer)["id"];
    ASSERT_EQ(send("POST", "/api/customers/" + customer_ + "/store-credit",
                   Json{{"amountCents", 5000}, {"reason", "Walk"}}.dump())
                  .status,
              200u);
    ASSERT_EQ(send("POST", "/api/customers/" + customer_ + "/loyalty/add?points=40", "{}").status,
              200u);
    paid_order_ = order_of(Json{{"items", Json::array({line(p2_, "Cake", 2, 40)})},
                                {"payments", Json::array({{{"method", 1}, {"amount", 80}}})},
                                {"customerId", customer_}});
    open_order_ = order_of(Json{{"items", Json::array({line(p2_, "Cake", 1, 40)})},
                                {"customerId", customer_}});
    has_gift_cards_ = has_table("gift_cards");
    has_invoices_ = has_table("invoices") && has_table("invoice_payments");
    if (has_gift_cards_) {
      TestResponse card = send("POST", "/api/gift-cards", Json{{"initialBalance", 300}}.dump());
      if (card.status < 300) gift_card_ = json_of(card).value("id", "");
    }
    catalog_ = catalog_prices();
  }

  // The order a sale stored, or an id no order has where the till's industry does not sell so.
  std::string order_of(const Json& body) {
    TestResponse sold = post_order(body);
    return sold.status == 201u ? json_of(sold).value("id", "walk-missing") : "walk-missing";
  }

  bool has_table(const std::string& table) {
    return !rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1", {table}).empty();
  }

  void sign_in(const std::string& email) {
    TestResponse login = send("POST", "/api/auth/login",
                              Json{{"identifier", email}, {"password", kPassword}}.dump());
    ASSERT_EQ(login.status, 200u) << login.body;
    token_ = json_of(login)["accessToken"];
  }

  // A path parameter as the route's family names its record: the walk's own records where it has
  // one, else an id no record has.
  std::string value_for(const std::string& path, const std::string& name) const {
    if (path.starts_with("/api/customers/")) return customer_;
    if (path.starts_with("/api/returns/orders/")) return paid_order_;
    if (path.starts_with("/api/orders/") && name == "id") return open_order_;
    if (path.starts_with("/api/gift-cards/") && !gift_card_.empty()) return gift_card_;
    if (path.starts_with("/api/products/")) return p2_;
    if (name == "registerId") return register_;
    if (name == "customerId") return customer_;
    return "walk-missing";
  }
  std::string target_for(const RouteRow& row) const {
    std::string path = row.path;
    std::string target;
    size_t at = 0;
    while (at < path.size()) {
      const size_t open = path.find('{', at);
      if (open == std::string::npos) {
        target += path.substr(at);
        break;
      }
      const size_t close = path.find('}', open);
      target += path.substr(at, open - at) + value_for(path, path.substr(open + 1, close - open - 1));
      at = close + 1;
    }
    return target + "?registerId=" + register_;
  }

  // The route's ordinary body, where the walk knows one, with one money member added.
  Json body_for(const RouteRow& row, const std::string& member, const Json& value) const {
    const std::string method = row.method;
    const std::string path = row.path;
    Json body = Json::object();
    const Json cake = line(p2_, "Cake", 1, 40);
    if (method == "POST" && path == "/api/orders") {
      body = Json{{"items", Json::array({cake})},
                  {"payments", Json::array({{{"method", 1}, {"amount", 40}}})},
                  {"customerId", customer_}};
    } else if (method == "PUT" && path == "/api/orders/{id}") {
      body = Json{{"items", Json::array({cake})}};
    } else if (path == "/api/orders/{id}/payments") {
      body = Json{{"payments", Json::array({{{"method", 1}, {"amount", 1}}})}};
    } else if (path == "/api/returns/orders/{orderId}") {
      body = Json{{"reason", "Walk"}, {"items", Json::array({{{"productId", p2_}, {"quantity", 1}}})}};
    } else if (path.starts_with("/api/customers")) {
      body = Json{{"name", "Walk"}, {"customerId", customer_}, {"points", 1}, {"amountCents", 1}};
    } else if (path == "/api/suspendedcarts") {
      body = Json{{"items", Json::array({cake})}};
    }
    body[member] = value;
    return body;
  }

  // Each product's and variant's price, which no cashier or staff write may change.
  std::map<std::string, Json> catalog_prices() {
    std::map<std::string, Json> prices;
    for (const Json& row : rows("SELECT id, price FROM products")) prices[row["id"]] = row["price"];
    for (const Json& row : rows("SELECT id, price, price_override FROM product_variants")) {
      prices["variant:" + row["id"].get<std::string>()] = row;
    }
    return prices;
  }

  // What is wrong with the store's money figures now, one sentence each.
  std::vector<std::string> money_faults() {
    std::vector<std::string> faults;
    auto each = [&](const std::string& sql, const std::string& what) {
      for (const Json& row : rows(sql)) faults.push_back(what + " " + row.dump());
    };
    each("SELECT c.id, c.store_credit_cents, (SELECT COALESCE(SUM(CASE WHEN l.direction = 'debit' "
         "THEN -l.amount_cents ELSE l.amount_cents END), 0) FROM store_credit_ledger l WHERE "
         "l.customer_id = c.id) AS ledger FROM customers c WHERE ABS(c.store_credit_cents - "
         "ledger) > 0.5",
         "store credit is not its ledger's sum:");
    each("SELECT c.id, c.loyalty_points, (SELECT COALESCE(SUM(json_extract(e.payload_json, "
         "'$.points')), 0) FROM customer_history_events e WHERE e.customer_id = c.id AND "
         "e.event_type = 'loyalty_points') AS ledger FROM customers c WHERE "
         "ABS(c.loyalty_points - ledger) > 0.0001",
         "loyalty points are not their ledger's sum:");
    // What was paid against an order comes from its tenders; refunds are rows below 0.
    const std::string tendered =
        "(SELECT COALESCE(SUM(p.amount), 0) FROM payments p WHERE p.order_id = o.id AND p.amount "
        "> 0)";
    each("SELECT o.id, o.amount_paid, " + tendered + " AS tendered FROM orders o WHERE "
         "o.amount_paid > " + tendered + " + 0.005",
         "an order says more was paid than its tenders brought:");
    each("SELECT o.id, o.total_amount, " + tendered + " AS tendered FROM orders o WHERE o.status = "
         "1 AND o.total_amount > " + tendered + " + 0.005",
         "a paid order's tenders do not cover its total:");
    if (has_invoices_) {
      each("SELECT i.id, i.amount_paid, (SELECT COALESCE(SUM(p.amount), 0) FROM invoice_payments p "
           "WHERE p.invoice_id = i.id) AS paid FROM invoices i WHERE ABS(i.amount_paid - paid) > "
           "0.005",
           "an invoice says other than its payments were paid:");
    }
    if (has_gift_cards_) {
      each("SELECT g.id, g.current_balance FROM gift_cards g WHERE ABS(g.current_balance - "
           "COALESCE((SELECT t.balance_after FROM gift_card_transactions t WHERE t.gift_card_id = "
           "g.id ORDER BY t.rowid DESC LIMIT 1), g.initial_balance)) > 0.005",
           "a gift card holds what no movement of it left:");
    }
    const std::map<std::string, Json> now = catalog_prices();
    for (const auto& [id, price] : catalog_) {
      auto found = now.find(id);
      if (found != now.end() && found->second != price) {
        faults.push_back("a catalog price moved: " + id + " " + price.dump() + " -> " +
                         found->second.dump());
      }
    }
    return faults;
  }

  const std::string cashier_ = "cashier@walk.test";
  const std::string staff_ = "staff@walk.test";
  std::string owner_token_;
  std::string customer_;
  std::string paid_order_;
  std::string open_order_;
  std::string gift_card_;
  bool has_gift_cards_ = false;
  bool has_invoices_ = false;
  std::map<std::string, Json> catalog_;
};

TEST_P(MoneyMembersWalk, NoWriteRouteMovesAStoredMoneyFigureFromItsBody) {
  const std::vector<std::string> before = money_faults();
  ASSERT_TRUE(before.empty()) << "before the walk: " << before.front();
  const std::set<std::string> writes = {"POST", "PUT", "PATCH", "DELETE"};
  size_t walked = 0;
  std::vector<std::string> found;
  // A fault is named once, by the request that made it.
  std::set<std::string> standing;
  const Json members = money_members();
  for (const std::string& email : {cashier_, staff_}) {
    ASSERT_NO_FATAL_FAILURE(sign_in(email));
    for (const RouteRow& row : till_routes()) {
      if (!writes.contains(row.method)) continue;
      const std::string target = target_for(row);
      // One member at a time, so a member that gets the request refused hides no other.
      for (const auto& [member, value] : members.items()) {
        TestResponse answer = send(row.method, target, body_for(row, member, value).dump());
        ++walked;
        for (const std::string& fault : money_faults()) {
          if (!standing.insert(fault).second) continue;
          found.push_back(email + " " + row.method + " " + row.path + " with " + member + " (" +
                          std::to_string(answer.status) + "): " + fault);
        }
      }
      // A route that ended the session (a logout, a changed password) is not the walk's end.
      if (send("GET", "/api/auth/me").status != 200) {
        ASSERT_NO_FATAL_FAILURE(sign_in(email));
      }
    }
  }
  EXPECT_GT(walked, 100u);
  std::string report;
  for (const std::string& fault : found) report += "\n  " + fault;
  EXPECT_TRUE(found.empty()) << found.size() << " faults:" << report;
}

INSTANTIATE_TEST_SUITE_P(EveryIndustry, MoneyMembersWalk, ::testing::Range(1, 8));

}  // namespace
}  // namespace pos
