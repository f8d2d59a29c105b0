#include "core/api_runtime/catalog/product_grid_page.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <functional>

#include "core/api_runtime/json_fields.h"
#include "core/base/text_helpers.h"
#include "core/local_db/bound_statement.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// Every category row's id with its place and name as the list orders them (an inactive category
// has no name). A product may name a category of any tenant, as the list's join does not ask.
constexpr const char* kCategoryPlaces =
    "SELECT id, COALESCE(sort_order, 2147483647), CASE WHEN is_active = 1 THEN name ELSE NULL END "
    "FROM categories";
// The category ids that the tenant's active products name but no category row has: they sort at
// 2147483647 with no name. Each distinct id is found by one seek of the grid index (tenant_id,
// is_active, category_id, sort_order, name, id) past the one before, so only as many seeks as
// there are ids.
constexpr const char* kGoneCategoryIds =
    "WITH RECURSIVE ids(id) AS ("
    "SELECT (SELECT MIN(category_id) FROM products WHERE tenant_id = ?1 AND is_active = 1) "
    "UNION ALL SELECT (SELECT MIN(category_id) FROM products WHERE tenant_id = ?1 AND "
    "is_active = 1 AND category_id > ids.id) FROM ids WHERE ids.id IS NOT NULL) "
    "SELECT ids.id FROM ids WHERE ids.id IS NOT NULL AND "
    "NOT EXISTS (SELECT 1 FROM categories c WHERE c.id = ids.id)";

// Within one category place the list orders by the product's place, name and id: the grid
// index's own order, so a page is read off the index without a sort. (sort_order is NOT NULL,
// so it orders as the list's COALESCE(sort_order, 0) does.) Categories that share a place and a
// name interleave their products; their few products are sorted together.
constexpr const char* kOneCategoryPage =
    "SELECT rowid FROM products WHERE tenant_id = ?1 AND is_active = 1 AND category_id = ?2 "
    "ORDER BY sort_order, name, id LIMIT CAST(?3 AS INTEGER) OFFSET CAST(?4 AS INTEGER)";
constexpr const char* kOneCategoryCount =
    "SELECT COUNT(*) FROM products WHERE tenant_id = ?1 AND is_active = 1 AND category_id = ?2";
constexpr const char* kTiedCategoriesPage =
    "SELECT rowid FROM products WHERE tenant_id = ?1 AND is_active = 1 AND category_id IN "
    "(SELECT value FROM json_each(?2)) ORDER BY sort_order, name, id "
    "LIMIT CAST(?3 AS INTEGER) OFFSET CAST(?4 AS INTEGER)";
constexpr const char* kTiedCategoriesCount =
    "SELECT COUNT(*) FROM products WHERE tenant_id = ?1 AND is_active = 1 AND category_id IN "
    "(SELECT value FROM json_each(?2))";
constexpr const char* kNoCategoryPage =
    "SELECT rowid FROM products WHERE tenant_id = ?1 AND is_active = 1 AND category_id IS NULL "
    "ORDER BY sort_order, name, id LIMIT CAST(?2 AS INTEGER) OFFSET CAST(?3 AS INTEGER)";

// The place of a category whose row is gone, as the list's COALESCE gives it.
constexpr int64_t kGonePlace = 2147483647;

// The products of one category place: one category id, or several that tie on place and name.
struct CategoryPlace {
  int64_t place = 0;
  std::optional<std::string> name;  // none sorts first, as NULL does
  std::vector<std::string> ids;
};

bool same_place(const CategoryPlace& a, const CategoryPlace& b) {
  return a.place == b.place && a.name == b.name;
}

// The list's order of places: by place, then name, no name first, names by their bytes (the
// store's BINARY collation; std::string compares its chars as unsigned).
bool place_before(const CategoryPlace& a, const CategoryPlace& b) {
  if (a.place != b.place) return a.place < b.place;
  return a.name < b.name;
}

Result<int64_t> count_of(sqlite3* db, const char* sql, const SqlValues& values) {
  int64_t count = 0;
  Status stepped = step_cached_statement(db, sql, values, [&](sqlite3_stmt* stmt) {
    count = sqlite3_column_int64(stmt, 0);
  });
  if (!stepped.ok()) return std::move(stepped).error();
  return count;
}

Status append_rowids(sqlite3* db, const char* sql, const SqlValues& values,
                     std::vector<int64_t>& page) {
  return step_cached_statement(db, sql, values,
                     [&](sqlite3_stmt* stmt) { page.push_back(sqlite3_column_int64(stmt, 0)); });
}

// The text of a column that must be UTF-8 text; nothing otherwise.
std::optional<std::string> text_column(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                   static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Places in the list's order, categories of one place together.
std::vector<CategoryPlace> grouped(std::vector<CategoryPlace> found) {
  std::stable_sort(found.begin(), found.end(), place_before);
  std::vector<CategoryPlace> places;
  for (CategoryPlace& one : found) {
    if (!places.empty() && same_place(places.back(), one)) {
      for (std::string& id : one.ids) places.back().ids.push_back(std::move(id));
    } else {
      places.push_back(std::move(one));
    }
  }
  return places;
}

// The category rows' places in the list's order; nothing when one cannot be placed here.
Result<std::optional<std::vector<CategoryPlace>>> category_places(sqlite3* db) {
  std::vector<CategoryPlace> found;
  bool placeable = true;
  Status stepped = step_cached_statement(db, kCategoryPlaces, {}, [&](sqlite3_stmt* stmt) {
    std::optional<std::string> id = text_column(stmt, 0);
    const int name_type = sqlite3_column_type(stmt, 2);
    if (!id || sqlite3_column_type(stmt, 1) != SQLITE_INTEGER ||
        (name_type != SQLITE_NULL && name_type != SQLITE_TEXT)) {
      placeable = false;
      return;
    }
    CategoryPlace place;
    place.ids.push_back(std::move(*id));
    place.place = sqlite3_column_int64(stmt, 1);
    if (name_type == SQLITE_TEXT) {
      place.name.emplace(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)),
                         static_cast<size_t>(sqlite3_column_bytes(stmt, 2)));
    }
    found.push_back(std::move(place));
  });
  if (!stepped.ok()) return std::move(stepped).error();
  if (!placeable) return std::optional<std::vector<CategoryPlace>>();
  return std::optional<std::vector<CategoryPlace>>(grouped(std::move(found)));
}

// The place of the tenant's products whose category row is gone; nothing when an id cannot be
// placed here (not UTF-8 text).
Result<std::optional<CategoryPlace>> gone_category_place(sqlite3* db, const std::string& tenant_id) {
  CategoryPlace gone;
  gone.place = kGonePlace;
  bool placeable = true;
  Status stepped = step_cached_statement(db, kGoneCategoryIds, {tenant_id}, [&](sqlite3_stmt* stmt) {
    std::optional<std::string> id = text_column(stmt, 0);
    if (!id) placeable = false;
    else gone.ids.push_back(std::move(*id));
  });
  if (!stepped.ok()) return std::move(stepped).error();
  if (!placeable) return std::optional<CategoryPlace>();
  return std::optional<CategoryPlace>(std::move(gone));
}

}  // namespace

Result<std::optional<std::vector<int64_t>>> walk_product_grid_page(
    sqlite3* db, const std::string& tenant_id, int64_t page_size, int64_t offset,
    const GridRowFilter* filter) {
  using Walked = std::optional<std::vector<int64_t>>;
  Result<std::optional<std::vector<CategoryPlace>>> found = category_places(db);
  if (!found.ok()) return std::move(found).error();
  if (!*found) return Walked();
  std::vector<CategoryPlace> places = std::move(**found);

  std::vector<int64_t> page;
  int64_t skip = offset;
  // With a filter, a place's rows are stepped in order (a negative LIMIT is none), the kept ones
  // counted against the offset, until the page is full; the store cannot count them for us.
  int64_t budget = filter != nullptr ? filter->row_budget : 0;
  bool over_budget = false;
  auto wanted = [&] { return over_budget ? 0 : page_size - static_cast<int64_t>(page.size()); };
  auto read_kept = [&](const char* sql, SqlValues values) -> Status {
    return step_cached_statement_while(db, sql, values, [&](sqlite3_stmt* stmt) {
      if (--budget < 0) {
        over_budget = true;
        return false;
      }
      const int64_t rowid = sqlite3_column_int64(stmt, 0);
      if (!filter->keep(rowid)) return true;
      if (skip > 0) {
        --skip;
      } else {
        page.push_back(rowid);
      }
      return wanted() > 0;
    });
  };
  auto walk = [&](const CategoryPlace& place) -> Status {
    const bool tied = place.ids.size() > 1;
    const SqlValue members = tied ? SqlValue(Json(place.ids).dump()) : SqlValue(place.ids.front());
    if (filter != nullptr) {
      return read_kept(tied ? kTiedCategoriesPage : kOneCategoryPage,
                       {tenant_id, members, int64_t{-1}, int64_t{0}});
    }
    if (skip > 0) {
      // Whole places before the page are counted, not read.
      Result<int64_t> count =
          count_of(db, tied ? kTiedCategoriesCount : kOneCategoryCount, {tenant_id, members});
      if (!count.ok()) return std::move(count).error();
      if (*count <= skip) {
        skip -= *count;
        return {};
      }
    }
    Status read = append_rowids(db, tied ? kTiedCategoriesPage : kOneCategoryPage,
                                {tenant_id, members, wanted(), skip}, page);
    skip = 0;
    return read;
  };

  // The products of categories that are gone sort at their own place; they are looked for only
  // when the page reaches it.
  CategoryPlace gone_place;
  gone_place.place = kGonePlace;
  size_t next = 0;
  for (; next < places.size() && place_before(places[next], gone_place) && wanted() > 0; ++next) {
    if (Status s = walk(places[next]); !s.ok()) return std::move(s).error();
  }
  if (wanted() > 0) {
    Result<std::optional<CategoryPlace>> gone = gone_category_place(db, tenant_id);
    if (!gone.ok()) return std::move(gone).error();
    if (!*gone) return Walked();
    if (!(*gone)->ids.empty()) {
      if (next < places.size() && same_place(places[next], **gone)) {
        for (std::string& id : (*gone)->ids) places[next].ids.push_back(std::move(id));
      } else {
        places.insert(places.begin() + static_cast<std::ptrdiff_t>(next), std::move(**gone));
      }
    }
    for (; next < places.size() && wanted() > 0; ++next) {
      if (Status s = walk(places[next]); !s.ok()) return std::move(s).error();
    }
  }
  // Products without a category come after all others.
  if (wanted() > 0) {
    Status read = filter != nullptr
                      ? read_kept(kNoCategoryPage, {tenant_id, int64_t{-1}, int64_t{0}})
                      : append_rowids(db, kNoCategoryPage, {tenant_id, wanted(), skip}, page);
    if (!read.ok()) return std::move(read).error();
  }
  if (over_budget) return Walked();
  return Walked(std::move(page));
}

}  // namespace pos
