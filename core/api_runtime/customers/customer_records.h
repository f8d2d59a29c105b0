#pragma once
// The customer record as the till shows it and as a new customer is first written: the display
// name (first and last name, else e-mail or phone, else "Customer"), the balances read as numbers
// and the one loyalty tier every customer holds.
#include <sqlite3.h>

#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// A new customer from a create body: every key of the body kept, with `id` (the given one, else
// a new id), `tenantId`, `firstName`, `lastName`, the composed `name`, `phoneNumber` taken from a
// `phone` when it is blank, both balances 0 and `updatedAt` set. Fails with
// check_no_balance_members' refusal, and when the tenant cannot be read.
Result<Json> build_customer_insert(const ApiState& state, const Json& body,
                                   const std::optional<std::string>& id = std::nullopt);

// A customer's store credit and loyalty points move only through their ledgers (the manager's
// routes, sales, returns and voids): 400 "customer_balance_not_editable", naming the member, for a
// body that carries a balance (`storeCreditCents`, `loyaltyPoints` or another balance-like
// member), whatever its value.
Status check_no_balance_members(const Json& body);

// The record with `name` (kept when it is a non-blank text, else composed), `loyaltyPoints` as a
// number and `loyaltyTier` 1; a value that is not an object shows as a customer "Customer".
Json customer_to_json(const Json& record);

// The customer row of `id` with camelCase keys (the last row read), or nothing when there is none
// or it cannot be read.
std::optional<Json> load_customer_row(const ApiState& state, const std::string& id);
// The same read on the connection the caller holds (inside in_store_transaction).
std::optional<Json> load_customer_row_on(sqlite3* db, const std::string& id);

// A member as a balance is read: a number, or a string that reads whole as one; else 0.
double coerce_customer_number(const Json& record, const char* key);

}  // namespace pos
