// The vendors the purchasing screen raises orders against. The list holds every vendor of the
// store, inactive ones too; no route changes a vendor once made.
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/catalog/purchasing.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"

namespace pos {

ApiResponse list_vendors(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  Result<std::vector<Json>> rows =
      query_rows_json(state.data_dir, "SELECT * FROM vendors ORDER BY name", {});
  if (!rows.ok()) return json_list_response(200, Json::array());
  return json_list_response(200, Json(std::move(*rows)));
}

ApiResponse create_vendor(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());

  std::string id = new_clock_uuid_text();
  std::string now = now_iso8601();
  std::optional<std::string> phone = json_field_string(body, "phone");
  if (!phone) phone = json_field_string(body, "phoneNumber");
  // Only a JSON boolean turns a vendor inactive; the text "false" does not.
  std::string active = json_field_flag_text(body, "isActive", true);
  Result<int64_t> stored = execute_sql(
      state.data_dir,
      "INSERT INTO vendors (id, tenant_id, name, email, phone, is_active, created_at, updated_at) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
      {id, *tenant, json_field_string(body, "name").value_or("Vendor"),
       json_field_string(body, "email"), phone, active, now, now});
  if (!stored.ok()) {
    return error_response(store_write_refusal(stored.error(), "vendor_create_failed"));
  }

  // The answer echoes the body as sent: the stored name default and trimming are not shown.
  Json answer = body.is_object() ? body : Json::object();
  answer["id"] = id;
  answer["tenantId"] = *tenant;
  answer["isActive"] = active == "1";
  return json_response(200, answer);
}

}  // namespace pos
