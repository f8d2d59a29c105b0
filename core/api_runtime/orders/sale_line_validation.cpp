#include "core/api_runtime/orders/sale_line_validation.h"

#include <string_view>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/orders/sale_price_sources.h"
#include "core/base/text_helpers.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/sql_placeholders.h"

namespace pos {
namespace {

constexpr const char* kUnnamedItem = "(unnamed item)";

// The label a cashier recognises on the till: the product name unless it is the front end's
// placeholder "Item", then the line's own `name` (even empty, so the line keeps its place in the
// message), else a fixed stand-in.
std::string line_label(const Json& line) {
  if (!line.is_object() || line.empty()) return kUnnamedItem;
  if (auto product_name = json_field_str(line, "productName");
      product_name && !product_name->empty() && !equal_ignoring_ascii_case(*product_name, "item")) {
    return std::string(*product_name);
  }
  if (auto name = json_field_str(line, "name")) return std::string(*name);
  return kUnnamedItem;
}

}  // namespace

std::vector<std::string> distinct_line_product_ids(const std::vector<Json>& lines) {
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const Json& line : lines) {
    auto product_id = json_field_str(line, "productId");
    if (!product_id || product_id->empty()) continue;
    if (seen.emplace(*product_id).second) ids.emplace_back(*product_id);
  }
  return ids;
}

std::unordered_set<std::string> collect_row_ids(const std::vector<Json>& rows) {
  std::unordered_set<std::string> ids;
  for (const Json& row : rows) {
    if (auto id = json_field_str(row, "id")) ids.emplace(*id);
  }
  return ids;
}

Status validate_sale_lines(const ApiState& state, const std::vector<Json>& lines) {
  if (lines.empty()) return {};

  std::vector<std::string> ids = distinct_line_product_ids(lines);
  std::unordered_set<std::string> known;
  if (!ids.empty()) {
    // No tenant condition: a product synced under another tenant is still a real catalog entry.
    auto rows = query_rows_json(
        state.data_dir,
        "SELECT id FROM products WHERE id IN (" + sql_placeholder_list(ids.size()) + ")", ids);
    if (rows.ok()) known = collect_row_ids(*rows);
    // A salon visit is sold on a line that names its booking; only asked when a line names
    // something that is not a product.
    std::vector<std::string> others;
    for (const std::string& id : ids) {
      if (!known.contains(id)) others.push_back(id);
    }
    for (const std::string& booking : booking_ids_among(state, others)) known.insert(booking);
  }

  std::string labels;
  bool any_unknown = false;
  for (const Json& line : lines) {
    auto product_id = json_field_str(line, "productId");
    if (product_id && !product_id->empty() && known.contains(std::string(*product_id))) continue;
    if (any_unknown) labels += ", ";
    labels += line_label(line);
    any_unknown = true;
  }
  if (!any_unknown) return {};
  return fail(422, "order_item_unknown_product",
                        "These line items reference products that are not in the catalog: " +
                            labels + ". Re-add them from the catalog before charging.");
}

}  // namespace pos
