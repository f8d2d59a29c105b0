#pragma once
// Each tender of an order as one `payments` row, and which tenders are cash.
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

// The statement (not run) that stores one tender of order `order_id` under `tenant_id` (the
// caller's read of the current tenant). A plain INSERT: a tender id that already has a row fails
// the caller's transaction instead of rewriting the stored tender (whose settlement and refund
// state would go back to the defaults). The row's `provider_key` is the provider of its method as
// the store works it out (payment_provider_keys.h). Its status, refund flag and time are the
// till's ("captured", not refunded, now), whatever the tender says. The tender's `registerId` (set
// by the till, never the body) is where it was taken; its session is that register's open one
// when the row commits.
// The open session of the register bound to `register_param` (such as "?14"), as a subquery: a
// payment row is stamped with it inside the transaction that writes the row, so a row committed
// after its session's close carries no session rather than a closed one.
std::string open_session_of_register_sql(std::string_view register_param);
StatementEntry build_payment_row_insert(const std::string& tenant_id, const std::string& order_id,
                                        const Json& payment);

// The tenders of a body as the till takes them: each object's members that only the till sets
// (status, refund state, settlement, times) replaced by a new tender's: "captured", not refunded,
// made `now`. Anything but an array comes back as it is.
Json tenders_as_taken(Json tenders, const std::string& now);

// True when the tender's `method`, rounded half away from zero, is 1 (cash); a missing or
// unreadable method is not cash.
bool is_cash_payment(const Json& payment);

// Each tender's `amount`, `amountPaid` and `changeAmount` through read_amount, and no negative
// `amount`: 400 "invalid_amount" naming the first that fails ("The amount of payment 1 must not
// be negative."). Each tender's `method` a whole number among the till's payment methods (1 to
// 7): 400 "invalid_payment_method" with a sentence naming them. A value that is not an array
// passes.
Status check_tenders(const Json& tenders);

}  // namespace pos
