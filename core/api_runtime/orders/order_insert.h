#pragma once
// Stores a new order whole or not at all: its `orders` row, one `order_items` row per line and one
// `payments` row per tender, in one transaction. The optional columns that only some industries'
// schemas have (charges, tips, dining table, guests, seat, order type, idempotency key, the
// pharmacy and restaurant line columns) are written only where the table has them.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

// The `orders` row of `record` (not run): the seventeen columns every schema has, then each
// optional column that `order_columns` holds. Texts are bound as sent (`id`, `registerId`,
// `createdAt`, `updatedAt`) or trimmed with blank as NULL; numbers as their shortest decimal text,
// a missing, unreadable or non-finite one as its default (amounts and status 0, order type 1,
// guest count NULL); the times default to `now`.
StatementEntry build_order_row_insert(const std::string& tenant_id, const Json& record,
                                      const std::set<std::string>& order_columns,
                                      const std::string& now);

// Writes `record` under the current tenant: the order row, then its `items` in order, then its
// `payments` in order (a member that is not an array writes no rows). Every tender is stored under
// a new id; the record's `payments` stay as sent. Lines are stored under their own `id`. The
// store's error on failure, when nothing of the order is left behind. The statements of `also`
// (a paid sale's fiscal row, stock and prices) run in the same transaction after the order's, and
// the gift cards its tenders name are drawn last, then the customer's store credit its
// store-credit tenders take (a card's or the credit's refusal keeps its own answer). `within`, when
// given, runs after `also` in the same transaction; its refusal undoes the sale.
Status insert_order(const ApiState& state, const Json& record,
                    const std::vector<StatementEntry>& also = {},
                    const std::function<Status(sqlite3*)>& within = {});
// The statements of insert_order, not run; the tenant's error when there is no current tenant.
Result<std::vector<StatementEntry>> order_insert_statements(const ApiState& state,
                                                            const Json& record);

}  // namespace pos
