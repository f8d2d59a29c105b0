#pragma once
// The retail till of the order tests with past orders written straight into its store, for the
// report routes: each order paid unless a test says otherwise, stamped with ISO text as the order
// path stores it.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/api_runtime/orders/order_till_fixture.h"

namespace pos::testing_support {

// Every line of every log file under `root` (a "logs" folder at any depth).
inline std::vector<std::string> log_lines_under(const std::filesystem::path& root) {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().parent_path().filename() != "logs") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

class ReportsTillTest : public OrderTillTest {
 protected:
  // A past order of the till's register unless `register_id` names another, by cashier "c1" on
  // channel "pos".
  void store_order(const std::string& id, const std::string& created_at,
                   const std::string& total = "10", int status = 1,
                   const std::string& register_id = {}) {
    run("INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
        "discount_amount, total_amount, created_at, updated_at, cashier_id, source_channel) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0, 0, ?5, ?6, ?6, 'c1', 'pos')",
        {id, tenant_id_, register_id.empty() ? register_ : register_id, std::to_string(status),
         total, created_at});
  }
  void store_line(const std::string& order_id, const std::string& product_id,
                  const std::string& name, const std::string& quantity,
                  const std::string& unit_price) {
    run("INSERT INTO order_items (id, tenant_id, order_id, product_id, product_name, unit_price, "
        "quantity, line_total, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?6 * ?7, 0)",
        {order_id + ":" + product_id, tenant_id_, order_id, product_id, name, unit_price,
         quantity});
  }
  void store_register(const std::string& id) {
    run("INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) VALUES "
        "(?1, ?2, ?3, ?1, 0, 0)",
        {id, tenant_id_, location_});
  }

  Json get_json(const std::string& target) {
    TestResponse answer = send("GET", target);
    EXPECT_EQ(answer.status, 200u) << target << ": " << answer.body;
    return json_of(answer);
  }
  static std::vector<std::string> ids_of(const Json& orders) {
    std::vector<std::string> ids;
    for (const Json& order : orders) ids.push_back(order.value("id", ""));
    return ids;
  }

  std::vector<std::string> logged_lines() const { return log_lines_under(env_.root()); }
};

}  // namespace pos::testing_support
