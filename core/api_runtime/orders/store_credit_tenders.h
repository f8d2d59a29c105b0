#pragma once
// A sale's tenders paid from its customer's store credit: method 7 ("Store credit") naming no
// gift card. The credit is drawn in the sale's own transaction, with its ledger row, so a sale is
// never kept without its credit drawn, nor credit drawn for a sale that was not kept.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/customers/customer_balances.h"
#include "core/base/json.h"
#include "core/base/result.h"

struct sqlite3;

namespace pos {

// True for a method-7 tender that names no gift card (by `giftCardId`, `giftCardCode` or the
// "gift-card" provider).
bool is_store_credit_tender(const Json& tender);

// What the store-credit tenders of `tenders` add up to, in whole cents (0 when there are none or
// the value is not an array). Their amounts must already have passed check_tenders.
int64_t store_credit_tender_cents(const Json& tenders);

// Whether `customer_id` can pay `cents` of store credit, read before anything is spent (the draw
// checks again in its transaction): 400 "customer_required" without a customer or for one the
// till does not hold, 409 "store_credit_insufficient" when the balance is short. Passes for 0.
Status check_store_credit(const ApiState& state, const std::optional<std::string>& customer_id,
                          int64_t cents);

// One sale's store-credit draw, its ledger record prepared before the store is held.
struct StoreCreditDraw {
  std::string customer_id;
  int64_t cents = 0;
  StoreCreditChange change;
};

// The draw of the store-credit tenders of `tenders` for order `order_id`, or none when they hold
// none. 400 "customer_required" without a customer.
Result<std::optional<StoreCreditDraw>> prepare_store_credit_draw(
    const ApiState& state, const Json& tenders, const std::optional<std::string>& customer_id,
    const std::string& order_id);

// The draw taken from the customer's balance on the held connection, with a "debit" ledger row
// naming the order; the same refusals as check_store_credit, and the caller's transaction then
// rolls back.
Status draw_store_credit(sqlite3* db, StoreCreditDraw& draw, const std::string& now);

// What a void gives back: for each customer whose store credit paid order `order_id`, the cents
// drawn, with a "credit" ledger record naming the void prepared before the store is held.
Result<std::vector<StoreCreditDraw>> prepare_store_credit_restores(const ApiState& state,
                                                                   const std::string& order_id);

// Each restore added back to its customer's balance on the held connection (a customer the till
// no longer holds gets nothing back).
Status restore_store_credit(sqlite3* db, std::vector<StoreCreditDraw>& restores,
                            const std::string& now);

}  // namespace pos
