#pragma once
// The catalog rows a sale's lines name, read in one turn on the store and shared by every check
// of the sale: the line check (each line a product or a booked visit), the till's tax (each
// product's rate), the add-ons settled onto the lines and the price sources (prices, variants,
// deals, menu boards, add-ons, bookings). Each kind of row is read in one statement, found by the
// ids the lines name, and only when a line names one.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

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

// A menu board's offer: the products it lists and the categories whose products it offers.
struct BoardOffer {
  std::set<std::string> products, categories;
};

struct SaleCatalog {
  // A failed read of the products or of the tenant a board is read for: the line check finds no
  // product, the tax reads no rate and the price sources answer this failure.
  Status read;
  // Each product named, of any tenant (a product synced under another tenant is still a real
  // catalog entry): `{id, price, categoryId}`.
  std::map<std::string, Json> products;
  // The catalog rate of each product named among the current tenant's products; a product
  // without a usable number has no rate.
  std::map<std::string, std::optional<double>> tax_rates;
  // The bookings named, and those a line names as its product that is not a product.
  std::map<std::string, Json> bookings, variants, boards;
  std::map<std::string, BoardOffer> offers;
  // (deal, component) -> how many of the component one deal holds.
  std::map<std::pair<std::string, std::string>, double> deal_parts;
  // (product, modifier) -> the modifier with its group, for each active modifier of an active
  // group the product offers.
  std::map<std::pair<std::string, std::string>, Json> offered_modifiers;
  // Each modifier named that the till holds, active or not: `{id, name, priceDelta}`.
  std::map<std::string, Json> modifiers;
};

// The rows `sale` names, read in one connection use; nothing is read (and the store is not
// opened) for a sale that names nothing. The tables only some industries lay down read as no
// rows on the others: a name that finds nothing prices nothing.
SaleCatalog read_sale_catalog(const ApiState& state, const PricedSale& sale);

// The catalog of lines that carry nothing beyond the stored line's shape (the lines are their
// own items): the products, bookings and add-ons they name.
SaleCatalog read_lines_catalog(const ApiState& state, const std::vector<Json>& lines);

}  // namespace pos
