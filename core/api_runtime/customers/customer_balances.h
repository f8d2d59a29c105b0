#pragma once
// A customer's two balances on its row: loyalty points (fractions allowed, no floor; each change
// written to the customer's history as a "loyalty_points" event with the change and the balance
// after) and store credit in cents (never below 0, each change written to the store credit
// ledger). Every change reads the balance and writes the new one with its ledger row in one
// transaction, so changes made at the same time all count and none goes unrecorded.
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/industry/record_values.h"
#include "core/api_runtime/route_table.h"
#include "core/base/result.h"

struct sqlite3;

namespace pos {

// POST /api/customers/{id}/loyalty/add?points=: the query's points, else the body's, else 0,
// added (negative lowers the balance). 200 {customerId, pointsAdded}; 404 with an empty body.
ApiResponse adjust_customer_loyalty_points(const ApiState& state, const ApiRequest& request,
                                           const RouteArgs& args);
// POST /api/customers/loyalty/redeem {customerId, points}: takes off at most the balance and
// never below nothing. 200 {customerId, pointsRedeemed, remainingPoints}; 404 with an empty body.
ApiResponse redeem_loyalty_points(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);
// GET /api/customers/{id}/store-credit: 200 {balance (major units), customerId,
// storeCreditCents}; 404 with an empty body.
ApiResponse get_customer_store_credit(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs& args);
// POST /api/customers/{id}/store-credit {direction, amountCents, ...}: "debit" subtracts the
// amount's size, anything else adds it; a result below 0 is refused (400
// "store_credit_negative"). The balance and its ledger row are written together. 200
// {customerId, ledger, storeCreditCents}; 404 with an empty body.
ApiResponse adjust_store_credit(const ApiState& state, const ApiRequest& request,
                                const RouteArgs& args);

// One store-credit change, prepared before the store is held: its ledger record (every member of
// `record` kept; id, tenant and times set) and what the record's write shares.
struct StoreCreditChange {
  IndustryWriteContext context;
  Json ledger;
};
Result<StoreCreditChange> prepare_store_credit_change(const ApiState& state, Json record);

// On the caller's transaction `db`: `delta_cents` added to the customer's balance and the ledger
// row written with `direction`, the change's size and the balance after. Nothing when no customer
// has the id; 400 "store_credit_negative" for a balance below 0.
Result<std::optional<double>> apply_store_credit_change_on(sqlite3* db, StoreCreditChange& change,
                                                           const std::string& customer_id,
                                                           double delta_cents,
                                                           const std::string& direction,
                                                           const std::string& now);

}  // namespace pos
