/*
 * Answers the requests that create, edit, read and search customers and list their orders. A write
 * parses the body, checks it, repairs the schema and then runs one statement; its answer is built
 * from the record in memory rather than read back. Customer rows leave through customer_to_json,
 * so each answer has the same name, points and tier handling. Single reads answer 404 when nothing
 * was loaded, while list reads answer an empty list even when the query failed.
 */
#include "core/api_runtime/customers/customers.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/customers/customer_records.h"
#include "core/api_runtime/customers/customer_requests.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/customer_schema.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

constexpr const char* kInsertFailed = "customer_insert_failed";
// Serves both a failed schema repair and a failed row update; for the latter only when the error
// has no code of its own.
constexpr const char* kUpdateFailed = "customer_schema_update_failed";
constexpr uint64_t kDefaultPage = 50;
constexpr uint64_t kMaxPage = 500;

// A trimmed text of the record; NULL when blank.
WriteParam text_or_null(const Json& record, const char* key) { return json_field_string(record, key); }

// A trimmed text of the record; empty text when blank.
std::string text_or_empty(const Json& record, const char* key) {
  return json_field_string(record, key).value_or("");
}

// The member unchanged when it is a string, else `fallback`.
std::string string_or(const Json& record, const char* key, const std::string& fallback) {
  std::optional<std::string_view> text = json_field_str(record, key);
  return text ? std::string(*text) : fallback;
}

std::string balance_text(const Json& record, const char* key) {
  // The insert binds its values as text, so the balance is turned into text here; a member that
  // does not read as a number counts as 0.
  return display_number(coerce_customer_number(record, key));
}

Json views_of(Result<std::vector<Json>> rows) {
  Json list = Json::array();
  if (!rows.ok()) return list;
  for (const Json& row : *rows) list.push_back(customer_to_json(row));
  return list;
}

// Each word as a quoted prefix phrase, its own quotes doubled, all of them required.
std::string match_expression(const std::vector<std::string_view>& words) {
  // The words "jo" and "sm" give "jo"* AND "sm"*, which matches rows having a word that starts
  // with each. The quotes also keep a typed OR or NOT from being read as an operator. No words
  // give an empty expression, which search_customers avoids by branching first.
  std::string expression;
  for (std::string_view word : words) {
    if (!expression.empty()) expression += " AND ";
    expression += '"';
    for (char c : word) {
      expression += c;
      // Inside a quoted phrase a quote is written twice, so a lone one would end the phrase early:
      // o"k becomes "o""k"*.
      if (c == '"') expression += '"';
    }
    expression += "\"*";
  }
  return expression;
}

}  // namespace

// The order matters: the balance check and the author stamp come before the schema repair and the
// insert, so a refused body adds no row.
ApiResponse create_customer(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  Result<Json> customer = build_customer_insert(state, *body);
  if (!customer.ok()) return error_response(customer.error());
  // The author is whoever is signed in, whatever the body names.
  if (Status stamped = stamp_request_author(state, *customer); !stamped.ok()) {
    return error_response(stamped.error());
  }
  // A store that cannot be repaired is the till's own failure, whatever its text says.
  if (Status repaired = ensure_customer_schema(state.data_dir); !repaired.ok()) {
    return error_response(500, kInsertFailed, repaired.error().message);
  }
  // Mainly the fallback for `createdAt`, since build_customer_insert has already set `updatedAt`.
  std::string now = now_iso8601();
  const Json& c = *customer;
  // Values bind by position, so a new column needs its name, its placeholder and its value at the
  // same place in all three lists. A blank first or last name is stored as empty text, the other
  // optional texts as NULL.
  Result<int64_t> inserted = execute_sql(
      state.data_dir,
      "INSERT INTO customers (id, tenant_id, first_name, last_name, name, email, phone_number, "
      "date_of_birth, loyalty_points, store_credit_cents, created_at, created_by, updated_at, "
      "updated_by) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
      {c["id"].get<std::string>(), c["tenantId"].get<std::string>(), text_or_empty(c, "firstName"),
       text_or_empty(c, "lastName"), text_or_null(c, "name"), text_or_null(c, "email"),
       text_or_null(c, "phoneNumber"), text_or_null(c, "dateOfBirth"),
       balance_text(c, "loyaltyPoints"), balance_text(c, "storeCreditCents"),
       string_or(c, "createdAt", now), text_or_null(c, "createdBy"), string_or(c, "updatedAt", now),
       text_or_null(c, "updatedBy")});
  if (!inserted.ok()) return customer_write_refused(inserted.error(), kInsertFailed);
  return json_response(201, customer_to_json(c));
}

ApiResponse update_customer(const ApiState& state, const ApiRequest& request,
                            const RouteArgs& args) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  const std::string& id = args.param("id");
  // Loaded before the balance check, so an unknown id answers 404 even when the body carries a
  // balance member.
  std::optional<Json> stored = load_customer_row(state, id);
  if (!stored) return empty_response(404);

  // A balance is the sum of its ledger: an edit neither sets nor wipes it.
  if (Status plain = check_no_balance_members(*body); !plain.ok()) {
    return error_response(plain.error());
  }

  // The stored row is the base and the body is laid over it, so members the body leaves out keep
  // their stored values in the update.
  Json merged = std::move(*stored);
  json_merge_objects(merged, *body);
  // A non-blank `name` overrides any first and last name in the same body. Sending "Ana Ruiz" for
  // a stored "Bo" "Lee" gives firstName "Ana Ruiz" and an empty lastName, the same unsplit form a
  // new customer gets.
  if (auto name = json_field_string(*body, "name")) {
    merged["firstName"] = *name;
    merged["lastName"] = "";
  }
  merged["updatedAt"] = now_iso8601();

  if (Status repaired = ensure_customer_schema(state.data_dir); !repaired.ok()) {
    return error_response(500, kUpdateFailed, repaired.error().message);
  }
  // The balance columns stay out of this statement on purpose: `merged` holds the balances as read
  // earlier, and writing them back could undo a points or credit change made in between. The row
  // is chosen by the path's id, whatever id the body carries.
  Result<int64_t> updated = execute_sql(
      state.data_dir,
      "UPDATE customers SET first_name=?1, last_name=?2, name=?3, email=?4, phone_number=?5, "
      "updated_at=?6 WHERE id=?7",
      {text_or_empty(merged, "firstName"), text_or_empty(merged, "lastName"),
       text_or_null(merged, "name"), text_or_null(merged, "email"),
       text_or_null(merged, "phoneNumber"), merged["updatedAt"].get<std::string>(), id});
  if (!updated.ok()) return customer_write_refused(updated.error(), kUpdateFailed);
  // The row went away between the read and the write.
  if (*updated == 0) return empty_response(404);
  return json_response(200, customer_to_json(merged));
}

ApiResponse get_customer(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  std::optional<Json> customer = load_customer_row(state, args.param("id"));
  if (!customer) return empty_response(404);
  return json_response(200, customer_to_json(*customer));
}

ApiResponse get_customer_by_phone(const ApiState& state, const ApiRequest&,
                                  const RouteArgs& args) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir, "SELECT * FROM customers WHERE phone_number = ?1", {args.param("phone")});
  // The number must equal the stored text exactly, so "555 1234" does not find "5551234".
  if (!rows.ok() || rows->empty()) return empty_response(404);
  // Several customers may share a number; the last row read is the one answered.
  return json_response(200, customer_to_json(rows->back()));
}

ApiResponse search_customers(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  // The clamp keeps the page between 1 and 500: 0 gives 1, 9999 gives 500, and a missing or
  // unreadable value gives 50.
  uint64_t page =
      std::clamp<uint64_t>(count_query_param(request, "pageSize", kDefaultPage), 1, kMaxPage);
  std::string query = query_param(request, "query").value_or("");
  // The words are views, so `query` must stay alive until match_expression has copied them.
  std::vector<std::string_view> words = split_unicode_words(query);
  // The page size is a number this function made, so it can sit in the statement text.
  if (words.empty()) {
    // Without any word to match, the page lists the newest rows by rowid instead.
    return json_list_response(
        200, views_of(query_rows_json(
                 state.data_dir,
                 "SELECT * FROM customers ORDER BY rowid DESC LIMIT " + std::to_string(page), {})));
  }
  // The search table yields rowids, and the join fetches the full customer row behind each.
  // Ordering by rank puts the best matches first, so the limit cuts off the weakest.
  return json_list_response(
      200, views_of(query_rows_json(state.data_dir,
                                    "SELECT c.* FROM customer_search s JOIN customers c ON "
                                    "c.rowid = s.rowid WHERE customer_search MATCH ?1 "
                                    "ORDER BY rank LIMIT " +
                                        std::to_string(page),
                                    {match_expression(words)})));
}

ApiResponse list_customer_orders(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args) {
  // A limit of 0 is kept and returns no orders. The value is a parsed number, never the request's
  // text, which is why it can be joined into the statement.
  uint64_t limit = count_query_param(request, "limit", kDefaultPage);
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT * FROM orders WHERE customer_id = ?1 ORDER BY rowid DESC LIMIT " +
          std::to_string(limit),
      {args.param("id")});
  // The customer itself is not looked up, so an unknown id gives an empty list rather than a 404.
  return json_list_response(200, rows.ok() ? Json(std::move(*rows)) : Json::array());
}

}  // namespace pos
