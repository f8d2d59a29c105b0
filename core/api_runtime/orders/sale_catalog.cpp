#include "core/api_runtime/orders/sale_catalog.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/api_runtime/orders/line_tax.h"
#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/sql_placeholders.h"
#include "core/local_db/store_init.h"

namespace pos {
namespace {

// Ids bound a few hundred a statement, so no statement nears the store's limit of bound values.
constexpr size_t kIdsPerStatement = 400;

std::vector<std::string> as_list(const std::set<std::string>& ids) {
  return std::vector<std::string>(ids.begin(), ids.end());
}

// A modifier's id as a line names it: its `modifierId`, else its `id`.
std::string modifier_id_of(const Json& modifier) {
  std::string id = text_of(modifier, "modifierId");
  return id.empty() ? text_of(modifier, "id") : id;
}

struct NamedRows {
  std::set<std::string> products, variants, boards, deals, modifiers, bookings;
};

NamedRows named_rows(const PricedSale& sale) {
  const std::vector<Json>& lines = *sale.lines;
  NamedRows named;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json& item = i < sale.items->size() ? (*sale.items)[i] : lines[i];
    if (std::string id = text_of(lines[i], "productId"); !id.empty()) named.products.insert(id);
    if (std::string id = text_of(item, "variantId"); !id.empty()) named.variants.insert(id);
    if (std::string id = text_of(item, "menuBoardId"); !id.empty()) named.boards.insert(id);
    if (std::string id = text_of(item, "appointmentId"); !id.empty()) named.bookings.insert(id);
    if (std::string id = text_of(item, "dealId"); !id.empty()) {
      named.deals.insert(id);
      named.products.insert(id);
    }
    // The add-ons the price sources weigh (the line as sent) and those settled onto the stored
    // line (its normalised copy) are the same list; both are read.
    for (const Json* line : {&item, &lines[i]}) {
      for (const Json& modifier : array_of(*line, "modifiers")) {
        if (std::string id = modifier_id_of(modifier); !id.empty()) named.modifiers.insert(id);
      }
    }
  }
  if (sale.body) {
    if (std::string id = text_of(*sale.body, "appointmentId"); !id.empty()) named.bookings.insert(id);
  }
  return named;
}

bool names_nothing(const NamedRows& named) {
  return named.products.empty() && named.variants.empty() && named.boards.empty() &&
         named.deals.empty() && named.modifiers.empty() && named.bookings.empty();
}

// The rows of `sql` on the held connection; a failed read, as of a table the industry does not
// lay down, is no rows.
std::vector<Json> rows_or_none(sqlite3* db, const std::string& sql,
                               const std::vector<std::string>& params) {
  Result<std::vector<Json>> rows = query_rows_on(db, sql, params);
  return rows.ok() ? std::move(*rows) : std::vector<Json>{};
}

std::map<std::string, Json> by_id(std::vector<Json> rows) {
  std::map<std::string, Json> keyed;
  for (Json& row : rows) {
    std::string id = text_of(row, "id");
    if (!id.empty()) keyed.emplace(std::move(id), std::move(row));
  }
  return keyed;
}

// The reads themselves, on the held connection; `tenant` is the current tenant when it could be
// read.
void read_named_rows(sqlite3* db, NamedRows named, const Result<std::string>& tenant,
                     SaleCatalog& catalog) {
  if (!named.products.empty()) {
    // Found by their ids alone; the tenant is weighed on what they found (a tenant condition
    // would let the store walk the tenant's whole catalog by its tenant index). The sale's own
    // index holds every column read, and the till warms its pages at start: the store would
    // otherwise take the key's index and seek each product's row besides. A store made before
    // those columns has no such index and reads the rows.
    const std::string in_named = " WHERE id IN (" + sql_placeholder_list(named.products.size()) + ")";
    const std::vector<std::string> ids = as_list(named.products);
    Result<std::vector<Json>> rows = query_rows_on(
        db,
        "SELECT id, price, category_id, tax_rate, tenant_id FROM products INDEXED BY "
        "products_sale_idx" + in_named,
        ids);
    if (!rows.ok()) {
      rows = query_rows_on(db, "SELECT id, price, category_id, tax_rate, tenant_id FROM products" + in_named, ids);
    }
    if (rows.ok()) {
      std::vector<Json> own_tenant;
      for (Json& row : *rows) {
        if (tenant.ok() && text_of(row, "tenantId") == *tenant) own_tenant.push_back(row);
        const std::string id = text_of(row, "id");
        catalog.products.emplace(id, Json{{"id", id},
                                          {"price", row.value("price", Json())},
                                          {"categoryId", row.value("categoryId", Json())}});
      }
      catalog.tax_rates = product_tax_rate_map(own_tenant);
    } else {
      catalog.read = std::move(rows).error();
    }
  }
  // A line whose product is not in the catalog may be a booked visit.
  for (const std::string& id : named.products) {
    if (!catalog.products.contains(id)) named.bookings.insert(id);
  }
  if (!named.bookings.empty()) {
    catalog.bookings = by_id(rows_or_none(
        db,
        "SELECT id, service_name, service_price, deposit, status, order_id FROM appointments "
        "WHERE id IN (" + sql_placeholder_list(named.bookings.size()) + ")",
        as_list(named.bookings)));
  }
  if (!named.variants.empty()) {
    catalog.variants = by_id(rows_or_none(
        db,
        "SELECT id, product_id, price, price_override FROM product_variants WHERE id IN (" +
            sql_placeholder_list(named.variants.size()) + ")",
        as_list(named.variants)));
  }
  if (!named.boards.empty()) {
    if (!tenant.ok()) {
      if (catalog.read.ok()) catalog.read = tenant.error();
    } else {
      std::vector<std::string> params = {*tenant};
      for (const std::string& id : named.boards) params.push_back(id);
      const std::string in_boards = "(" + sql_placeholder_list(named.boards.size(), 2) + ")";
      catalog.boards = by_id(rows_or_none(db,
                                          "SELECT id, discount_percent, is_active FROM "
                                          "restaurant_menu_boards WHERE tenant_id = ?1 AND id IN " +
                                              in_boards,
                                          params));
      for (const Json& row : rows_or_none(db,
                                          "SELECT menu_board_id, product_id FROM "
                                          "restaurant_menu_board_products WHERE tenant_id = ?1 AND "
                                          "menu_board_id IN " + in_boards,
                                          params)) {
        catalog.offers[text_of(row, "menuBoardId")].products.insert(text_of(row, "productId"));
      }
      for (const Json& row : rows_or_none(db,
                                          "SELECT menu_board_id, category_id FROM "
                                          "restaurant_menu_board_categories WHERE tenant_id = ?1 AND "
                                          "menu_board_id IN " + in_boards,
                                          params)) {
        catalog.offers[text_of(row, "menuBoardId")].categories.insert(text_of(row, "categoryId"));
      }
    }
  }
  if (!named.deals.empty()) {
    for (const Json& row : rows_or_none(db,
                                        "SELECT parent_product_id, component_product_id, quantity "
                                        "FROM composite_product_components WHERE parent_product_id IN (" +
                                            sql_placeholder_list(named.deals.size()) + ")",
                                        as_list(named.deals))) {
      catalog.deal_parts.emplace(
          std::pair{text_of(row, "parentProductId"), text_of(row, "componentProductId")},
          std::max(number_of(row, "quantity", 1), 0.0));
    }
  }
  if (named.modifiers.empty()) return;
  // Each add-on named with what settles it onto its line (name and price, active or not) and,
  // where it is active in an active group of a product the lines name, that offer: one
  // statement for both.
  const std::vector<std::string> modifiers = as_list(named.modifiers);
  const std::vector<std::string> products = as_list(named.products);
  for (size_t start = 0; start < modifiers.size(); start += kIdsPerStatement) {
    const size_t count = std::min(kIdsPerStatement, modifiers.size() - start);
    std::vector<std::string> params(modifiers.begin() + static_cast<std::ptrdiff_t>(start),
                                    modifiers.begin() + static_cast<std::ptrdiff_t>(start + count));
    params.insert(params.end(), products.begin(), products.end());
    for (Json& row : rows_or_none(
             db,
             "SELECT m.id, m.name, m.price_delta, m.is_active = 1 AS offered, g.id AS group_id, "
             "g.name AS group_name, g.max_select, pmg.product_id FROM modifiers m LEFT JOIN "
             "modifier_groups g ON g.id = m.modifier_group_id AND g.is_active = 1 LEFT JOIN "
             "product_modifier_groups pmg ON pmg.modifier_group_id = g.id AND pmg.product_id IN (" +
                 sql_placeholder_list(products.size(), count + 1) + ") WHERE m.id IN (" +
                 sql_placeholder_list(count) + ")",
             params)) {
      const std::string id = text_of(row, "id");
      if (id.empty()) continue;
      catalog.modifiers.try_emplace(id, Json{{"id", id},
                                             {"name", row.value("name", Json())},
                                             {"priceDelta", row.value("priceDelta", Json())}});
      std::string product = text_of(row, "productId");
      if (number_of(row, "offered") != 1 || text_of(row, "groupId").empty() || product.empty()) {
        continue;
      }
      row.erase("name");
      row.erase("offered");
      catalog.offered_modifiers.emplace(std::pair{std::move(product), id}, std::move(row));
    }
  }
}

}  // namespace

SaleCatalog read_sale_catalog(const ApiState& state, const PricedSale& sale) {
  SaleCatalog catalog;
  NamedRows named = named_rows(sale);
  if (names_nothing(named)) return catalog;
  // Read before the connection is held: the tenant may come from the store itself.
  const Result<std::string> tenant = current_tenant_id(state);
  Result<std::filesystem::path> store = initialize_local_store(state.data_dir);
  if (!store.ok()) {
    catalog.read = std::move(store).error();
    return catalog;
  }
  Status used = connection_use(*store, [&](sqlite3* db) {
    read_named_rows(db, std::move(named), tenant, catalog);
  });
  if (!used.ok()) {
    catalog = SaleCatalog{};
    catalog.read = std::move(used);
  }
  return catalog;
}

SaleCatalog read_lines_catalog(const ApiState& state, const std::vector<Json>& lines) {
  return read_sale_catalog(state, PricedSale{nullptr, &lines, &lines, {}});
}

}  // namespace pos
