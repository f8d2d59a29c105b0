#pragma once
// The names a reader looks for beside the ids an order holds: its register's, its cashier's and
// its customer's. A report shows the name where the till knows one and the id where it does not.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"

namespace pos {

struct ReportNames {
  std::unordered_map<std::string, std::string> registers;
  std::unordered_map<std::string, std::string> cashiers;
  std::unordered_map<std::string, std::string> customers;

  // The name of `id` in `names`, nothing when the id is unknown or has no name.
  static std::optional<std::string> of(const std::unordered_map<std::string, std::string>& names,
                                       const std::optional<std::string>& id);
};

// The names of the registers, cashiers and customers the orders' `registerId`, `cashierId` and
// `customerId` name: registers from the store and the terminal context, cashiers from the till's
// local users and the users table, customers as first and last name. A failed read leaves its ids
// without names.
ReportNames load_report_names(const ApiState& state, const std::vector<Json>& orders);

}  // namespace pos
