#pragma once
// Stored-value gift cards kept in the till's store: issued with a balance, spent by redemptions,
// voided when lost. Every change of balance leaves a movement row ("Issue", "Redeem", or "Refund"
// when a void or return puts a sale's tender back). Issuing, voiding and redeeming outside a sale
// are a manager's (the route table guards them). A sale's gift-card tender draws its
// card in the sale's transaction (gift_card_tenders.h); the routes here stand alone.
// Card status: 1 usable, 2 used up, 4 voided. Only the retail layout keeps the gift-card tables.
#include <filesystem>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"
#include "core/base/random_word.h"

namespace pos {

inline constexpr int kGiftCardUsable = 1;
inline constexpr int kGiftCardUsedUp = 2;
inline constexpr int kGiftCardVoided = 4;

// POST /api/gift-cards {code?, amount?, initialBalance?, customerId?}: 201 with the new card. The
// opening balance is `amount`, else `initialBalance` (a word counts as absent); none, or a value
// that is not finite or not above 0, answers 400 "invalid_amount". Without `code` the card gets
// "GC-" and eight hex digits of a random word, drawn again while a stored card holds it; a `code`
// a stored card holds answers 409 "gift_card_code_in_use". The card and its "Issue" movement are
// stored together or not at all ("gift_card_issue_failed").
ApiResponse issue_gift_card(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// The same with the code's random words taken from `random_word`.
ApiResponse issue_gift_card(const ApiState& state, const ApiRequest& request,
                            const RandomWordSource& random_word);

// POST /api/gift-cards/redeem {giftCardId? | id? | code?, amount?}: 200 {amountRedeemed, balance,
// giftCardId}. Takes the smaller of `amount` and the balance, never below 0; the card is found by
// id, else (with no id) by code; 404 empty when none is found or the body is not an object. A
// voided card answers 409 "gift_card_voided". Read, update and movement run in one transaction.
ApiResponse redeem_gift_card(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

// POST /api/gift-cards/{id}/void: 200 with the card as stored afterwards (status 4, balance kept,
// no movement); 404 empty for an unknown id.
ApiResponse void_gift_card(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

// GET /api/gift-cards/{id}: 200 with the card, else 404 empty.
ApiResponse get_gift_card(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// GET /api/gift-cards/code/{code}: 200 with the card, else 404 "gift_card_not_found".
ApiResponse get_gift_card_by_code(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);
// GET /api/gift-cards/{id}/transactions: the card's movements, oldest first; [] when none.
ApiResponse list_gift_card_transactions(const ApiState& state, const ApiRequest& request,
                                        const RouteArgs& args);
// GET /api/gift-cards/customer/{customerId}: the cards issued to the customer; [] when none.
ApiResponse list_customer_gift_cards(const ApiState& state, const ApiRequest& request,
                                     const RouteArgs& args);

// The stored card of `id` that belongs to `tenant_id` (camelCase keys); nothing when no card of the
// tenant has it or the read fails. Every route here reads only the signed-in tenant's cards: a
// card of another tenant is not found.
std::optional<Json> load_gift_card(const std::filesystem::path& scope_dir, const std::string& tenant_id,
                                   const std::string& id);

}  // namespace pos
