#include "core/api_runtime/orders/sale_line_validation.h"

#include <string_view>

#include "core/api_runtime/api_response.h"
#include "core/base/text_helpers.h"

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

Status validate_sale_lines(const SaleCatalog& catalog, const std::vector<Json>& lines) {
  if (lines.empty()) return {};
  // A salon visit is sold on a line that names its booking.
  auto known = [&](std::string_view id) {
    const std::string key(id);
    return catalog.products.contains(key) || catalog.bookings.contains(key);
  };

  std::string labels;
  bool any_unknown = false;
  for (const Json& line : lines) {
    auto product_id = json_field_str(line, "productId");
    if (product_id && !product_id->empty() && known(*product_id)) continue;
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
