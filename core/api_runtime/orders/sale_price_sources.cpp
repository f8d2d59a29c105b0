#include "core/api_runtime/orders/sale_price_sources.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/sql_placeholders.h"

namespace pos {
namespace {

// Booking statuses: 3 a visit done (sold in full), 4 a cancelled one.
constexpr int64_t kBookingCompleted = 3;
constexpr int64_t kBookingCancelled = 4;
std::vector<std::string> as_list(const std::set<std::string>& ids) {
  return std::vector<std::string>(ids.begin(), ids.end());
}

// How a sentence names line `index`: its product name, else its place.
std::string line_label(const Json& line, size_t index) {
  std::string name = text_of(line, "productName");
  if (name.empty()) name = text_of(line, "name");
  if (name.empty()) return "line " + std::to_string(index + 1);
  return "\"" + name + "\" (line " + std::to_string(index + 1) + ")";
}

struct NamedModifier {
  std::string id;
  std::string name;  // as the line sent it, for the sentence
};

// The modifiers a line names, in order: each modifier's `modifierId`, else its `id`.
std::vector<NamedModifier> named_modifiers(const Json& line) {
  std::vector<NamedModifier> named;
  for (const Json& modifier : array_of(line, "modifiers")) {
    std::string id = text_of(modifier, "modifierId");
    if (id.empty()) id = text_of(modifier, "id");
    if (id.empty()) continue;
    std::string name = text_of(modifier, "name");
    named.push_back({std::move(id), name.empty() ? "an add-on" : "\"" + name + "\""});
  }
  return named;
}

// Rows of `sql` keyed by their `id`. The tables only some industries lay down read as no rows on
// the others: a name that finds nothing prices nothing.
std::map<std::string, Json> rows_by_id(const ApiState& state, const std::string& sql,
                                       std::vector<std::string> params) {
  std::map<std::string, Json> by_id;
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, sql, params);
  if (!rows.ok()) return by_id;
  for (Json& row : *rows) {
    std::string id = text_of(row, "id");
    if (!id.empty()) by_id.emplace(std::move(id), std::move(row));
  }
  return by_id;
}

std::vector<Json> rows_or_none(const ApiState& state, const std::string& sql,
                               std::vector<std::string> params) {
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, sql, params);
  return rows.ok() ? std::move(*rows) : std::vector<Json>{};
}

struct NamedSources {
  std::set<std::string> products, variants, boards, deals, modifiers, bookings;
};

NamedSources named_sources(const PricedSale& sale) {
  const std::vector<Json>& lines = *sale.lines;
  NamedSources named;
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
    for (NamedModifier& modifier : named_modifiers(item)) named.modifiers.insert(std::move(modifier.id));
  }
  if (sale.body) {
    if (std::string id = text_of(*sale.body, "appointmentId"); !id.empty()) named.bookings.insert(id);
  }
  return named;
}

// A menu board's offer: the products it lists and the categories whose products it offers.
struct BoardOffer {
  std::set<std::string> products, categories;
};

// What the sale's names point at, each kind read once.
struct Sources {
  std::map<std::string, Json> products, variants, boards, bookings;
  std::map<std::string, BoardOffer> offers;
  // (deal, component) -> how many of the component one deal holds.
  std::map<std::pair<std::string, std::string>, double> deal_parts;
  // (product, modifier) -> the modifier with its group, for each active modifier of an active
  // group the product offers.
  std::map<std::pair<std::string, std::string>, Json> offered_modifiers;
};

Result<Sources> read_sources(const ApiState& state, NamedSources named) {
  Sources sources;
  // Products are read as the catalog check reads them, whatever their tenant; a failed read is
  // answered, never taken as a price of 0.
  if (!named.products.empty()) {
    Result<std::vector<Json>> rows = query_rows_json(
        state.data_dir,
        "SELECT id, price, category_id FROM products WHERE id IN (" +
            sql_placeholder_list(named.products.size()) + ")",
        as_list(named.products));
    if (!rows.ok()) return std::move(rows).error();
    for (Json& row : *rows) sources.products.emplace(text_of(row, "id"), std::move(row));
  }
  // A line whose product is not in the catalog may be a booked visit.
  for (const std::string& id : named.products) {
    if (!sources.products.contains(id)) named.bookings.insert(id);
  }
  if (!named.bookings.empty()) {
    sources.bookings = rows_by_id(
        state,
        "SELECT id, service_name, service_price, deposit, status, order_id FROM appointments "
        "WHERE id IN (" + sql_placeholder_list(named.bookings.size()) + ")",
        as_list(named.bookings));
  }
  if (!named.variants.empty()) {
    sources.variants = rows_by_id(
        state,
        "SELECT id, product_id, price, price_override FROM product_variants WHERE id IN (" +
            sql_placeholder_list(named.variants.size()) + ")",
        as_list(named.variants));
  }
  if (!named.boards.empty()) {
    Result<std::string> tenant = current_tenant_id(state);
    if (!tenant.ok()) return std::move(tenant).error();
    std::vector<std::string> params = {*tenant};
    for (const std::string& id : named.boards) params.push_back(id);
    const std::string in_boards = "(" + sql_placeholder_list(named.boards.size(), 2) + ")";
    sources.boards = rows_by_id(state,
                                "SELECT id, discount_percent, is_active FROM restaurant_menu_boards "
                                "WHERE tenant_id = ?1 AND id IN " + in_boards,
                                params);
    for (const Json& row : rows_or_none(state,
                                        "SELECT menu_board_id, product_id FROM "
                                        "restaurant_menu_board_products WHERE tenant_id = ?1 AND "
                                        "menu_board_id IN " + in_boards,
                                        params)) {
      sources.offers[text_of(row, "menuBoardId")].products.insert(text_of(row, "productId"));
    }
    for (const Json& row : rows_or_none(state,
                                        "SELECT menu_board_id, category_id FROM "
                                        "restaurant_menu_board_categories WHERE tenant_id = ?1 AND "
                                        "menu_board_id IN " + in_boards,
                                        params)) {
      sources.offers[text_of(row, "menuBoardId")].categories.insert(text_of(row, "categoryId"));
    }
  }
  if (!named.deals.empty()) {
    for (const Json& row : rows_or_none(state,
                                        "SELECT parent_product_id, component_product_id, quantity "
                                        "FROM composite_product_components WHERE parent_product_id IN (" +
                                            sql_placeholder_list(named.deals.size()) + ")",
                                        as_list(named.deals))) {
      sources.deal_parts.emplace(
          std::pair{text_of(row, "parentProductId"), text_of(row, "componentProductId")},
          std::max(number_of(row, "quantity", 1), 0.0));
    }
  }
  if (!named.modifiers.empty() && !named.products.empty()) {
    std::vector<std::string> params = as_list(named.modifiers);
    for (const std::string& id : named.products) params.push_back(id);
    for (Json& row : rows_or_none(
             state,
             "SELECT m.id, m.price_delta, m.modifier_group_id AS group_id, g.name AS group_name, "
             "g.max_select, pmg.product_id FROM modifiers m JOIN modifier_groups g ON g.id = "
             "m.modifier_group_id JOIN product_modifier_groups pmg ON pmg.modifier_group_id = g.id "
             "WHERE m.is_active = 1 AND g.is_active = 1 AND m.id IN (" +
                 sql_placeholder_list(named.modifiers.size()) + ") AND pmg.product_id IN (" +
                 sql_placeholder_list(named.products.size(), named.modifiers.size() + 1) + ")",
             std::move(params))) {
      std::pair<std::string, std::string> key{text_of(row, "productId"), text_of(row, "id")};
      sources.offered_modifiers.emplace(std::move(key), std::move(row));
    }
  }
  return sources;
}

// The line's modifiers' sum, when each is one of its product's own choices and each group stays
// within its limit; a modifier is chosen at most once.
Result<double> modifiers_price(const Sources& sources, const Json& item,
                               const std::string& product_id, const std::string& label) {
  double sum = 0;
  std::set<std::string> chosen;
  std::map<std::string, int64_t> per_group;
  for (const NamedModifier& modifier : named_modifiers(item)) {
    auto offered = sources.offered_modifiers.find({product_id, modifier.id});
    if (offered == sources.offered_modifiers.end()) {
      return fail(400, "modifier_not_offered",
                  "The add-on " + modifier.name + " on " + label +
                      " is not one of that product's own choices.");
    }
    if (!chosen.insert(modifier.id).second) {
      return fail(400, "modifier_limit_exceeded",
                  label + " takes the add-on " + modifier.name + " more than once.");
    }
    const Json& row = offered->second;
    const std::string group = text_of(row, "groupId");
    const double limit = number_of(row, "maxSelect", 1);
    if (static_cast<double>(++per_group[group]) > limit) {
      return fail(400, "modifier_limit_exceeded",
                  label + " takes more choices from \"" + text_of(row, "groupName") +
                      "\" than the " + display_number(std::max(limit, 0.0)) + " it allows.");
    }
    sum += number_of(row, "priceDelta");
  }
  return sum;
}

// Whether the board offers the product: it lists the product or the product's category.
bool board_offers(const Sources& sources, const std::string& board_id, const std::string& product_id) {
  auto offer = sources.offers.find(board_id);
  if (offer == sources.offers.end()) return false;
  if (offer->second.products.contains(product_id)) return true;
  auto product = sources.products.find(product_id);
  if (product == sources.products.end()) return false;
  std::string category = text_of(product->second, "categoryId");
  return !category.empty() && offer->second.categories.contains(category);
}

// A booked visit's line: the booking's balance (its price less its deposit, not below 0), once.
Result<double> booking_price(const Json& booking, const Json& line, const std::string& label,
                             const PricedSale& sale, const std::set<std::string>& sold_here) {
  const std::string service = text_of(booking, "serviceName");
  if (static_cast<int64_t>(number_of(booking, "status", 1)) == kBookingCancelled) {
    return fail(409, "appointment_cancelled",
                "The booking for \"" + service + "\" was cancelled, so it cannot be sold.");
  }
  const std::string held_by = text_of(booking, "orderId");
  if (!held_by.empty() && held_by != sale.order_id) {
    return fail(409, "appointment_already_sold",
                "The booking for \"" + service + "\" was already sold; its sale is on record.");
  }
  if (sold_here.contains(text_of(booking, "id"))) {
    return fail(400, "appointment_line_invalid",
                "The booking for \"" + service + "\" is on more than one line of this sale.");
  }
  if (number_of(line, "quantity", 1) != 1) {
    return fail(400, "appointment_line_invalid",
                "A booked visit is sold as one: " + label + " has another quantity.");
  }
  return std::max(0.0, number_of(booking, "servicePrice") - number_of(booking, "deposit"));
}

}  // namespace

Result<SalePrices> sale_own_prices(const ApiState& state, const PricedSale& sale) {
  const std::vector<Json>& lines = *sale.lines;
  Result<Sources> read = read_sources(state, named_sources(sale));
  if (!read.ok()) return std::move(read).error();
  const Sources& sources = *read;

  auto product_price = [&](const std::string& id) -> double {
    auto found = sources.products.find(id);
    return found == sources.products.end() ? 0.0 : number_of(found->second, "price");
  };

  // What the deals sold whole on this sale hold: each deal line's quantity times each component's.
  // A component line naming its deal is priced inside the deal's own line, up to that many units.
  std::map<std::pair<std::string, std::string>, double> deal_units;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json& item = i < sale.items->size() ? (*sale.items)[i] : lines[i];
    if (!text_of(item, "dealId").empty()) continue;
    const std::string product_id = text_of(lines[i], "productId");
    const double quantity = number_of(lines[i], "quantity", 1);
    if (!(quantity > 0)) continue;
    for (const auto& [part, each] : sources.deal_parts) {
      if (part.first == product_id) deal_units[part] += quantity * each;
    }
  }

  SalePrices prices;
  prices.lines.reserve(lines.size());
  std::set<std::string> sold_here;
  bool costs_nothing = !lines.empty();
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json& line = lines[i];
    const Json& item = i < sale.items->size() ? (*sale.items)[i] : line;
    const std::string product_id = text_of(line, "productId");
    const std::string label = line_label(line, i);
    OwnPrice own;
    own.unit = product_price(product_id);

    auto booking = sources.products.contains(product_id) ? sources.bookings.end()
                                                         : sources.bookings.find(product_id);
    if (booking != sources.bookings.end()) {
      Result<double> balance = booking_price(booking->second, line, label, sale, sold_here);
      if (!balance.ok()) return std::move(balance).error();
      own.unit = *balance;
      own.as_product = false;
      sold_here.insert(product_id);
      prices.bookings.push_back(product_id);
    }
    if (std::string named = text_of(item, "appointmentId"); !named.empty() && named != product_id) {
      if (!sources.bookings.contains(named)) {
        return fail(400, "appointment_not_found", "No booking has the id that " + label + " names.");
      }
      return fail(400, "appointment_not_of_line",
                  label + " is not the booked visit: a booking prices only its own visit's line.");
    }

    if (auto variant = sources.variants.find(text_of(item, "variantId"));
        variant != sources.variants.end()) {
      if (text_of(variant->second, "productId") != product_id) {
        return fail(400, "variant_not_of_product",
                    "The variant on " + label + " belongs to another product; sell it on its own "
                    "product's line.");
      }
      own.unit = number_of(variant->second, "priceOverride",
                           number_of(variant->second, "price", own.unit));
      own.as_product = false;
    } else if (std::string deal = text_of(item, "dealId"); !deal.empty()) {
      if (!sources.deal_parts.contains({deal, product_id})) {
        return fail(400, "deal_not_of_product",
                    "The deal named on " + label + " is not made of that product; sell the line at "
                    "its own price.");
      }
      auto held = deal_units.find({deal, product_id});
      const double quantity = number_of(line, "quantity", 1);
      if (held == deal_units.end() || !(quantity >= 0) || quantity > held->second + 1e-9) {
        return fail(400, "deal_not_sold",
                    "The deal named on " + label + " is not sold on this sale for that many; sell "
                    "the deal itself with it, or the line at its own price.");
      }
      held->second -= quantity;
      own.unit = 0;
      own.as_product = false;
    } else if (std::string board_id = text_of(item, "menuBoardId"); !board_id.empty()) {
      if (auto board = sources.boards.find(board_id); board != sources.boards.end()) {
        if (number_of(board->second, "isActive") != 1) {
          return fail(400, "menu_board_inactive",
                      "The menu board named on " + label + " is not the active board; sell the "
                      "line from the active board or at its own price.");
        }
        if (!board_offers(sources, board_id, product_id)) {
          return fail(400, "menu_board_not_offered",
                      "The menu board named on " + label + " does not offer that product.");
        }
        double percent = std::clamp(number_of(board->second, "discountPercent"), 0.0, 100.0);
        own.unit = round_to_cents(own.unit * (100 - percent) / 100);
        own.as_product = false;
      }
    }

    Result<double> modifiers = modifiers_price(sources, item, product_id, label);
    if (!modifiers.ok()) return std::move(modifiers).error();
    own.modifiers = *modifiers;
    const double quantity = number_of(line, "quantity", 1);
    if (quantity < 0 || quantity * (own.unit + own.modifiers) > kHalfCent) costs_nothing = false;
    prices.lines.push_back(own);
  }

  // The sale's own booking is sold on its visit's line.
  if (sale.body) {
    if (std::string named = text_of(*sale.body, "appointmentId"); !named.empty()) {
      if (!sources.bookings.contains(named)) {
        return fail(400, "appointment_not_found", "No booking has the id this sale names.");
      }
      if (!sold_here.contains(named)) {
        return fail(400, "appointment_not_of_line",
                    "This sale names a booking but holds no line of its visit: sell the visit on "
                    "the booking's own line.");
      }
    }
  }
  prices.free_at_own_prices = costs_nothing;
  return prices;
}

std::unordered_set<std::string> booking_ids_among(const ApiState& state,
                                                  const std::vector<std::string>& ids) {
  std::unordered_set<std::string> found;
  if (ids.empty()) return found;
  for (const Json& row : rows_or_none(state,
                                      "SELECT id FROM appointments WHERE id IN (" +
                                          sql_placeholder_list(ids.size()) + ")",
                                      ids)) {
    if (auto id = json_field_str(row, "id")) found.emplace(*id);
  }
  return found;
}

Json sold_visits_of(const ApiState& state, const std::string& order_id) {
  if (order_id.empty()) return nullptr;
  const std::vector<Json> rows = rows_or_none(
      state, "SELECT service_price, deposit FROM appointments WHERE order_id = ?1", {order_id});
  if (rows.empty()) return nullptr;
  double price = 0;
  double deposit = 0;
  double balance = 0;
  for (const Json& row : rows) {
    const double own_price = number_of(row, "servicePrice");
    const double own_deposit = number_of(row, "deposit");
    price += own_price;
    deposit += own_deposit;
    balance += std::max(0.0, own_price - own_deposit);
  }
  return Json{{"servicePrice", round_to_cents(price)},
              {"deposit", round_to_cents(deposit)},
              {"balance", round_to_cents(balance)}};
}

Status claim_sold_bookings_on(sqlite3* db, const std::vector<std::string>& bookings,
                              const std::string& order_id, const std::string& now) {
  for (const std::string& booking : bookings) {
    Result<int64_t> claimed = execute_on(
        db,
        "UPDATE appointments SET order_id = ?1, updated_at = ?2 WHERE id = ?3 AND (order_id IS "
        "NULL OR order_id = '' OR order_id = ?1)",
        {order_id, now, booking});
    if (!claimed.ok()) return std::move(claimed).error();
    if (*claimed == 0) {
      return fail(409, "appointment_already_sold",
                  "This booking was sold on another sale a moment ago; its sale is on record.");
    }
  }
  return {};
}

namespace {

Result<bool> holds_bookings_table(sqlite3* db) {
  Result<std::vector<Json>> table = query_rows_on(
      db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'appointments'", {});
  if (!table.ok()) return std::move(table).error();
  return !table->empty();
}

}  // namespace

Status complete_sold_bookings_on(sqlite3* db, const std::string& order_id, const std::string& now) {
  Result<bool> table = holds_bookings_table(db);
  if (!table.ok()) return std::move(table).error();
  if (!*table) return {};
  Result<int64_t> completed = execute_on(
      db,
      "UPDATE appointments SET status = ?1, completed_at = COALESCE(completed_at, ?2), "
      "updated_at = ?2 WHERE order_id = ?3 AND status <> ?1",
      {std::to_string(kBookingCompleted), now, order_id});
  if (!completed.ok()) return std::move(completed).error();
  return {};
}

Status release_sold_bookings_on(sqlite3* db, const std::string& order_id, const std::string& now) {
  Result<bool> table = holds_bookings_table(db);
  if (!table.ok()) return std::move(table).error();
  if (!*table) return {};
  Result<int64_t> released = execute_on(
      db, "UPDATE appointments SET order_id = NULL, updated_at = ?1 WHERE order_id = ?2",
      {now, order_id});
  if (!released.ok()) return std::move(released).error();
  return {};
}

}  // namespace pos
