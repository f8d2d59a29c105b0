#pragma once
// The customer records of the till: create one at checkout, edit it, read it by id or phone
// number, search by the first letters of its names, e-mail or phone, and list its orders. Reads
// see every row of the store, whatever its tenant.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/customers: 201 with the view of the new customer as normalised (not a re-read), its
// balances 0; a body carrying a balance is refused (check_no_balance_members).
ApiResponse create_customer(const ApiState& state, const ApiRequest& request,
                            const RouteArgs& args);
// PUT /api/customers/{id}: the body merged over the stored row; a non-blank `name` becomes the
// first name with an empty last name. A body carrying a balance is refused
// (check_no_balance_members): balances move only through their ledgers. 200 with the merged
// view; 404 with an empty body when there is no such customer.
ApiResponse update_customer(const ApiState& state, const ApiRequest& request,
                            const RouteArgs& args);
// GET /api/customers/{id}: the view, or 404 with an empty body.
ApiResponse get_customer(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// GET /api/customers/phone/{phone}: the last row with exactly that number, or 404.
ApiResponse get_customer_by_phone(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);
// GET /api/customers/search?query=&pageSize=: every word of the query as a prefix, best match
// first; without words the newest customers. 50 rows unless pageSize says 1 to 500.
ApiResponse search_customers(const ApiState& state, const ApiRequest& request,
                             const RouteArgs& args);
// GET /api/customers/{id}/orders?limit=: the customer's order rows, newest first, 50 unless
// `limit` says otherwise.
ApiResponse list_customer_orders(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);

}  // namespace pos
