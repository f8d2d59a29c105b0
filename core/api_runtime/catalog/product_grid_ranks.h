#pragma once
// Where each of a tenant's active products stands in the product list's order, by row id, kept
// until a commit changes the products or the categories. A search page is then picked from its
// matches' row ids alone: sorting them in the store reads every match's product and category rows,
// most of a search of some hundreds of matches.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.h"

struct sqlite3;

namespace pos {

struct GridRanks {
  static constexpr uint32_t kNotInGrid = UINT32_MAX;
  std::vector<int64_t> ordered;     // the grid's row ids in the list's order
  std::vector<uint32_t> place_of;   // by row id: its index in `ordered`, or kNotInGrid
};

// Inside a connection use: the tenant's ranks as the store holds them now. Nothing when they
// cannot be had: the catalog holds a value the walk cannot place, its row ids are too sparse for a
// table by row id, or they changed since they were last read so recently that reading them again
// would cost more than the searches they serve (the caller sorts the matches in the store then).
// `clock` times the readings.
using RanksClock = std::function<std::chrono::steady_clock::time_point()>;
Result<std::shared_ptr<const GridRanks>> product_grid_ranks(
    sqlite3* db, const std::string& tenant_id,
    const RanksClock& clock = [] { return std::chrono::steady_clock::now(); });

// The row ids of `matches` (any order) that stand in the grid, from `offset` on, at most
// `page_size` of them, in the list's order.
std::vector<int64_t> ranked_page(const GridRanks& ranks, const std::vector<int64_t>& matches,
                                 int64_t page_size, int64_t offset);

}  // namespace pos
