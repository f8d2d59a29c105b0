#include "core/api_runtime/catalog/product_grid_ranks.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "core/api_runtime/catalog/product_grid_page.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/table_changes.h"

namespace pos {
namespace {

using Clock = std::chrono::steady_clock;

// A table by row id is kept while it is at most this many times as long as the grid (plus a
// margin for a small catalog): row ids left by deleted products only lengthen it a little.
constexpr int64_t kSparseFactor = 4;
constexpr int64_t kSparseMargin = 65536;
// After a change the ranks are read again only once at least this many times as long as their
// last reading took has passed since it began, so a catalog changing between searches (a large
// pull) costs the searches a tenth of their time at most; meanwhile they sort in the store.
constexpr int kReadSpacing = 10;
// Stores and tenants whose ranks are kept at once; the longest unused are dropped first.
constexpr size_t kKeptGrids = 4;

struct Kept {
  std::string store_key;
  std::string tenant_id;
  uint64_t stamp = 0;
  std::shared_ptr<const GridRanks> ranks;  // none when they cannot be had at this stamp
  bool read = false;
  Clock::time_point read_at;
  Clock::duration read_cost{};
  Clock::time_point used_at;
};

// Never freed: a request still searching while the process exits must not find them gone.
struct KeptGrids {
  std::mutex mutex;
  std::vector<Kept> grids;
};
KeptGrids& kept_grids() {
  static auto* kept = new KeptGrids();
  return *kept;
}

// The ranks of the walk's row ids; none when the row ids are too sparse (or negative) for a table.
std::shared_ptr<const GridRanks> ranks_of(std::vector<int64_t> ordered) {
  int64_t last = -1;
  for (int64_t rowid : ordered) {
    if (rowid < 0) return nullptr;
    last = std::max(last, rowid);
  }
  if (last > kSparseFactor * static_cast<int64_t>(ordered.size()) + kSparseMargin) return nullptr;
  auto ranks = std::make_shared<GridRanks>();
  ranks->place_of.assign(static_cast<size_t>(last + 1), GridRanks::kNotInGrid);
  for (size_t i = 0; i < ordered.size(); ++i) {
    ranks->place_of[static_cast<size_t>(ordered[i])] = static_cast<uint32_t>(i);
  }
  ranks->ordered = std::move(ordered);
  return ranks;
}

// Under kept_grids().mutex.
Kept& kept_entry(const std::string& store_key, const std::string& tenant_id) {
  std::vector<Kept>& kept = kept_grids().grids;
  for (Kept& one : kept) {
    if (one.store_key == store_key && one.tenant_id == tenant_id) return one;
  }
  if (kept.size() >= kKeptGrids) {
    kept.erase(std::min_element(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
      return a.used_at < b.used_at;
    }));
  }
  Kept& added = kept.emplace_back();
  added.store_key = store_key;
  added.tenant_id = tenant_id;
  return added;
}

}  // namespace

Result<std::shared_ptr<const GridRanks>> product_grid_ranks(sqlite3* db, const std::string& tenant_id,
                                                            const RanksClock& clock) {
  const uint64_t stamp = tables_stamp_on(db, {"products", "categories"});
  const std::string store_key = connection_store_key(db);
  const Clock::time_point now = clock();
  {
    std::lock_guard lock(kept_grids().mutex);
    Kept& entry = kept_entry(store_key, tenant_id);
    entry.used_at = now;
    if (entry.read) {
      if (entry.stamp == stamp) return entry.ranks;
      if (now - entry.read_at < kReadSpacing * entry.read_cost) {
        return std::shared_ptr<const GridRanks>();
      }
    }
  }
  // The whole grid is one page; connection uses are serialised, so nothing commits meanwhile.
  Result<std::optional<std::vector<int64_t>>> walked =
      walk_product_grid_page(db, tenant_id, std::numeric_limits<int64_t>::max(), 0);
  if (!walked.ok()) return std::move(walked).error();
  std::shared_ptr<const GridRanks> ranks = *walked ? ranks_of(std::move(**walked)) : nullptr;
  std::lock_guard lock(kept_grids().mutex);
  Kept& entry = kept_entry(store_key, tenant_id);
  entry.stamp = stamp;
  entry.ranks = ranks;
  entry.read = true;
  entry.read_at = now;
  entry.read_cost = clock() - now;
  return ranks;
}

std::vector<int64_t> ranked_page(const GridRanks& ranks, const std::vector<int64_t>& matches,
                                 int64_t page_size, int64_t offset) {
  std::vector<uint32_t> places;
  places.reserve(matches.size());
  for (int64_t rowid : matches) {
    if (rowid < 0 || static_cast<uint64_t>(rowid) >= ranks.place_of.size()) continue;
    const uint32_t place = ranks.place_of[static_cast<size_t>(rowid)];
    if (place != GridRanks::kNotInGrid) places.push_back(place);
  }
  const auto found = static_cast<int64_t>(places.size());
  if (offset < 0 || page_size <= 0 || offset >= found) return {};
  const int64_t end = page_size > found - offset ? found : offset + page_size;
  std::partial_sort(places.begin(), places.begin() + end, places.end());
  std::vector<int64_t> page;
  page.reserve(static_cast<size_t>(end - offset));
  for (int64_t i = offset; i < end; ++i) page.push_back(ranks.ordered[places[static_cast<size_t>(i)]]);
  return page;
}

}  // namespace pos
