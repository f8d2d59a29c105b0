#pragma once
// The product grid and the back-office product list: the tenant's active products with their stock
// at one location and their category's name, filtered by category and by the full-text index over
// name, SKU and barcode, in the till's display order, one page at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_table.h"

namespace pos {

inline constexpr int64_t kDefaultProductPageSize = 100;
inline constexpr int64_t kMaxProductPageSize = 1000;

struct ProductListQuery {
  std::string sql;
  std::vector<std::string> params;  // bound as ?1, ?2, ... in order
  // The list query's page alone: its row ids in the list's order, with the same parameters.
  // Empty for the count.
  std::string page_rowids_sql;
};

// The FTS5 expression for a search text: every white-space separated term as a quoted prefix
// phrase ("choc"* AND "bar"*), quotes inside a term doubled. Empty when the text has no terms.
std::string product_search_match_expression(std::string_view search);

// The page size and offset the query runs with: page and pageSize read as signed integers
// (unreadable page is 1, unreadable size 100), the size clamped to 1..1000, the page below 1
// taken as 1. The offset saturates instead of overflowing.
struct ProductPageWindow {
  int64_t page_size = kDefaultProductPageSize;
  int64_t offset = 0;
};
ProductPageWindow product_page_window(const ApiRequest& request);

// The page and pageSize the paged answer reports, read as unsigned integers: an unreadable page
// is 1 (0 stays 0); an unreadable size is 100, 0 becomes 1 and anything above 1000 becomes 1000.
struct ProductPageEcho {
  uint64_t page = 1;
  uint64_t page_size = kDefaultProductPageSize;
};
ProductPageEcho product_page_echo(const ApiRequest& request);

// The list query (or, with `count`, the count query) for a location and the request's
// `categoryId`, `search`, `page` and `pageSize`.
ProductListQuery build_product_list_filter(const ApiState& state, const std::string& location_id,
                                           const ApiRequest& request, bool count);

// The product rows of one page; a failing query gives no rows (the grid shows an empty page
// rather than an error).
std::vector<Json> query_product_rows(const ApiState& state, const std::string& location_id,
                                     const ApiRequest& request);
// The number of matching products, whatever the location; 0 when the count fails.
int64_t count_products(const ApiState& state, const std::string& location_id,
                       const ApiRequest& request);

// GET /api/products: {items, page, pageSize, total}; 400 "location_id_required" without a
// `locationId`.
ApiResponse list_products(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// GET /api/products/location/{locationId} and /api/inventory/location/{locationId}: the bare list.
ApiResponse list_products_by_location(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs& args);

}  // namespace pos
