#include "core/api_runtime/catalog/product_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/catalog/product_grid_page.h"
#include "core/api_runtime/catalog/product_grid_ranks.h"
#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/base/till_codes.h"
#include "core/local_db/bound_statement.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/rows_json_text.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_init.h"

namespace pos {
namespace {

// The page is chosen first by sorting only the row ids of the matching products (with the
// category columns the order needs), and only the page's rows are then read whole with their
// stock: sorting whole rows of every match costs twice as much on a large catalog. The outer
// statement sorts the page again by the same keys, as a subquery's order is not kept by a join.
constexpr const char* kPageSelect =
    "SELECT p.rowid AS page_rowid FROM products p "
    "LEFT JOIN categories c ON c.id = p.category_id "
    "WHERE p.tenant_id = ?1 AND p.is_active = 1";
// With a search, the page is chosen from the full-text matches (each names one product row), so
// a rare term never walks the tenant's whole catalog. {} is the match parameter's number.
constexpr const char* kSearchPageSelect =
    "SELECT p.rowid AS page_rowid FROM product_search s JOIN products p ON p.rowid = s.rowid "
    "LEFT JOIN categories c ON c.id = p.category_id "
    "WHERE s.product_search MATCH ?{} AND p.tenant_id = ?1 AND p.is_active = 1";
constexpr const char* kRowsColumns =
    "SELECT p.*, p.id AS product_id, ?2 AS location_id, COALESCE(il.quantity, 0) AS quantity, "
    "COALESCE(il.quantity, 0) AS stock_quantity, COALESCE(il.reorder_point, 0) AS reorder_point, "
    "CASE WHEN c.is_active = 1 THEN c.name ELSE NULL END AS category_name ";
// The page's rows from a subquery that names the page's row ids as page_rowid.
std::string rows_select() { return std::string(kRowsColumns) + "FROM ("; }
// The stock of each listed product at the location (?2); a store that keeps no stock tables (a
// hospital's) lists every product with none, through a stand-in that holds no rows.
constexpr const char* kStockJoin =
    "LEFT JOIN inventory_levels il ON il.product_id = p.id AND il.location_id = ?2 ";
constexpr const char* kNoStockJoin =
    "LEFT JOIN (SELECT NULL AS product_id, NULL AS quantity, NULL AS reorder_point WHERE 0) il "
    "ON il.product_id = p.id ";
const char* stock_join(const ApiState& state) {
  return keeps_stock(state.industry_code) ? kStockJoin : kNoStockJoin;
}
std::string rows_join_with(const char* stock) {
  return std::string(") page JOIN products p ON p.rowid = page.page_rowid ") + stock +
         "LEFT JOIN categories c ON c.id = p.category_id";
}
std::string rows_join(const ApiState& state) { return rows_join_with(stock_join(state)); }

// Category products first, by the category's place (a category row that is gone sorts after all
// others), then the product's own place; name and id make the order total, so pages never
// overlap.
constexpr const char* kListOrder =
    " ORDER BY CASE WHEN p.category_id IS NULL THEN 1 ELSE 0 END ASC, "
    "COALESCE(c.sort_order, 2147483647) ASC, "
    "CASE WHEN c.is_active = 1 THEN c.name ELSE NULL END ASC, "
    "COALESCE(p.sort_order, 0) ASC, p.name ASC, p.id ASC";

// The count does not depend on the location, yet it shares the list's parameter numbering (the
// filters start at ?3). The store refuses a statement that leaves a given parameter unused, so
// the count names ?2 in a column nobody reads.
constexpr const char* kCountSelect =
    "SELECT COUNT(*) AS total, ?2 AS location_id FROM products p "
    "WHERE p.tenant_id = ?1 AND p.is_active = 1";

// White space as trim_unicode knows it, so the search splits where the query value is trimmed.
bool is_white_space(std::string_view code_point_bytes) {
  return trim_unicode(code_point_bytes).empty();
}

int64_t saturating_multiply(int64_t a, int64_t b) {
  int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<int64_t>::max();
  return product;
}

uint64_t saturating_multiply(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<uint64_t>::max();
  return product;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<uint64_t>::max();
  return sum;
}

std::optional<int64_t> signed_query_number(const ApiRequest& request, const std::string& name) {
  std::optional<std::string> text = query_param(request, name);
  if (!text) return std::nullopt;
  return parse_signed_number_text(*text);
}

// Decimal digits with an optional leading "+"; a "-" makes the text unreadable.
std::optional<uint64_t> unsigned_query_number(const ApiRequest& request, const std::string& name) {
  std::optional<std::string> text = query_param(request, name);
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool skip_total_requested(const ApiRequest& request) {
  std::optional<std::string> flag = query_param(request, "skipTotal");
  return flag && (*flag == "1" || equal_ignoring_ascii_case(*flag, "true"));
}

}  // namespace

std::string product_search_match_expression(std::string_view search) {
  std::vector<std::string> terms;
  std::string term;
  size_t pos = 0;
  while (pos < search.size()) {
    size_t start = pos;
    bool valid = true;
    next_code_point(search, pos, valid);
    std::string_view bytes = search.substr(start, pos - start);
    if (valid && is_white_space(bytes)) {
      if (!term.empty()) terms.push_back(std::move(term));
      term.clear();
    } else {
      term.append(bytes);
    }
  }
  if (!term.empty()) terms.push_back(std::move(term));

  std::string expression;
  for (const std::string& piece : terms) {
    if (!expression.empty()) expression += " AND ";
    expression += '"';
    for (char c : piece) {
      if (c == '"') expression += '"';
      expression += c;
    }
    expression += "\"*";
  }
  return expression;
}

ProductPageWindow product_page_window(const ApiRequest& request) {
  int64_t page = signed_query_number(request, "page").value_or(1);
  int64_t page_size = signed_query_number(request, "pageSize").value_or(kDefaultProductPageSize);
  if (page_size < 1) page_size = 1;
  if (page_size > kMaxProductPageSize) page_size = kMaxProductPageSize;
  if (page < 1) page = 1;
  return ProductPageWindow{page_size, saturating_multiply(page - 1, page_size)};
}

ProductPageEcho product_page_echo(const ApiRequest& request) {
  ProductPageEcho echo;
  echo.page = unsigned_query_number(request, "page").value_or(1);
  uint64_t page_size = unsigned_query_number(request, "pageSize").value_or(kDefaultProductPageSize);
  if (page_size == 0) page_size = 1;
  if (page_size > static_cast<uint64_t>(kMaxProductPageSize)) page_size = kMaxProductPageSize;
  echo.page_size = page_size;
  return echo;
}

ProductListQuery build_product_list_filter(const ApiState& state, const std::string& location_id,
                                           const ApiRequest& request, bool count) {
  ProductListQuery query;
  // A read only: with the tenant unreadable the default tenant's products are listed; nothing is written.
  query.params = {current_tenant_id(state).value_or(kDefaultTenantId), location_id};
  std::string filters;
  if (std::optional<std::string> category = query_param(request, "categoryId")) {
    query.params.push_back(*category);
    filters += " AND p.category_id = ?" + std::to_string(query.params.size());
  }
  std::string page_select = kPageSelect;
  if (std::optional<std::string> search = query_param(request, "search")) {
    std::string expression = product_search_match_expression(*search);
    if (!expression.empty()) {
      query.params.push_back(std::move(expression));
      std::string match_number = std::to_string(query.params.size());
      if (count) {
        filters += " AND p.rowid IN (SELECT rowid FROM product_search WHERE product_search MATCH ?" +
                   match_number + ")";
      }
      page_select = fmt::format(kSearchPageSelect, match_number);
    }
  }
  if (count) {
    query.sql = kCountSelect + filters;
    return query;
  }
  // Page size and offset are bound, so the statement cache keeps one statement per filter shape.
  // Each is read through CAST: the store plans a LIMIT or OFFSET that is a bare parameter by its
  // bound value, and so prepares the whole statement again each time the parameter is bound.
  ProductPageWindow window = product_page_window(request);
  query.params.push_back(std::to_string(window.page_size));
  std::string limit_number = std::to_string(query.params.size());
  query.params.push_back(std::to_string(window.offset));
  std::string offset_number = std::to_string(query.params.size());
  const std::string page = page_select + filters + kListOrder + " LIMIT CAST(?" + limit_number +
                          " AS INTEGER) OFFSET CAST(?" + offset_number + " AS INTEGER)";
  query.sql = rows_select() + page + rows_join(state) + kListOrder;
  // The page's own statement names the location (?2) in a column nobody reads, as the count does.
  constexpr std::string_view kPageRowid = "SELECT p.rowid AS page_rowid";
  query.page_rowids_sql =
      std::string(kPageRowid) + ", ?2 AS location_id" + page.substr(kPageRowid.size());
  return query;
}

namespace {

// The rows of a page whose row ids are chosen already, in the list's order (?3, a JSON array), in
// the list's columns. The cross join keeps the page's ids as the outer loop: the store would
// otherwise walk the tenant's products and look each up in the page. The rows keep the array's
// order through json_each's row number, which the array's reading gives in order with no sort:
// sorting whole rows again by the list's keys cost a third of the page's reading.
std::string chosen_rows_sql_with(const char* stock) {
  return std::string(kRowsColumns) +
         "FROM json_each(?3) page CROSS JOIN products p ON p.rowid = page.value " + stock +
         "LEFT JOIN categories c ON c.id = p.category_id WHERE p.tenant_id = ?1 "
         "ORDER BY page.rowid";
}
const std::string& chosen_rows_sql(const ApiState& state) {
  static const std::string with_stock = chosen_rows_sql_with(kStockJoin);
  static const std::string without_stock = chosen_rows_sql_with(kNoStockJoin);
  return keeps_stock(state.industry_code) ? with_stock : without_stock;
}

// The page of a search whose full-text matches are read already (?3, a JSON array of row ids),
// chosen by sorting them as the list query sorts its matches (page size ?4, offset ?5), without
// asking the full-text index again.
std::string sorted_matches_sql_with(const std::string& rows_join) {
  return rows_select() +
         "SELECT p.rowid AS page_rowid FROM json_each(?3) m CROSS JOIN products p "
         "ON p.rowid = m.value LEFT JOIN categories c ON c.id = p.category_id "
         "WHERE p.tenant_id = ?1 AND p.is_active = 1" +
         kListOrder + " LIMIT CAST(?4 AS INTEGER) OFFSET CAST(?5 AS INTEGER)" + rows_join + kListOrder;
}
const std::string& sorted_matches_sql(const ApiState& state) {
  static const std::string with_stock = sorted_matches_sql_with(rows_join_with(kStockJoin));
  static const std::string without_stock = sorted_matches_sql_with(rows_join_with(kNoStockJoin));
  return keeps_stock(state.industry_code) ? with_stock : without_stock;
}

// Sorting one full-text match into the list's order (reading its product and category rows)
// costs about as much as stepping this many rows of the grid index and looking each up among the
// matches (0.4 to 0.7 microseconds against 0.08 on a catalog of 100,000 products).
constexpr double kMatchSortCostInGridRows = 6;
// Up to this many matches of a one-word search, read already, are sorted from their row ids;
// more are sorted by the list query, which asks the full-text index again: it reads a match
// faster than the row id list hands one over, so past a few hundred matches a second read costs
// less. A search of several words is always sorted from its row ids: the index's set-up of each
// word's matches costs more than the whole reading of them.
constexpr size_t kMatchesSortedFromRowids = 256;
constexpr const char* kSearchMatches =
    "SELECT rowid FROM product_search WHERE product_search MATCH ?1 ORDER BY rowid";
constexpr const char* kLastProductRowid = "SELECT MAX(rowid) FROM products";
// Matches read before their row ids are trusted to tell how many there will be.
constexpr size_t kSampledMatches = 64;

// The last row id stands in for the catalog's size: one seek, where a count reads every row.
Result<int64_t> catalog_rows(sqlite3* db) {
  int64_t last_rowid = 0;
  Status stepped = step_cached_statement(db, kLastProductRowid, {}, [&](sqlite3_stmt* stmt) {
    last_rowid = sqlite3_column_int64(stmt, 0);
  });
  if (!stepped.ok()) return std::move(stepped).error();
  return std::max<int64_t>(last_rowid, 0);
}

// How many matches a search needs before its page is likely cheaper walked in the grid's order,
// keeping only the matches, than chosen by sorting all of them. Matches spread over the catalog,
// so the walk expects to step (offset + page size) × catalog / matches rows before the page is
// full, against matches × kMatchSortCostInGridRows for the sort: a broad term's first pages are
// found after a few hundred rows, a rare term's only after most of the catalog. Matches gathered
// in a few late categories break the expectation; the walk's budget bounds what that costs.
double walk_worthy_matches(int64_t catalog, const ProductPageWindow& window) {
  const double page_end = static_cast<double>(window.offset) + static_cast<double>(window.page_size);
  return std::sqrt(page_end * static_cast<double>(catalog) / kMatchSortCostInGridRows);
}

// The row ids (ascending) that the full-text expression matches, other tenants' and inactive
// products among them; `complete` is false when the reading stopped early.
struct SearchMatches {
  std::vector<int64_t> rowids;
  bool complete = true;
};

// Inside a connection use: the matches of `expression`, all of them unless `may_stop` and the
// row ids read so far (which pass through the catalog in order) project fewer than `walk_worthy`
// over a catalog of `catalog` rows: a sort is chosen then, and it reads the matches itself. Near
// `walk_worthy` the walk and the sort cost alike, so a projection that errs there costs little,
// while reading every match only to sort them anyway costs a tenth of the sort again.
Result<SearchMatches> search_matches(sqlite3* db, const std::string& expression, int64_t catalog,
                                     double walk_worthy, bool may_stop) {
  SearchMatches matches;
  auto read_one = [&](sqlite3_stmt* stmt) {
    const int64_t rowid = sqlite3_column_int64(stmt, 0);
    matches.rowids.push_back(rowid);
    const auto read = static_cast<double>(matches.rowids.size());
    if (may_stop && matches.rowids.size() >= kSampledMatches && rowid > 0 &&
        read * static_cast<double>(catalog) < walk_worthy * static_cast<double>(rowid)) {
      matches.complete = false;
      return false;
    }
    return true;
  };
  Status stepped = step_cached_statement_while(db, kSearchMatches, {expression}, read_one);
  if (!stepped.ok()) return std::move(stepped).error();
  return matches;
}

// Reads the page's rows with `read_rows` (a statement reader inside a connection use), in one
// use of the store. Without a category filter the grid walks its index for the page's row ids,
// and a search reads its matches first: a walk keeping only them when they are many, else a sort
// of them, or, with the grid's ranks at hand, a pick of the page from the matches' row ids. A
// category page, and a catalog the walk cannot place, runs the list query.
template <typename ReadRows>
auto read_product_page(const ApiState& state, const std::string& location_id,
                       const ApiRequest& request, ReadRows&& read_rows)
    -> std::invoke_result_t<ReadRows&, sqlite3*, const std::string&, const std::vector<std::string>&> {
  using Rows =
      std::invoke_result_t<ReadRows&, sqlite3*, const std::string&, const std::vector<std::string>&>;
  const bool category_filter = query_param(request, "categoryId").has_value();
  const std::string expression =
      product_search_match_expression(query_param(request, "search").value_or(""));
  // A read only: with the tenant unreadable the default tenant's products are listed, as the list
  // query lists them.
  const std::string tenant_id = current_tenant_id(state).value_or(kDefaultTenantId);
  // The list query is written only for the pages that run it: most pages never do. Its page's row
  // ids are read first and then their rows, in the ids' order: sorting the page's whole rows again
  // after joining them cost more than the second statement.
  auto read_list_query = [&](sqlite3* db) -> Rows {
    ProductListQuery query = build_product_list_filter(state, location_id, request, false);
    std::vector<int64_t> page;
    Status stepped = step_cached_statement(
        db, query.page_rowids_sql, SqlValues(query.params.begin(), query.params.end()),
        [&](sqlite3_stmt* stmt) { page.push_back(sqlite3_column_int64(stmt, 0)); });
    if (!stepped.ok()) return std::move(stepped).error();
    return read_rows(db, chosen_rows_sql(state), {tenant_id, location_id, Json(page).dump()});
  };
  Result<std::shared_ptr<const StoreLocation>> store = initialized_store(state.data_dir);
  if (!store.ok()) return std::move(store).error();
  return with_store_location(**store, [&](sqlite3* db) -> Rows {
    if (category_filter) return read_list_query(db);
    const ProductPageWindow window = product_page_window(request);
    if (expression.empty()) {
      Result<std::optional<std::vector<int64_t>>> walked =
          walk_product_grid_page(db, tenant_id, window.page_size, window.offset);
      if (!walked.ok()) return std::move(walked).error();
      if (!*walked) return read_list_query(db);
      return read_rows(db, chosen_rows_sql(state), {tenant_id, location_id, Json(**walked).dump()});
    }

    Result<std::shared_ptr<const GridRanks>> ranks = product_grid_ranks(db, tenant_id);
    if (!ranks.ok()) return std::move(ranks).error();
    if (*ranks) {
      Result<SearchMatches> all = search_matches(db, expression, 0, 0, false);
      if (!all.ok()) return std::move(all).error();
      std::vector<int64_t> page = ranked_page(**ranks, all->rowids, window.page_size, window.offset);
      return read_rows(db, chosen_rows_sql(state), {tenant_id, location_id, Json(page).dump()});
    }

    Result<int64_t> catalog = catalog_rows(db);
    if (!catalog.ok()) return std::move(catalog).error();
    const double walk_worthy = walk_worthy_matches(*catalog, window);
    // Terms are joined by " AND ", which no term holds (terms are split at white space).
    const bool several_words = expression.find(" AND ") != std::string::npos;
    Result<SearchMatches> found =
        search_matches(db, expression, *catalog, walk_worthy, !several_words);
    if (!found.ok()) return std::move(found).error();
    if (!found->complete) return read_list_query(db);
    const std::vector<int64_t>& matches = found->rowids;
    if (static_cast<double>(matches.size()) > walk_worthy) {
      // A walk that has stepped as many rows as sorting the matches would cost gives up, so a
      // search whose matches the walk finds late costs at most about twice the sort.
      const GridRowFilter only_matches{
          [&matches](int64_t rowid) {
            return std::binary_search(matches.begin(), matches.end(), rowid);
          },
          static_cast<int64_t>(kMatchSortCostInGridRows * static_cast<double>(matches.size()))};
      Result<std::optional<std::vector<int64_t>>> walked =
          walk_product_grid_page(db, tenant_id, window.page_size, window.offset, &only_matches);
      if (!walked.ok()) return std::move(walked).error();
      if (*walked) {
        return read_rows(db, chosen_rows_sql(state), {tenant_id, location_id, Json(**walked).dump()});
      }
    }
    if (!several_words && matches.size() > kMatchesSortedFromRowids) return read_list_query(db);
    return read_rows(db, sorted_matches_sql(state),
                     {tenant_id, location_id, Json(matches).dump(),
                      std::to_string(window.page_size), std::to_string(window.offset)});
  });
}

// The page's rows as the JSON array text of query_product_rows's rows; "[]" when the query fails.
RowsJsonText query_product_rows_text(const ApiState& state, const std::string& location_id,
                                     const ApiRequest& request) {
  Result<RowsJsonText> rows = read_product_page(state, location_id, request, query_rows_json_text_on);
  if (!rows.ok()) return RowsJsonText{"[]", 0};
  return std::move(rows).value();
}

}  // namespace

std::vector<Json> query_product_rows(const ApiState& state, const std::string& location_id,
                                     const ApiRequest& request) {
  Result<std::vector<Json>> rows = read_product_page(state, location_id, request, query_rows_on);
  if (!rows.ok()) return {};
  return std::move(rows).value();
}

int64_t count_products(const ApiState& state, const std::string& location_id,
                       const ApiRequest& request) {
  ProductListQuery query = build_product_list_filter(state, location_id, request, true);
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, query.sql, query.params);
  if (!rows.ok() || rows->empty()) return 0;
  const Json& total = rows->front()["total"];
  if (!total.is_number_integer()) return 0;
  int64_t value = total.get<int64_t>();
  return value < 0 ? 0 : value;
}

ApiResponse list_products(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  std::optional<std::string> location_id = query_param(request, "locationId");
  if (!location_id) {
    return error_response(400, "location_id_required", "locationId is required");
  }
  // The rows go from the store into the answer's text as they are: a page of whole product rows
  // costs more to build as objects and serialise than to read.
  RowsJsonText rows = query_product_rows_text(state, *location_id, request);
  ProductPageEcho echo = product_page_echo(request);
  uint64_t total = 0;
  if (skip_total_requested(request)) {
    // A full page reports one row more than it has seen, so the client asks for the next page.
    uint64_t before = saturating_multiply(echo.page > 0 ? echo.page - 1 : 0, echo.page_size);
    uint64_t seen = rows.rows + (rows.rows == echo.page_size ? 1 : 0);
    total = saturating_add(before, seen);
  } else {
    total = static_cast<uint64_t>(count_products(state, *location_id, request));
  }
  // The members in ascending byte order, as every object of the API is written.
  ApiResponse response;
  response.status = 200;
  response.body.reserve(rows.text.size() + 64);
  response.body.append("{\"items\":").append(rows.text);
  response.body.append(fmt::format(",\"page\":{},\"pageSize\":{},\"total\":{}}}", echo.page,
                                   echo.page_size, total));
  return response;
}

ApiResponse list_products_by_location(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs& args) {
  ApiResponse response;
  response.status = 200;
  response.body = query_product_rows_text(state, args.param("locationId"), request).text;
  return response;
}

}  // namespace pos
