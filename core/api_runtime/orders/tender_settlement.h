#pragma once
// What each tender of a payment keeps of what the order still owes. Only cash gives change: the
// card and wallet tenders together may not pass what is owed, a gift card or the customer's store
// credit is drawn only as far as the sale needs it, and cash keeps what is left, the rest handed
// back as change the till works out itself. A tender that names a gift card pays with that card,
// whatever method it names, so it never draws the card and counts as cash or card money too.
#include <cstdint>

#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// The payment method a gift card is tendered in (the store-credit method, naming the card).
inline constexpr int64_t kGiftCardTenderMethod = 7;

// Whether the tender names a gift card: by `giftCardId`, `giftCardCode` or the "gift-card"
// provider.
bool names_gift_card(const Json& tender);

// The tenders (an array that passed check_tenders; anything else comes back as it is) settled
// against `owed`, what the order still owes (its total and fiscal fee less what its stored tenders
// hold), in the body's order. A tender naming a gift card takes the gift-card method. The card and
// wallet tenders keep their amounts; the gift-card and store-credit tenders keep at most what
// those leave owed; each cash tender keeps at most what is still owed then, its `amountPaid` is
// what was handed over (its `amountPaid` when that is more than its amount, else its amount) and
// its `changeAmount` the difference, whatever the body said; no other tender keeps either member.
// 400 "tenders_exceed_due" when the card and wallet tenders come to more than is owed.
Result<Json> settle_tenders(Json tenders, double owed);

// What settled tenders keep together: the sum of their amounts above 0, without the binary noise
// that adding cents leaves (0.7 + 0.1 is 0.8).
double tender_total(const Json& tenders);

// What an order's stored tenders (its `payments` as loaded) hold: the amounts of its tenders above
// 0 that are neither reversed, refunded nor failed, less what each has refunded
// (`refundedAmount`), added up as tender_total adds. The order's amount paid is always this figure.
double tenders_hold(const Json& payments);

}  // namespace pos
