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
#include <unordered_set>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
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

// What a sale's lines name: `items` are the body's lines as sent (for `variantId`, `menuBoardId`,
// `dealId`, `appointmentId` and the `modifiers`' ids), `lines` the same lines normalised, in the
// same order; `body` for the sale's own `appointmentId`. `order_id` is the open order a change
// is for (the bookings it already holds stay its own), empty for a new sale.
struct PricedSale {
  const Json* body = nullptr;
  const std::vector<Json>* items = nullptr;
  const std::vector<Json>* lines = nullptr;
  std::string order_id;
};

struct SalePrices {
  std::vector<OwnPrice> lines;  // one per line, in order
  // The bookings the sale sells, one line each: marked sold in the sale's own transaction.
  std::vector<std::string> bookings;
  // The sale has lines and every one of them costs 0 at the till's own prices.
  bool free_at_own_prices = false;
};

// Each line's own price, read in one query per kind of name the sale uses (none for a name it
// does not use). 400 "variant_not_of_product", "deal_not_of_product", "deal_not_sold",
// "menu_board_inactive", "menu_board_not_offered",
// "modifier_not_offered", "modifier_limit_exceeded", "appointment_not_found",
// "appointment_not_of_line" or "appointment_line_invalid", or 409 "appointment_already_sold" or
// "appointment_cancelled", each with a sentence naming the line; a failed product read answers its
// failure. Writes nothing.
Result<SalePrices> sale_own_prices(const ApiState& state, const PricedSale& sale);

// The ids among `ids` that are salon bookings: a line naming one passes the catalog check. None
// on a store without bookings.
std::unordered_set<std::string> booking_ids_among(const ApiState& state,
                                                  const std::vector<std::string>& ids);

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
