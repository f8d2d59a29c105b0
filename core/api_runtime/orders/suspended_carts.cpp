/*
 * Parks a cart as one header row plus one row per line, lists the parked carts of a register, and
 * hands a cart back or discards it. Parking reads and checks every number before the store is
 * opened for writing, then inserts header and lines in one transaction. Listing and recalling
 * build the same view, the header row with its lines under `payload`, but listing reads through
 * the data directory while recalling reads on the connection of its own transaction. Lines are
 * tied to their header by `cart_id`, and both removals delete the lines before the header.
 */
#include "core/api_runtime/orders/suspended_carts.h"

#include <optional>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

// Rowid order gives the lines back in the order suspend_cart inserted them; their ids are freshly
// generated and say nothing about order.
constexpr const char* kSelectCartItems =
    "SELECT * FROM suspended_cart_items WHERE cart_id = ?1 ORDER BY rowid";

// The numbers of one parked line, each absent when the line does not hold it as a number or a
// numeric text (a line that is not an object holds none).
struct LineNumbers {
  // Absent is kept apart from 0 so that suspend_cart can choose the default for each column
  // itself.
  std::optional<double> quantity;
  std::optional<double> unit_price;
  std::optional<double> tax_rate;
  std::optional<double> discount_amount;
  std::optional<double> line_total;
};

// Goes through a table of member names and target fields, so a new number needs one more field and
// one more entry. The first member that read_amount refuses ends the read, and its error names
// that member.
Result<LineNumbers> read_line_numbers(const Json& line) {
  LineNumbers numbers;
  const std::pair<const char*, std::optional<double>*> members[] = {
      {"quantity", &numbers.quantity},
      {"unitPrice", &numbers.unit_price},
      {"taxRate", &numbers.tax_rate},
      {"discountAmount", &numbers.discount_amount},
      {"lineTotal", &numbers.line_total},
  };
  for (const auto& [key, target] : members) {
    Result<std::optional<double>> read = read_amount(line, key, std::string(key) + " of the parked line");
    if (!read.ok()) return std::move(read).error();
    *target = *read;
  }
  return numbers;
}

}  // namespace

std::vector<Json> load_suspended_cart_items(const std::filesystem::path& scope_dir,
                                            const std::string& cart_id) {
  Result<std::vector<Json>> rows = query_rows_json(scope_dir, kSelectCartItems, {cart_id});
  return rows.ok() ? std::move(*rows) : std::vector<Json>{};
}

// Reads on the caller's connection, so it sees the rows as the caller's open transaction does.
std::vector<Json> load_suspended_cart_items(sqlite3* db, const std::string& cart_id) {
  Result<std::vector<Json>> rows = query_rows_on(db, kSelectCartItems, {cart_id});
  return rows.ok() ? std::move(*rows) : std::vector<Json>{};
}

// Takes the cart by value and changes that copy. A row without a text `id` looks up the empty id
// instead of failing.
Json build_suspended_cart_view(const std::filesystem::path& scope_dir, Json cart) {
  std::string id(json_field_str(cart, "id").value_or(""));
  cart["payload"] = Json{{"items", load_suspended_cart_items(scope_dir, id)}};
  return cart;
}

Json build_suspended_cart_view(sqlite3* db, Json cart) {
  std::string id(json_field_str(cart, "id").value_or(""));
  cart["payload"] = Json{{"items", load_suspended_cart_items(db, id)}};
  return cart;
}

// Works in three stages: read and check the body, settle the ids and the author, then write. Each
// refusal in the first two stages returns before anything is stored.
ApiResponse suspend_cart(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;

  Result<std::string> register_id = body_or_till_register_id(state, body);
  if (!register_id.ok()) return error_response(register_id.error());

  // The body is const, so indexing cannot create a missing member; `contains` has to come first. A
  // body without `payload` is answered with null there.
  const Json payload = body.is_object() && body.contains("payload") ? body["payload"] : Json(nullptr);
  // A payload of another shape, or one whose `items` is not an array, parks a cart with no lines
  // rather than being refused.
  Json lines = Json::array();
  if (payload.is_object() && payload.contains("items") && payload["items"].is_array()) {
    lines = payload["items"];
  }
  // Kept index for index with `lines`; the insert loop below pairs numbers[i] with lines[i], so
  // neither may skip an element.
  std::vector<LineNumbers> numbers;
  numbers.reserve(lines.size());
  double unit_count = 0;
  double lines_total = 0;
  // Runs over all lines before the transaction starts, so a bad number in the third line is
  // refused with nothing written. Two lines with quantities 2 and 3 and line totals 4.50 and 6.00
  // give a unit count of 5 and a total of 10.50.
  for (const Json& line : lines) {
    Result<LineNumbers> read = read_line_numbers(line);
    if (!read.ok()) return error_response(read.error());
    unit_count += read->quantity.value_or(0.0);
    lines_total += read->line_total.value_or(0.0);
    numbers.push_back(*read);
  }
  Result<std::optional<double>> estimated =
      read_amount(body, "estimatedTotal", "estimated total of the parked cart");
  if (!estimated.ok()) return error_response(estimated.error());
  // Only an absent estimate falls back to the lines' sum; a stated 0 stays 0.
  const double estimated_total = estimated->value_or(lines_total);

  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  Result<std::string> location = default_location_id(state);
  if (!location.ok()) return error_response(location.error());
  const std::string id = new_clock_uuid_text();
  // Taken once, so the header, its lines and the answer all carry the same time.
  const std::string now = now_iso8601();
  // The cart is parked by whoever is signed in; a body's `createdBy` names nobody.
  Result<std::string> author = signed_in_user_id(state, "");
  if (!author.ok()) return error_response(author.error());
  std::optional<std::string> label = json_field_string(body, "label");
  std::optional<std::string> note = json_field_string(body, "note");

  // Every line is stored under an id of its own: the page sends product ids as line ids, and a
  // line must never take over another cart's row.
  Status stored = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Status {
    // The values follow the column order, ?1 to ?12. An empty author is passed as no value instead
    // of an empty text, and `now` fills both the created and the updated time.
    Result<int64_t> header = execute_on(
        db,
        "INSERT INTO suspended_carts (id, tenant_id, register_id, location_id, label, note, "
        "line_count, unit_count, estimated_total, created_at, created_by, updated_at) VALUES "
        "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
        {id, *tenant, *register_id, *location, label, note, std::to_string(lines.size()),
         display_number(unit_count), display_number(estimated_total), now,
         author->empty() ? std::nullopt : std::optional<std::string>(*author), now});
    if (!header.ok()) return std::move(header).error();
    for (size_t i = 0; i < lines.size(); ++i) {
      const Json& line = lines[i];
      const LineNumbers& n = numbers[i];
      // The line's own `id` is never read. `cart_id` takes the header's new id, which is what the
      // loading, recalling and deleting statements search by.
      Result<int64_t> row = execute_on(
          db,
          "INSERT INTO suspended_cart_items (id, tenant_id, cart_id, product_id, variant_id, name, "
          "sku, quantity, unit_price, tax_rate, discount_amount, line_total, note, created_at) "
          "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
          {new_clock_uuid_text(), *tenant, id, json_field_string(line, "productId"),
           json_field_string(line, "variantId"), json_field_string(line, "name"),
           json_field_string(line, "sku"), display_number(n.quantity.value_or(1.0)),
           display_number(n.unit_price.value_or(0.0)), display_number(n.tax_rate.value_or(0.0)),
           display_number(n.discount_amount.value_or(0.0)),
           display_number(n.line_total.value_or(0.0)), json_field_string(line, "note"), now});
      // Returning the error from inside the transaction keeps a half-stored cart from remaining:
      // header and earlier lines go with it.
      if (!row.ok()) return std::move(row).error();
    }
    return {};
  });
  if (!stored.ok()) {
    return error_response(store_write_refusal(stored.error(), "suspended_cart_insert_failed"));
  }

  // Built from the values just written, without reading the rows back. `payload` is the one the
  // page sent, so its items keep their original ids and any members that have no column.
  Json answer = Json::object();
  answer["createdAt"] = now;
  // A sum of large numbers can overflow to infinity, which JSON has no number for.
  answer["estimatedTotal"] = finite_or_null(estimated_total);
  answer["id"] = id;
  answer["label"] = label ? Json(*label) : Json(nullptr);
  answer["lineCount"] = lines.size();
  answer["locationId"] = *location;
  answer["note"] = note ? Json(*note) : Json(nullptr);
  answer["payload"] = payload;
  answer["registerId"] = *register_id;
  answer["tenantId"] = *tenant;
  answer["unitCount"] = finite_or_null(unit_count);
  return json_response(201, answer);
}

ApiResponse list_suspended_carts(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs&) {
  std::optional<std::string> register_id = query_param(request, "registerId");
  if (!register_id) return error_response(400, "register_id_required", "registerId is required");
  // The carts and then each cart's lines are separate reads: a cart recalled in between lists
  // without lines, and is gone on the next look.
  Result<std::vector<Json>> carts = query_rows_json(
      state.data_dir, "SELECT * FROM suspended_carts WHERE register_id = ?1 ORDER BY rowid DESC",
      {*register_id});
  Json views = Json::array();
  // A failed read leaves the list empty and is still answered 200.
  if (carts.ok()) {
    for (Json& cart : *carts) {
      views.push_back(build_suspended_cart_view(state.data_dir, std::move(cart)));
    }
  }
  return json_list_response(200, views);
}

// The transaction has three outcomes: an error, no value when the cart is not there, or the view
// of the cart it removed. Only the last two commit to an answer of 404 or 200.
ApiResponse recall_suspended_cart(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  const std::string& id = args.param("id");
  // The read, the view and the removal hold the store together: of two recalls of one cart, the
  // second finds it gone, so a parked cart is never rung up twice.
  Result<std::optional<Json>> recalled =
      in_store_transaction(state.data_dir, [&](sqlite3* db) -> Result<std::optional<Json>> {
        Result<std::vector<Json>> header =
            query_rows_on(db, "SELECT * FROM suspended_carts WHERE id = ?1", {id});
        if (!header.ok()) return store_write_refusal(header.error(), "suspended_cart_read_failed");
        if (header->empty()) return std::optional<Json>();
        // The view must be built before the deletes; afterwards the line query on this connection
        // would find nothing and the cart would come back empty.
        Json view = build_suspended_cart_view(db, std::move(header->back()));
        for (const char* sql : {"DELETE FROM suspended_cart_items WHERE cart_id = ?1",
                                "DELETE FROM suspended_carts WHERE id = ?1"}) {
          Result<int64_t> removed = execute_on(db, sql, {id});
          // A failed delete is returned as an error, so the view is not handed out for a cart that
          // could still be parked.
          if (!removed.ok()) return store_write_refusal(removed.error(), "suspended_cart_recall_failed");
        }
        return std::optional<Json>(std::move(view));
      });
  if (!recalled.ok()) return error_response(recalled.error());
  if (!*recalled) return empty_response(404);
  return json_response(200, **recalled);
}

ApiResponse delete_suspended_cart(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  const std::string& id = args.param("id");
  // Discarding is answered 204 whatever was there; the two deletes go together so a cart never
  // loses its header and keeps its lines.
  Status removed = with_transaction(
      state.data_dir, {{"DELETE FROM suspended_cart_items WHERE cart_id = ?1", {id}},
                       {"DELETE FROM suspended_carts WHERE id = ?1", {id}}});
  (void)removed;
  return empty_response(204);
}

}  // namespace pos
