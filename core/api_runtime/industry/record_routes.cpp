/*
 * Serves the stored records of a collection by its key: lists, creates, merging edits, deletes and
 * status writes. A create or an edit parses the body, stamps the author, normalises and then
 * upserts, in that order, and answers with the record built in memory. A status write rereads the
 * stored record and changes its status and time, without the author stamp or the defaults. Table
 * and column names come from the registry, while the ids and filter values of a request are bound
 * as parameters. The adapters at the end unpack route arguments and call the functions above; no
 * state is kept between calls.
 */
#include "core/api_runtime/industry/record_routes.h"

#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/industry/record_normalizer.h"
#include "core/api_runtime/industry/record_status.h"
#include "core/api_runtime/industry/record_upsert.h"
#include "core/api_runtime/industry/record_values.h"
#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/collection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"

namespace pos {
namespace {

// Caps the lists the routes answer; a direct caller of list_collection_records passes its own
// limit, or none for the whole table.
constexpr uint64_t kListLimit = 500;

// A refused write: an error that already names its answer (a number the request got wrong) keeps
// it; the store's refusal answers 400/409 with the route's code, the till's own failure 500.
ApiResponse write_refusal(const Error& error, const char* code) {
  if (!error.code.empty()) return error_response(error);
  return error_response(store_write_refusal(error, code));
}

// Takes the rows by value and moves each one through attach_child_rows, whose result replaces it
// in the same place, so the query's order and count are kept. It is one call per row, so the cost
// of a list grows with its length.
std::vector<Json> with_child_rows(const ApiState& state, std::string_view key,
                                  std::vector<Json> rows) {
  const std::string collection(key);
  for (Json& row : rows) row = attach_child_rows(state.data_dir, collection, std::move(row));
  return rows;
}

// The vector becomes one JSON array, so a list without rows is handed on as an empty array under
// 200, not as null or a 404.
ApiResponse list_response(std::vector<Json> rows) {
  return json_list_response(200, Json(std::move(rows)));
}

// The status text a status body names: a non-blank string trimmed, any other `status` as its
// compact JSON, else "Updated".
std::string status_text_of(const Json& body) {
  if (!body.is_object()) return "Updated";
  auto status = body.find("status");
  if (status == body.end()) return "Updated";
  if (status->is_string()) {
    std::string_view trimmed = trim_unicode(status->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  // A number 3 becomes the text "3", which collection_status_code later reads back as code 3. A
  // blank string also ends here and keeps its JSON quotes, and null becomes the text "null".
  return compact_json_text(*status);
}

// A new record from the request body, under `id` when one is given: 201 with it as normalised.
ApiResponse create_record(const ApiState& state, std::string_view key, const ApiRequest& request,
                          const std::optional<std::string>& id) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  Result<Json> record = build_row_metadata(std::move(*body), state, id);
  if (!record.ok()) return error_response(record.error());
  // The stamp comes before the write, so a refused author ends the request with no record stored.
  if (Status stamped = stamp_request_author(state, *record); !stamped.ok()) {
    return error_response(stamped.error());
  }
  // Last step before the write, so defaults go only to what the body and the stamp left missing.
  // The upsert takes the record as const: a column fallback it applies does not show in the 201
  // answer.
  normalize_collection_record(state, key, *record);
  Status written = upsert_industry_record(state, key, *record);
  if (!written.ok()) return write_refusal(written.error(), "industry_record_write_failed");
  return json_response(201, *record);
}

}  // namespace

std::vector<Json> list_collection_records(const ApiState& state, std::string_view key,
                                          std::optional<uint64_t> limit) {
  std::optional<std::string> table = collection_table_name(key);
  if (!table) return {};
  // The table comes from the fixed registry and the limit is a number: nothing of the request
  // reaches the text.
  std::string sql = "SELECT * FROM " + *table;
  // Only this list hides inactive modifier groups; list_records_by_field applies no such
  // condition.
  if (key == "modifierGroups") sql += " WHERE is_active = 1";
  // Sorting on SQLite's rowid needs no date from the record, so one query text serves the
  // different tables.
  sql += " ORDER BY rowid DESC";
  if (limit) sql += " LIMIT " + std::to_string(*limit);
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, sql, {});
  if (!rows.ok()) return {};
  return with_child_rows(state, key, std::move(*rows));
}

ApiResponse list_collection_route(const ApiState& state, std::string_view key) {
  return list_response(list_collection_records(state, key, kListLimit));
}

ApiResponse list_records_by_field(const ApiState& state, std::string_view key,
                                  std::string_view field, const std::string& value) {
  std::optional<std::string> table = collection_table_name(key);
  std::optional<std::string> column = collection_column_name(key, field);
  // Both names end up in the SQL text, so both must be known to the registry first. An unknown key
  // or field stops here, before the store is read; the value itself is bound as ?1.
  if (!table || !column) return list_response({});
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT * FROM " + *table + " WHERE " + *column + " = ?1 ORDER BY rowid DESC LIMIT " +
          std::to_string(kListLimit),
      {value});
  if (!rows.ok()) return list_response({});
  return list_response(with_child_rows(state, key, std::move(*rows)));
}

ApiResponse create_collection_record(const ApiState& state, std::string_view key,
                                     const ApiRequest& request) {
  return create_record(state, key, request, std::nullopt);
}

ApiResponse save_collection_record(const ApiState& state, std::string_view key,
                                   const std::string& id, const ApiRequest& request) {
  // This lookup only chooses the path: update_collection_record reads the record again for its
  // merge, so a record that is gone by then answers 404 and is not created.
  if (find_record_by_id(state, std::string(key), id)) {
    return update_collection_record(state, key, id, request);
  }
  return create_record(state, key, request, id);
}

ApiResponse update_collection_record(const ApiState& state, std::string_view key,
                                     const std::string& id, const ApiRequest& request) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  std::optional<Json> record = find_record_by_id(state, std::string(key), id);
  if (!record) return empty_response(404);
  // Taken before the merge, which may replace `createdBy` with the body's value. The stamp below
  // gets the stored author to compare or restore from, or null when the record has none.
  const Json stored_author = record->value("createdBy", Json(nullptr));
  // Merged before the id and `updatedAt` are set, so the body can decide neither of them.
  json_merge_objects(*record, *body);
  if (Status stamped = stamp_request_author(state, *record, stored_author); !stamped.ok()) {
    return error_response(stamped.error());
  }
  // The record the path names is the one written: a body `id` would otherwise overwrite (or
  // create) another record while this one stays as it was.
  (*record)["id"] = id;
  (*record)["updatedAt"] = now_iso8601();
  // Normalised after the merge, so a status word from the body is converted too: "Paid" sent for
  // `invoices` is stored as 4. A code already in the stored record is a number and is not
  // converted again.
  normalize_collection_record(state, key, *record);
  Status written = upsert_industry_record(state, key, *record);
  if (!written.ok()) return write_refusal(written.error(), "industry_record_write_failed");
  return json_response(200, *record);
}

ApiResponse delete_collection_record(const ApiState& state, std::string_view key,
                                     const std::string& id) {
  std::optional<std::string> table = collection_table_name(key);
  if (!table) return empty_response(404);
  // Only a failing statement goes to write_refusal. The count of deleted rows is not looked at, so
  // repeating a delete answers 204 again.
  Result<int64_t> deleted = execute_sql(state.data_dir, "DELETE FROM " + *table + " WHERE id = ?1",
                                        {std::optional<std::string>(id)});
  if (!deleted.ok()) return write_refusal(deleted.error(), "industry_record_delete_failed");
  return empty_response(204);
}

ApiResponse set_collection_record_status(const ApiState& state, std::string_view key,
                                         const std::string& id, const ApiRequest& request) {
  Result<Json> body = parse_json_body(request);
  // Without a status to read, "Updated" goes on to collection_status_code. No vocabulary has that
  // name, so such a collection stores its fallback, 2 for `hotelReservations`, while other
  // collections store the word.
  return write_collection_status(state, key, id,
                                 status_text_of(body.ok() ? *body : Json::object()));
}

ApiResponse write_collection_status(const ApiState& state, std::string_view key,
                                    const std::string& id, const std::string& status) {
  // The whole record is read even though one member changes, because the upsert writes whole rows:
  // from a record holding only the status, the other columns would take their fallbacks.
  std::optional<Json> record = find_record_by_id(state, std::string(key), id);
  if (!record) return empty_response(404);
  (*record)["status"] = status;
  // Must follow the assignment above, since it converts the string found in the record. For
  // `invoices`, "Voided" becomes the number 6, and the answer carries 6 instead of the word.
  apply_status_code(key, *record);
  (*record)["updatedAt"] = now_iso8601();
  Status written = upsert_industry_record(state, key, *record);
  if (!written.ok()) return write_refusal(written.error(), "industry_status_write_failed");
  return json_response(200, *record);
}

ApiResponse list_collection_adapter(const ApiState& state, const ApiRequest&,
                                    const RouteArgs& args) {
  return list_collection_route(state, args.arg);
}

ApiResponse list_by_field_adapter(const ApiState& state, const ApiRequest&,
                                  const RouteArgs& args) {
  // `arg2` is used twice, as the field to filter by and as the name of the path parameter, so a
  // route's parameter has to be spelled like the field.
  return list_records_by_field(state, args.arg, args.arg2, args.param(args.arg2));
}

ApiResponse create_record_adapter(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args) {
  return create_collection_record(state, args.arg, request);
}

ApiResponse save_record_adapter(const ApiState& state, const ApiRequest& request,
                                const RouteArgs& args) {
  return save_collection_record(state, args.arg, args.param("id"), request);
}

ApiResponse update_record_adapter(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args) {
  return update_collection_record(state, args.arg, args.param("id"), request);
}

ApiResponse delete_record_adapter(const ApiState& state, const ApiRequest&,
                                  const RouteArgs& args) {
  return delete_collection_record(state, args.arg, args.param("id"));
}

ApiResponse set_status_adapter(const ApiState& state, const ApiRequest& request,
                               const RouteArgs& args) {
  return set_collection_record_status(state, args.arg, args.param("id"), request);
}

ApiResponse fixed_status_adapter(const ApiState& state, const ApiRequest&,
                                 const RouteArgs& args) {
  // The status word is fixed by the route and the request body is not read; the word still passes
  // through the vocabulary like one sent by a client.
  return write_collection_status(state, args.arg, args.param("id"), args.arg2);
}

}  // namespace pos
