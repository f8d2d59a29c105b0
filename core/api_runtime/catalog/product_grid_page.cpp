#include "core/api_runtime/catalog/product_grid_page.h"

#include <sqlite3.h>

#include <algorithm>
#include <variant>

#include "core/api_runtime/json_fields.h"
#include "core/base/text_helpers.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// Every distinct category id of the tenant's active products, each found by one seek of the grid
// index (tenant_id, is_active, category_id, sort_order, name, id) past the one before, with the
// category's place and name as the list orders them: a category whose row is gone sorts at
// 2147483647, an inactive or gone one has no name.
constexpr const char* kCategoryPlaces =
    "WITH RECURSIVE ids(id) AS ("
    "SELECT (SELECT MIN(category_id) FROM products WHERE tenant_id = ?1 AND is_active = 1) "
    "UNION ALL SELECT (SELECT MIN(category_id) FROM products WHERE tenant_id = ?1 AND "
    "is_active = 1 AND category_id > ids.id) FROM ids WHERE ids.id IS NOT NULL) "
    "SELECT ids.id, COALESCE(c.sort_order, 2147483647), "
    "CASE WHEN c.is_active = 1 THEN c.name ELSE NULL END "
    "FROM ids LEFT JOIN categories c ON c.id = ids.id WHERE ids.id IS NOT NULL";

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
// Products without a category come after all others.
constexpr const char* kNoCategoryPage =
    "SELECT rowid FROM products WHERE tenant_id = ?1 AND is_active = 1 AND category_id IS NULL "
    "ORDER BY sort_order, name, id LIMIT CAST(?2 AS INTEGER) OFFSET CAST(?3 AS INTEGER)";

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

using Bound = std::variant<std::string, int64_t>;

// Steps the cached statement with its values bound, handing each row to `on_row`; the statement
// is reset on every way out.
template <typename OnRow>
Status step_cached(sqlite3* db, const char* sql, const std::vector<Bound>& values, OnRow&& on_row) {
  Result<sqlite3_stmt*> prepared = prepare_cached(db, sql);
  if (!prepared.ok()) return std::move(prepared).error();
  sqlite3_stmt* stmt = *prepared;
  struct ResetOnExit {
    sqlite3_stmt* stmt;
    ~ResetOnExit() {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
  } reset_on_exit{stmt};
  for (size_t i = 0; i < values.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    if (const auto* text = std::get_if<std::string>(&values[i])) {
      rc = sqlite3_bind_text64(stmt, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_int64(stmt, index, std::get<int64_t>(values[i]));
    }
    if (rc != SQLITE_OK) return fail(sqlite_error_text(db));
  }
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return fail(sqlite_error_text(db));
    on_row(stmt);
  }
}

Result<int64_t> count_of(sqlite3* db, const char* sql, const std::vector<Bound>& values) {
  int64_t count = 0;
  Status stepped = step_cached(db, sql, values, [&](sqlite3_stmt* stmt) {
    count = sqlite3_column_int64(stmt, 0);
  });
  if (!stepped.ok()) return std::move(stepped).error();
  return count;
}

Status append_rowids(sqlite3* db, const char* sql, const std::vector<Bound>& values,
                     std::vector<int64_t>& page) {
  return step_cached(db, sql, values,
                     [&](sqlite3_stmt* stmt) { page.push_back(sqlite3_column_int64(stmt, 0)); });
}

// The tenant's category places in the list's order; nothing when one cannot be placed here.
Result<std::optional<std::vector<CategoryPlace>>> category_places(sqlite3* db,
                                                                  const std::string& tenant_id) {
  std::vector<CategoryPlace> found;
  bool placeable = true;
  Status stepped = step_cached(db, kCategoryPlaces, {tenant_id}, [&](sqlite3_stmt* stmt) {
    const int name_type = sqlite3_column_type(stmt, 2);
    if (sqlite3_column_type(stmt, 0) != SQLITE_TEXT || sqlite3_column_type(stmt, 1) != SQLITE_INTEGER ||
        (name_type != SQLITE_NULL && name_type != SQLITE_TEXT)) {
      placeable = false;
      return;
    }
    CategoryPlace place;
    place.ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                           static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    if (!is_valid_utf8(place.ids.front())) placeable = false;
    place.place = sqlite3_column_int64(stmt, 1);
    if (name_type == SQLITE_TEXT) {
      place.name.emplace(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)),
                         static_cast<size_t>(sqlite3_column_bytes(stmt, 2)));
    }
    found.push_back(std::move(place));
  });
  if (!stepped.ok()) return std::move(stepped).error();
  if (!placeable) return std::optional<std::vector<CategoryPlace>>();
  std::stable_sort(found.begin(), found.end(), place_before);
  std::vector<CategoryPlace> places;
  for (CategoryPlace& one : found) {
    if (!places.empty() && same_place(places.back(), one)) {
      places.back().ids.push_back(std::move(one.ids.front()));
    } else {
      places.push_back(std::move(one));
    }
  }
  return std::optional<std::vector<CategoryPlace>>(std::move(places));
}

}  // namespace

Result<std::optional<std::vector<int64_t>>> walk_product_grid_page(sqlite3* db,
                                                                   const std::string& tenant_id,
                                                                   int64_t page_size,
                                                                   int64_t offset) {
  using Walked = std::optional<std::vector<int64_t>>;
  Result<std::optional<std::vector<CategoryPlace>>> places = category_places(db, tenant_id);
  if (!places.ok()) return std::move(places).error();
  if (!*places) return Walked();

  std::vector<int64_t> page;
  int64_t skip = offset;
  for (const CategoryPlace& place : **places) {
    const int64_t wanted = page_size - static_cast<int64_t>(page.size());
    if (wanted <= 0) break;
    const bool tied = place.ids.size() > 1;
    const Bound members = tied ? Bound(Json(place.ids).dump()) : Bound(place.ids.front());
    if (skip > 0) {
      // Whole places before the page are counted, not read.
      Result<int64_t> count =
          count_of(db, tied ? kTiedCategoriesCount : kOneCategoryCount, {tenant_id, members});
      if (!count.ok()) return std::move(count).error();
      if (*count <= skip) {
        skip -= *count;
        continue;
      }
    }
    Status read = append_rowids(db, tied ? kTiedCategoriesPage : kOneCategoryPage,
                                {tenant_id, members, wanted, skip}, page);
    if (!read.ok()) return std::move(read).error();
    skip = 0;
  }
  const int64_t wanted = page_size - static_cast<int64_t>(page.size());
  if (wanted > 0) {
    Status read = append_rowids(db, kNoCategoryPage, {tenant_id, wanted, skip}, page);
    if (!read.ok()) return std::move(read).error();
  }
  return Walked(std::move(page));
}

}  // namespace pos
