/*
 * Creates a recall through the shared collection writer, then stores each element of the body's
 * `items` under the new recall's id and answers with the row read back from the table. The recall
 * goes first because its items need its id. Items are written one by one, and one that cannot be
 * built, stamped or stored does not stop the rest.
 */
#include "core/api_runtime/industry/recalls.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/industry/record_upsert.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

ApiResponse create_recall(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  ApiResponse created = create_collection_record(state, "recalls", request);
  if (created.status != 201) return created;
  Json recall = Json::parse(created.body, nullptr, false);
  // With no string id in the created body there is nothing to tie items to, so the create's own
  // 201 goes back.
  std::optional<std::string_view> id = json_field_str(recall, "id");
  if (!id) return created;
  const std::string recall_id(*id);

  // The create above has parsed the same body.
  Result<Json> body = parse_json_body(request);
  // Stands in for a body that did not parse: it is null, not an object, so the item loop is
  // skipped.
  const Json none;
  const Json& parsed = body.ok() ? *body : none;
  auto items = parsed.is_object() ? parsed.find("items") : parsed.end();
  if (parsed.is_object() && items != parsed.end() && items->is_array()) {
    for (const Json& element : *items) {
      Result<Json> item = build_row_metadata(element, state);
      if (!item.ok()) continue;
      if (Status stamped = stamp_request_author(state, *item); !stamped.ok()) {
        continue;
      }
      (*item)["recallId"] = recall_id;
      // An item the store refuses is skipped; the recall and the other items stay.
      (void)upsert_industry_record(state, "recallItems", *item);
    }
  }
  Result<std::vector<Json>> row = query_rows_json(
      state.data_dir, "SELECT * FROM recall_records WHERE id = ?1 LIMIT 1", {recall_id});
  if (!row.ok() || row->empty()) return empty_response(404);
  return json_response(200, row->front());
}

}  // namespace pos
