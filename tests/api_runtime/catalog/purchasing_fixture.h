#pragma once
// The onboarded retail till with two products and a vendor, for the purchasing routes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/catalog_till_fixture.h"

namespace pos::testing_support {

class PurchasingTest : public CatalogTillTest {
 protected:
  void SetUp() override {
    CatalogTillTest::SetUp();
    if (HasFatalFailure()) return;
    p1_ = create({{"name", "Tea"}, {"initialStock", 10}})["id"].get<std::string>();
    p2_ = create({{"name", "Rice"}, {"initialStock", 5}})["id"].get<std::string>();
    TestResponse vendor = post("/api/purchasing/vendors", {{"name", "Acme"}});
    ASSERT_EQ(vendor.status, 200u) << vendor.body;
    vendor_ = json_of(vendor)["id"].get<std::string>();
  }

  TestResponse post(const std::string& target, const Json& body) {
    return send("POST", target, body.dump());
  }

  // A new order of `items` at `location` (the till's own when empty); fails the test unless 200.
  Json create_order(const Json& items, std::string location = {}) {
    if (location.empty()) location = location_;
    TestResponse created = post("/api/purchasing/purchase-orders",
                                {{"vendorId", vendor_}, {"locationId", location}, {"items", items}});
    EXPECT_EQ(created.status, 200u) << created.body;
    return json_of(created);
  }

  TestResponse receive(const std::string& order_id, const std::string& body) {
    return send("POST", "/api/purchasing/purchase-orders/" + order_id + "/receive", body);
  }

  Json count(const std::string& table) {
    return rows("SELECT count(*) AS n FROM " + table)[0]["n"];
  }

  // What receiving may change: every line's received quantity and every order's status and notes.
  Json receiving_state() {
    return rows(
        "SELECT id, quantity_received AS q FROM purchase_order_items UNION ALL "
        "SELECT id, status || '/' || coalesce(notes, '') FROM purchase_orders ORDER BY 1");
  }

  Json stored_received(const std::string& line_id) {
    Json found = rows("SELECT quantity_received FROM purchase_order_items WHERE id = ?1", {line_id});
    return found.empty() ? Json() : found[0]["quantityReceived"];
  }

  static void expect_error(const TestResponse& answer, unsigned status, const std::string& code) {
    EXPECT_EQ(answer.status, status) << answer.body;
    EXPECT_EQ(json_of(answer).value("error", ""), code) << answer.body;
  }

  std::string p1_;
  std::string p2_;
  std::string vendor_;
};

}  // namespace pos::testing_support
