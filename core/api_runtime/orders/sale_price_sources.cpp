/*
 * Prices a sale's lines from catalog rows already held in memory, and keeps booking rows in step
 * with the order that sells them. Pricing first totals what the sale's deals hold, then walks the
 * lines once, settling a unit price, checking modifiers and noting the bookings sold; the first
 * refusal ends it. The booking ids it gathers are the list the claim step takes, which writes the
 * order's id onto each row. Completing, releasing and summing visits then find the bookings by
 * that order id alone.
 */
#include "core/api_runtime/orders/sale_price_sources.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "core/api_runtime/orders/order_fields.h"
#include "core/base/text_helpers.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// Booking statuses: 3 a visit done (sold in full), 4 a cancelled one.
constexpr int64_t kBookingCompleted = 3;
constexpr int64_t kBookingCancelled = 4;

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
    // A modifier with no id under either key is passed over, so it adds nothing to the till's sum.
    if (id.empty()) continue;
    std::string name = text_of(modifier, "name");
    named.push_back({std::move(id), name.empty() ? "an add-on" : "\"" + name + "\""});
  }
  return named;
}

// The line's modifiers' sum, when each is one of its product's own choices and each group stays
// within its limit; a modifier is chosen at most once.
Result<double> modifiers_price(const SaleCatalog& sources, const Json& item,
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
    // The offer is looked up before this test, so a foreign add-on sent twice is reported as not
    // offered, not as repeated.
    if (!chosen.insert(modifier.id).second) {
      return fail(400, "modifier_limit_exceeded",
                  label + " takes the add-on " + modifier.name + " more than once.");
    }
    const Json& row = offered->second;
    const std::string group = text_of(row, "groupId");
    const double limit = number_of(row, "maxSelect", 1);
    // The count goes up before it is compared: with a `maxSelect` of 2 the third choice is
    // refused, and with 0 the first one is.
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
bool board_offers(const SaleCatalog& sources, const std::string& board_id, const std::string& product_id) {
  // A listed product matches without its catalog row; only the category route needs that row. An
  // empty category never matches, so products without one are not treated as sharing a category.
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
  // A booking already held by this same order passes, so an open order can be sent again with its
  // visit. For a sale without an order id, any holder refuses it.
  const std::string held_by = text_of(booking, "orderId");
  if (!held_by.empty() && held_by != sale.order_id) {
    return fail(409, "appointment_already_sold",
                "The booking for \"" + service + "\" was already sold; its sale is on record.");
  }
  // `sold_here` holds the visits of earlier lines only: the caller adds this one after the price
  // comes back, so a first line never collides with itself.
  if (sold_here.contains(text_of(booking, "id"))) {
    return fail(400, "appointment_line_invalid",
                "The booking for \"" + service + "\" is on more than one line of this sale.");
  }
  if (number_of(line, "quantity", 1) != 1) {
    return fail(400, "appointment_line_invalid",
                "A booked visit is sold as one: " + label + " has another quantity.");
  }
  // A price of 80 with a deposit of 30 leaves 50; a deposit of 30 on a price of 20 leaves 0, not a
  // negative line.
  return std::max(0.0, number_of(booking, "servicePrice") - number_of(booking, "deposit"));
}

}  // namespace

// The unit price starts as the product's, a booking's balance replaces it, and then at most one of
// variant, deal or menu board applies, tried in that order. The names come from the items as sent,
// while product ids and quantities come from the normalised lines, so both lists must be in the
// same order.
Result<SalePrices> sale_own_prices(const SaleCatalog& sources, const PricedSale& sale) {
  const std::vector<Json>& lines = *sale.lines;
  // A failed read must end here, since the lookups below would take its missing rows for unknown
  // products and names.
  if (!sources.read.ok()) return sources.read.error();

  auto product_price = [&](const std::string& id) -> double {
    auto found = sources.products.find(id);
    // An id without a product row prices at 0; for a booked visit the booking's balance then
    // replaces it.
    return found == sources.products.end() ? 0.0 : number_of(found->second, "price");
  };

  // What the deals sold whole on this sale hold: each deal line's quantity times each component's.
  // A component line naming its deal is priced inside the deal's own line, up to that many units.
  std::map<std::pair<std::string, std::string>, double> deal_units;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json& item = i < sale.items->size() ? (*sale.items)[i] : lines[i];
    // A line naming a deal is a component, not the deal sold whole, so it adds no units for other
    // lines to draw on.
    if (!text_of(item, "dealId").empty()) continue;
    const std::string product_id = text_of(lines[i], "productId");
    const double quantity = number_of(lines[i], "quantity", 1);
    // Written as a negation so that NaN is skipped along with zero and negative quantities and
    // never enters the sums.
    if (!(quantity > 0)) continue;
    // The first half of a part's key is the deal's id, which is also the `productId` of the line
    // selling it. A deal holding 2 of a product, sold 3 times, gives 6 units; another line of the
    // same deal adds to them.
    for (const auto& [part, each] : sources.deal_parts) {
      if (part.first == product_id) deal_units[part] += quantity * each;
    }
  }

  SalePrices prices;
  prices.lines.reserve(lines.size());
  std::set<std::string> sold_here;
  // An empty sale starts as false, so having no lines never counts as being free.
  bool costs_nothing = !lines.empty();
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json& line = lines[i];
    const Json& item = i < sale.items->size() ? (*sale.items)[i] : line;
    const std::string product_id = text_of(line, "productId");
    const std::string label = line_label(line, i);
    OwnPrice own;
    own.unit = product_price(product_id);

    // A catalog product wins over a booking with the same id; bookings are searched only for ids
    // that are no product.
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
    // A name equal to the line's own `productId` passes. For any other, the code tells an id no
    // booking has from a real booking named on the wrong line.
    if (std::string named = text_of(item, "appointmentId"); !named.empty() && named != product_id) {
      if (!sources.bookings.contains(named)) {
        return fail(400, "appointment_not_found", "No booking has the id that " + label + " names.");
      }
      return fail(400, "appointment_not_of_line",
                  label + " is not the booked visit: a booking prices only its own visit's line.");
    }

    // A `variantId` with no row does not end the choice: the deal and board branches are tried
    // next.
    if (auto variant = sources.variants.find(text_of(item, "variantId"));
        variant != sources.variants.end()) {
      if (text_of(variant->second, "productId") != product_id) {
        return fail(400, "variant_not_of_product",
                    "The variant on " + label + " belongs to another product; sell it on its own "
                    "product's line.");
      }
      // The variant's `priceOverride` comes first, then its `price`, then the unit price found so
      // far: an override of 12 beside a price of 10 gives 12.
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
      // The negated comparison refuses NaN and negative quantities; a negative one would otherwise
      // add units back below. The 1e-9 lets through a quantity that differs from the units held
      // only by float noise.
      if (held == deal_units.end() || !(quantity >= 0) || quantity > held->second + 1e-9) {
        return fail(400, "deal_not_sold",
                    "The deal named on " + label + " is not sold on this sale for that many; sell "
                    "the deal itself with it, or the line at its own price.");
      }
      // Units are used up as lines draw on them: of 6 held, a line of 4 leaves 2, and a later line
      // of 3 is refused.
      held->second -= quantity;
      // Only the unit price is covered by the deal; the component's modifiers are still added
      // below.
      own.unit = 0;
      own.as_product = false;
    } else if (std::string board_id = text_of(item, "menuBoardId"); !board_id.empty()) {
      // A board id with no row leaves the price as it stands, and the line still counts as priced
      // as its product.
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
        // The clamp keeps the result between 0 and the full price: 150 percent gives 0, and -10
        // changes nothing.
        double percent = std::clamp(number_of(board->second, "discountPercent"), 0.0, 100.0);
        // A price of 9.99 at 10 percent off is 8.991, stored as 8.99.
        own.unit = round_to_cents(own.unit * (100 - percent) / 100);
        own.as_product = false;
      }
    }

    // Modifiers are checked on every line, whichever source priced it, and are added after the
    // board's discount, which therefore never reduces them.
    Result<double> modifiers = modifiers_price(sources, item, product_id, label);
    if (!modifiers.ok()) return std::move(modifiers).error();
    own.modifiers = *modifiers;
    const double quantity = number_of(line, "quantity", 1);
    // Judged on the till's own prices, not those sent: 2 units at 0 with a 0.50 add-on come to
    // 1.00, so the sale is not free. A negative quantity also rules it out, as it could hide a
    // cost elsewhere in the cart.
    if (quantity < 0 || quantity * (own.unit + own.modifiers) > kHalfCent) costs_nothing = false;
    prices.lines.push_back(own);
  }

  // The sale's own booking is sold on its visit's line.
  if (sale.body) {
    // This has to follow the loop, because `sold_here` is complete only once every line has been
    // priced.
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

Json sold_visits_of(const ApiState& state, const std::string& order_id) {
  // An empty `order_id` can stand for an unsold booking, as the claim below allows, so searching
  // for it would sum visits nobody bought.
  if (order_id.empty()) return nullptr;
  Result<std::vector<Json>> read = query_rows_json(
      state.data_dir, "SELECT service_price, deposit FROM appointments WHERE order_id = ?1",
      {order_id});
  if (!read.ok() || read->empty()) return nullptr;
  const std::vector<Json>& rows = *read;
  double price = 0;
  double deposit = 0;
  double balance = 0;
  for (const Json& row : rows) {
    const double own_price = number_of(row, "servicePrice");
    const double own_deposit = number_of(row, "deposit");
    price += own_price;
    deposit += own_deposit;
    // Each balance stops at 0 before it is summed, so the total can exceed price less deposit:
    // visits of 50 less 60 and 40 less 10 give 90, 70 and a balance of 30, not 20.
    balance += std::max(0.0, own_price - own_deposit);
  }
  return Json{{"servicePrice", round_to_cents(price)},
              {"deposit", round_to_cents(deposit)},
              {"balance", round_to_cents(balance)}};
}

Status claim_sold_bookings_on(sqlite3* db, const std::vector<std::string>& bookings,
                              const std::string& order_id, const std::string& now) {
  for (const std::string& booking : bookings) {
    // The test and the write are one statement, so no other sale can take the booking between
    // them. A booking this order already holds matches again, so repeating the claim succeeds.
    Result<int64_t> claimed = execute_on(
        db,
        "UPDATE appointments SET order_id = ?1, updated_at = ?2 WHERE id = ?3 AND (order_id IS "
        "NULL OR order_id = '' OR order_id = ?1)",
        {order_id, now, booking});
    if (!claimed.ok()) return std::move(claimed).error();
    // No row changed means another order holds the booking or no row has its id. Bookings claimed
    // earlier in the loop stay written until the caller rolls back its transaction.
    if (*claimed == 0) {
      return fail(409, "appointment_already_sold",
                  "This booking was sold on another sale a moment ago; its sale is on record.");
    }
  }
  return {};
}

namespace {

// Asking first lets the callers treat a store without the table as nothing to do; the UPDATE
// itself would fail there and take the sale's transaction with it.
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
  // Visits already completed are left out, so a repeat does not touch their `updated_at`, and
  // COALESCE keeps a completion time recorded earlier.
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
  // NULL is one of the values the claim accepts as unsold, so another sale can take the booking
  // afterwards.
  Result<int64_t> released = execute_on(
      db, "UPDATE appointments SET order_id = NULL, updated_at = ?1 WHERE order_id = ?2",
      {now, order_id});
  if (!released.ok()) return std::move(released).error();
  return {};
}

}  // namespace pos
