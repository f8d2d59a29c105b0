#include "core/api_runtime/industry/menu_boards.h"

#include <cmath>
#include <optional>
#include <utility>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// The links of every board are read in one query per kind and grouped here, whatever the number
// of boards.
std::map<std::string, std::vector<std::string>> board_links(const ApiState& state,
                                                            const std::string& sql,
                                                            const std::string& tenant) {
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, sql, {tenant});
  if (!rows.ok()) return {};
  return group_menu_board_values(*rows);
}

Json ids_of(const std::map<std::string, std::vector<std::string>>& links,
            const std::string& board) {
  auto found = links.find(board);
  return found == links.end() ? Json::array() : Json(found->second);
}

}  // namespace

std::map<std::string, std::vector<std::string>> group_menu_board_values(
    const std::vector<Json>& rows) {
  std::map<std::string, std::vector<std::string>> grouped;
  for (const Json& row : rows) {
    std::optional<std::string_view> board = json_field_str(row, "menuBoardId");
    std::optional<std::string_view> value = json_field_str(row, "valueId");
    if (!board || !value) continue;
    grouped[std::string(*board)].emplace_back(*value);
  }
  return grouped;
}

std::vector<Json> load_menu_boards(const ApiState& state) {
  // A read only: with the tenant unreadable no board is shown rather than another tenant's.
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return {};
  Result<std::vector<Json>> boards =
      query_rows_json(state.data_dir,
                      "SELECT id, name, kind, description, discount_percent AS discountPercent, "
                      "is_active AS isActive FROM restaurant_menu_boards WHERE tenant_id = ?1 "
                      "ORDER BY sort_order, created_at, name",
                      {*tenant});
  if (!boards.ok()) return {};
  auto categories = board_links(state,
                                "SELECT menu_board_id AS menuBoardId, category_id AS valueId "
                                "FROM restaurant_menu_board_categories WHERE tenant_id = ?1 "
                                "ORDER BY sort_order, rowid",
                                *tenant);
  auto products = board_links(state,
                              "SELECT menu_board_id AS menuBoardId, product_id AS valueId "
                              "FROM restaurant_menu_board_products WHERE tenant_id = ?1 "
                              "ORDER BY sort_order, rowid",
                              *tenant);
  for (Json& board : *boards) {
    std::string id(json_field_str(board, "id").value_or(""));
    board["id"] = id;
    board["isActive"] = json_field_f64(board, "isActive") == 1.0;
    std::optional<double> discount = json_field_f64(board, "discountPercent");
    board["discountPercent"] = discount && std::isfinite(*discount) ? *discount : 0.0;
    board["categoryIds"] = ids_of(categories, id);
    board["productIds"] = ids_of(products, id);
  }
  return std::move(*boards);
}

}  // namespace pos
