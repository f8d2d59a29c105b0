/*
 * Builds the object for a new customer row, turns a stored row into the object handlers answer
 * with, and loads a row by id. Building refuses balance members first, then reads the tenant, and
 * only then fills in fields; it writes nothing to the store itself. Building and viewing compose a
 * display name through the same helper. The two loaders share one statement and differ in whose
 * connection runs it.
 */
#include "core/api_runtime/customers/customer_records.h"

#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

constexpr const char* kNoName = "Customer";

std::string joined_name(const std::string& first, const std::string& last) {
  // Returning the other side alone avoids a stray space: "" and "Ruiz" give "Ruiz", not " Ruiz".
  if (first.empty()) return last;
  if (last.empty()) return first;
  return first + " " + last;
}

// The first and last name joined, else the first non-blank contact, else "Customer".
std::string composed_name(const Json& record, const std::string& first, const std::string& last) {
  std::string name = joined_name(first, last);
  if (!name.empty()) return name;
  for (const char* contact : {"email", "phoneNumber", "phone"}) {
    if (auto text = json_field_string(record, contact)) return *text;
  }
  return kNoName;
}

// The members a customer's details may not carry: the balances under every name a client could
// give them.
constexpr const char* kBalanceMembers[] = {
    "storeCreditCents", "store_credit_cents", "storeCredit",   "storeCreditBalance",
    "loyaltyPoints",    "loyalty_points",     "points",        "balance",
};

}  // namespace

// Checks top-level keys only and stops at the first hit in the list's order, so a body with both
// `points` and `loyaltyPoints` is refused naming `loyaltyPoints`.
Status check_no_balance_members(const Json& body) {
  if (!body.is_object()) return {};
  for (const char* member : kBalanceMembers) {
    if (!body.contains(member)) continue;
    return fail(400, "customer_balance_not_editable",
                std::string("A customer's store credit and loyalty points change only through "
                            "their own ledger (a manager's adjustment, a sale, a return or a "
                            "void); send the customer's details without `") +
                    member + "`.");
  }
  return {};
}

double coerce_customer_number(const Json& record, const char* key) {
  return json_field_f64(record, key).value_or(0.0);
}

Result<Json> build_customer_insert(const ApiState& state, const Json& body,
                                   const std::optional<std::string>& id) {
  if (Status plain = check_no_balance_members(body); !plain.ok()) return plain.error();
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::move(tenant).error();

  Json customer = body.is_object() ? body : Json::object();
  // A lone `name` becomes the first name whole, without splitting: "Ana Ruiz" gives that firstName
  // and an empty lastName.
  std::string first = json_field_string(body, "firstName")
                          .value_or(json_field_string(body, "name").value_or(""));
  std::string last = json_field_string(body, "lastName").value_or("");
  std::string name = composed_name(body, first, last);

  // Set after the body was copied, so an `id` or `tenantId` sent by the client is overwritten.
  customer["id"] = id ? *id : new_clock_uuid_text();
  customer["tenantId"] = std::move(*tenant);
  customer["firstName"] = first;
  customer["lastName"] = last;
  customer["name"] = name;
  // A non-blank `phoneNumber` wins; `phone` only fills the gap, and stays in the record under its
  // own key as well.
  if (!json_field_string(body, "phoneNumber")) {
    if (auto phone = json_field_string(body, "phone")) customer["phoneNumber"] = *phone;
  }
  // Every balance starts at nothing; what it holds later, its ledger records.
  customer["loyaltyPoints"] = 0.0;
  customer["storeCreditCents"] = 0.0;
  // Replaces any `updatedAt` from the body, while a sent `createdAt` is left for create_customer
  // to use.
  customer["updatedAt"] = now_iso8601();
  return customer;
}

Json customer_to_json(const Json& record) {
  Json view = record.is_object() ? record : Json::object();
  if (!json_field_string(view, "name")) {
    view["name"] = composed_name(view, json_field_string(view, "firstName").value_or(""),
                                 json_field_string(view, "lastName").value_or(""));
  }
  double points = coerce_customer_number(view, "loyaltyPoints");
  // JSON has no form for NaN or infinity, so such a value shows as 0.
  view["loyaltyPoints"] = std::isfinite(points) ? Json(points) : Json(0);
  view["loyaltyTier"] = 1;
  return view;
}

namespace {

constexpr const char* kCustomerById = "SELECT * FROM customers WHERE id = ?1";

// A failed read and an empty one both become nothing, so callers cannot tell them apart.
std::optional<Json> last_row(Result<std::vector<Json>> rows) {
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return std::move(rows->back());
}

}  // namespace

std::optional<Json> load_customer_row(const ApiState& state, const std::string& id) {
  return last_row(query_rows_json(state.data_dir, kCustomerById, {id}));
}

std::optional<Json> load_customer_row_on(sqlite3* db, const std::string& id) {
  return last_row(query_rows_on(db, kCustomerById, {id}));
}

}  // namespace pos
