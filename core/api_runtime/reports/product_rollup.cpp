/*
 * Sums order lines into one row per product. Each line first passes through read_line, which
 * settles alternative key spellings, missing values and the line's tax; the result is added to the
 * product's running totals, found by id through a map of positions. Once all orders are read,
 * row_of writes each product as JSON, and the rows are sorted on the amounts as written.
 */
#include "core/api_runtime/reports/product_rollup.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/reports/report_money.h"

namespace pos {
namespace {

struct ProductSales {
  std::string product_id;
  std::string product_name;
  double quantity = 0;
  double amount = 0;
  double tax = 0;
};

// These defaults are also the result for a line that is not an object: it adds a quantity of 1 and
// no amount to the "unknown" product.
struct LineSales {
  std::string product_id = "unknown";
  std::string product_name = "unknown";
  double quantity = 1;
  double amount = 0;
  double tax = 0;
};

// The order of the keys is their priority; a later spelling is tried only when the earlier ones
// give no text.
std::optional<std::string> first_text(const Json& line, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (auto text = json_field_string(line, key)) return text;
  }
  return std::nullopt;
}

std::optional<double> first_number(const Json& line, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (auto number = json_field_f64(line, key)) return number;
  }
  return std::nullopt;
}

LineSales read_line(const Json& line) {
  LineSales sales;
  if (!line.is_object()) return sales;
  sales.product_id = first_text(line, {"productId", "product_id"}).value_or("unknown");
  // Needs product_id to be set already, since a line without a name shows its id instead.
  sales.product_name =
      first_text(line, {"productName", "catalogProductName", "name"}).value_or(sales.product_id);
  sales.quantity = first_number(line, {"quantity", "qty"}).value_or(1);
  std::optional<double> unit_price = first_number(line, {"unitPrice", "price"});
  std::optional<double> amount = first_number(line, {"lineTotal", "total"});
  // A stated total wins even when it is 0, because presence is tested and not the value. Without
  // one, 3 units at 2.50 give 7.50, and with no price either the amount is 0.
  sales.amount = amount ? *amount : unit_price ? *unit_price * sales.quantity : 0;
  // The sale stores the rate as a fraction (0.17 is 17 %) and taxes each line's amount at it, to
  // the cent; the same reading here makes the products' tax add up to the orders' tax.
  std::optional<double> rate = json_field_f64(line, "taxRate");
  // Rounding per line matters: three lines of 0.10 at 0.17 give 0.02 each, 0.06 together, while
  // taxing their sum of 0.30 would give 0.05.
  if (rate && *rate > 0) sales.tax = report_cents(sales.amount * *rate);
  return sales;
}

Json row_of(const ProductSales& product) {
  // The average is weighted by quantity: 2 units at 10 and 1 at 7 give 27 / 3 = 9. A quantity of
  // zero or less gives 0 and avoids the division.
  const double average = product.quantity > 0 ? product.amount / product.quantity : 0;
  return Json{{"averageUnitPrice", money_json(average)},
              {"productId", product.product_id},
              {"productName", product.product_name},
              {"quantity", finite_or_null(product.quantity)},
              {"subtotalAmount", money_json(product.amount)},
              {"taxAmount", money_json(product.tax)},
              {"totalAmount", money_json(product.amount)},
              {"totalQuantity", finite_or_null(product.quantity)},
              {"totalRevenue", money_json(product.amount)}};
}

}  // namespace

std::vector<Json> rollup_product_sales(const std::vector<Json>& orders) {
  std::vector<ProductSales> products;
  std::unordered_map<std::string, size_t> by_id;
  for (const Json& order : orders) {
    if (!order.is_object()) continue;
    auto items = order.find("items");
    if (items == order.end() || !items->is_array()) continue;
    for (const Json& line : *items) {
      LineSales sales = read_line(line);
      // The position offered is that of the element pushed next, so map and vector must grow
      // together.
      auto [found, inserted] = by_id.try_emplace(sales.product_id, products.size());
      if (inserted) products.push_back({sales.product_id, sales.product_name, 0, 0, 0});
      ProductSales& product = products[found->second];
      product.quantity += sales.quantity;
      product.amount += sales.amount;
      product.tax += sales.tax;
    }
  }
  std::vector<Json> rows;
  rows.reserve(products.size());
  for (const ProductSales& product : products) rows.push_back(row_of(product));
  // Reading the written amount means that a non-finite sum, already null, compares as 0; a NaN in
  // the comparison would break the ordering that the sort relies on.
  auto total_of = [](const Json& row) { return json_field_f64(row, "totalAmount").value_or(0); };
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Json& a, const Json& b) { return total_of(a) > total_of(b); });
  return rows;
}

}  // namespace pos
