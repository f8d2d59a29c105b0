#pragma once
// A page of the product grid without a category filter, chosen by walking the grid index one
// category at a time in the list's order and stopping once the page is full. Sorting the whole
// catalog for it reads every product of the tenant; after a start, with the store's pages cold,
// that was most of the first signed-in answer. A search that matches a large part of the catalog
// walks the same way, keeping only its matches, instead of sorting all of them for one page.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

struct sqlite3;

namespace pos {

// Which products a walk keeps, by row id, and how many products it may step over in all before
// it gives up (a walk that finds its page late costs more than sorting what it keeps).
struct GridRowFilter {
  std::function<bool(int64_t rowid)> keep;
  int64_t row_budget = 0;
};

// Inside a connection use: the row ids of the tenant's active products (only those `filter`
// keeps, when given) from `offset` on, at most `page_size` of them, in the product list's order.
// Nothing when the catalog holds a value the walk cannot place as the list's ORDER BY would (a
// category id that is not UTF-8 text, a category place that is not an integer, a name that is
// not text), or when the filter's row budget runs out: the caller sorts the whole catalog then.
Result<std::optional<std::vector<int64_t>>> walk_product_grid_page(
    sqlite3* db, const std::string& tenant_id, int64_t page_size, int64_t offset,
    const GridRowFilter* filter = nullptr);

}  // namespace pos
