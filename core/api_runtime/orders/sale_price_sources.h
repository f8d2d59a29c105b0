#pragma once
// The names a sale's lines may carry that price a line other than at its product's own price: a
// variant, a deal, a menu board, a salon booking and the line's modifiers. Each prices only what
// it names: a variant a line of its own product; a deal a product it is made of, and only where
// the deal itself is sold on a line of its own, whose price holds its components (a component
// line naming it costs nothing more, up to the deal lines' quantities); a menu board a
// product it offers (directly or by its category) while it is the active board; a booking its own
// visit's line, once, while it is unsold and not cancelled; a modifier a line of a product whose
// own active groups hold it, each group within its `maxSelect`. A name that points elsewhere is
// refused with a sentence rather than read as a price.
//
// A salon visit is sold on a line whose `productId` is the booking's id: the booking is the line's
// catalog entry, so selling a visit needs no catalog product made for its service.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/sale_catalog.h"
#include "core/base/result.h"

namespace pos {

// The till's own prices of one line: its unit price before modifiers and its modifiers' sum;
// `as_product` when the line is priced as its product itself (no variant, deal, board or booking
// prices it), the only line whose price may be remembered as the product's.
struct OwnPrice {
  double unit = 0;
  double modifiers = 0;
  bool as_product = true;
};

struct SalePrices {
  std::vector<OwnPrice> lines;  // one per line, in order
  // The bookings the sale sells, one line each: marked sold in the sale's own transaction.
  std::vector<std::string> bookings;
  // The sale has lines and every one of them costs 0 at the till's own prices.
  bool free_at_own_prices = false;
};

// Each line's own price from `catalog` (read for `sale`). 400 "variant_not_of_product", "deal_not_of_product", "deal_not_sold",
// "menu_board_inactive", "menu_board_not_offered",
// "modifier_not_offered", "modifier_limit_exceeded", "appointment_not_found",
// "appointment_not_of_line" or "appointment_line_invalid", or 409 "appointment_already_sold" or
// "appointment_cancelled", each with a sentence naming the line; the catalog's failed read answers
// its failure. Reads and writes nothing.
Result<SalePrices> sale_own_prices(const SaleCatalog& catalog, const PricedSale& sale);

// What the visits `order_id` sold cost: `{servicePrice, deposit, balance}` summed over its
// bookings (the balance is what the sale priced them at), or null for a sale of no booking.
Json sold_visits_of(const ApiState& state, const std::string& order_id);

// Marks each booking sold by `order_id` (inside the sale's transaction). 409
// "appointment_already_sold" when another sale took one since the sale was priced.
Status claim_sold_bookings_on(sqlite3* db, const std::vector<std::string>& bookings,
                              const std::string& order_id, const std::string& now);

// A visit paid in full is done: the bookings `order_id` holds read completed (inside the
// transaction that makes the sale paid). Nothing on a store without bookings.
Status complete_sold_bookings_on(sqlite3* db, const std::string& order_id, const std::string& now);

// The bookings a voided sale held are unsold again. Nothing on a store without bookings.
Status release_sold_bookings_on(sqlite3* db, const std::string& order_id, const std::string& now);

}  // namespace pos
