/*
 * Saves and restores one JSON document per tenant, register and location in `order_pad_state`.
 * Both handlers require the register and location ids, refusing with 400 before the tenant is
 * looked up, and both answer with `state` and `updatedAt`. Saving inserts the row or overwrites
 * the one already there; reading a pad that was never saved gives the same two fields as null.
 */
#include "core/api_runtime/orders/order_pad_state.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"

namespace pos {
namespace {

// Written as both creator and updater of a pad row, whoever is signed in.
constexpr const char* kPadActor = "local";

}  // namespace

ApiResponse save_order_pad_state(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs&) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;
  std::optional<std::string> register_id = json_field_string(body, "registerId");
  if (!register_id) return error_response(400, "register_id_required", "registerId is required");
  std::optional<std::string> location_id = json_field_string(body, "locationId");
  if (!location_id) return error_response(400, "location_id_required", "locationId is required");
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());

  // A body without `state` is stored as the JSON text "null", so such a save empties the pad but
  // keeps its row.
  const Json pad = body.contains("state") ? body["state"] : Json(nullptr);
  const std::string now = now_iso8601();
  // On a conflict only the document and the update columns change: the first save's id,
  // `created_at` and `created_by` stay, and the new id is discarded. The conflict target needs a
  // unique index on exactly these three columns. Dumping with `replace` substitutes invalid UTF-8,
  // where the default would throw.
  Result<int64_t> saved = execute_sql(
      state.data_dir,
      "INSERT INTO order_pad_state (id, tenant_id, register_id, location_id, state_json, "
      "created_at, created_by, updated_at, updated_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
      "ON CONFLICT(tenant_id, register_id, location_id) DO UPDATE SET state_json = "
      "excluded.state_json, updated_at = excluded.updated_at, updated_by = excluded.updated_by",
      {new_clock_uuid_text(), *tenant, *register_id, *location_id,
       pad.dump(-1, ' ', false, Json::error_handler_t::replace), now, kPadActor, now, kPadActor});
  if (!saved.ok()) {
    return error_response(store_write_refusal(saved.error(), "order_pad_state_write_failed"));
  }
  // This is the same `now` that was bound to the row, so the page holds the time a later read
  // returns.
  return json_response(200, Json{{"state", pad}, {"updatedAt", now}});
}

ApiResponse get_order_pad_state(const ApiState& state, const ApiRequest& request,
                                const RouteArgs&) {
  std::optional<std::string> register_id = query_param(request, "registerId");
  if (!register_id) return error_response(400, "register_id_required", "registerId is required");
  std::optional<std::string> location_id = query_param(request, "locationId");
  if (!location_id) return error_response(400, "location_id_required", "locationId is required");
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());

  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT state_json, created_at, updated_at FROM order_pad_state WHERE tenant_id = ?1 AND "
      "register_id = ?2 AND location_id = ?3 LIMIT 1",
      {*tenant, *register_id, *location_id});
  // A failed read is an error here, so the page cannot mistake it for a pad that was never saved.
  if (!rows.ok()) return error_response(500, "order_pad_state_read_failed", rows.error().message);

  Json view = {{"state", nullptr}, {"updatedAt", nullptr}};
  if (rows->empty()) return json_response(200, view);
  const Json& row = rows->front();
  // The pad is the page's own document: a text that no longer parses restores an empty pad
  // rather than refusing the screen.
  if (std::optional<std::string_view> text = json_field_str(row, "stateJson")) {
    // With exceptions off, a bad text parses to a discarded value, which is turned into null
    // before the view is sent.
    view["state"] = Json::parse(*text, nullptr, false);
    if (view["state"].is_discarded()) view["state"] = nullptr;
  }
  // The first text found wins: `createdAt` is used only when `updatedAt` is not a text, and it is
  // still answered under `updatedAt`.
  for (const char* key : {"updatedAt", "createdAt"}) {
    if (std::optional<std::string_view> time = json_field_str(row, key)) {
      view["updatedAt"] = std::string(*time);
      break;
    }
  }
  return json_response(200, view);
}

}  // namespace pos
