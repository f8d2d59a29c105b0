#include "core/api_runtime/customers/customer_relations.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/access_guards.h"
#include "core/api_runtime/customers/customer_records.h"
#include "core/api_runtime/customers/customer_requests.h"
#include "core/api_runtime/industry/record_upsert.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/csv_text.h"
#include "core/base/text_helpers.h"
#include "core/local_db/customer_schema.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

constexpr const char* kNoteFailed = "customer_note_write_failed";
constexpr const char* kTagFailed = "customer_tag_write_failed";
constexpr const char* kConsentFailed = "customer_consent_write_failed";
constexpr const char* kSchemaFailed = "customer_schema_update_failed";

// The record a write route stores and answers: the body's keys, a new id, the tenant and the
// times, and the path's customer.
Result<Json> customer_side_record(const ApiState& state, Json body,
                                  const std::string& customer_id) {
  Result<Json> record = build_row_metadata(std::move(body), state);
  if (!record.ok()) return record;
  (*record)["customerId"] = customer_id;
  return record;
}

// The body's `tags` strings as sent, else its lone `tag` trimmed, else none.
std::vector<std::string> listed_tags(const Json& body) {
  std::vector<std::string> tags;
  if (body.is_object()) {
    if (auto list = body.find("tags"); list != body.end() && list->is_array()) {
      for (const Json& tag : *list) {
        if (tag.is_string()) tags.push_back(tag.get<std::string>());
      }
      return tags;
    }
  }
  if (auto tag = json_field_string(body, "tag")) tags.push_back(*tag);
  return tags;
}

// Each profile list, keyed as the answer names it; the table comes from this list alone.
struct ProfileList {
  const char* key;
  const char* table;
};
constexpr ProfileList kProfileLists[] = {
    {"consents", "customer_consents"},
    {"tags", "customer_tags"},
    {"notes", "customer_notes"},
    {"history", "customer_history_events"},
    {"storeCreditLedger", "store_credit_ledger"},
    {"notifications", "outbound_notifications"},
};

Json rows_or_empty(Result<std::vector<Json>> rows) {
  return rows.ok() ? Json(std::move(*rows)) : Json::array();
}

// The CRM document's columns, in order, named as the statement below names them.
const std::vector<std::string> kCrmColumns = {
    "id",
    "first_name",
    "last_name",
    "phone_number",
    "email",
    "loyalty_points",
    "store_credit_cents",
    "is_active",
    "created_at",
    "updated_at",
};

}  // namespace

ApiResponse add_customer_note(const ApiState& state, const ApiRequest& request,
                              const RouteArgs& args) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  Result<Json> record = customer_side_record(state, std::move(*body), args.param("id"));
  if (!record.ok()) return customer_write_refused(record.error(), kNoteFailed);
  // Only a JSON true pins a note (the engine would also take the number 1); the answer still
  // shows what the body sent.
  Json stored = *record;
  const Json& pinned = record->contains("isPinned") ? (*record)["isPinned"] : Json();
  stored["isPinned"] = pinned.is_boolean() && pinned.get<bool>();
  if (Status written = upsert_industry_record(state, "customerNotes", stored); !written.ok()) {
    return customer_write_refused(written.error(), kNoteFailed);
  }
  return json_response(201, *record);
}

ApiResponse update_customer_tags(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  const std::string& customer_id = args.param("id");
  if (Status repaired = ensure_customer_schema(state.data_dir); !repaired.ok()) {
    return error_response(500, kSchemaFailed, repaired.error().message);
  }
  Result<IndustryWriteContext> context = industry_write_context(state, "customerTags");
  if (!context.ok()) return customer_write_refused(context.error(), kTagFailed);

  Json records = Json::array();
  for (const std::string& tag : listed_tags(*body)) {
    if (trim_unicode(tag).empty()) continue;
    Result<Json> record = customer_side_record(state, Json{{"tag", tag}}, customer_id);
    if (!record.ok()) return customer_write_refused(record.error(), kTagFailed);
    records.push_back(std::move(*record));
  }

  // The old set goes and the new one comes in one transaction, so a failed tag leaves the tags
  // as they were. A tag listed twice is stored once: each write first clears its own key.
  Status stored = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Status {
    Result<int64_t> cleared =
        execute_on(db, "DELETE FROM customer_tags WHERE customer_id = ?1", {customer_id});
    if (!cleared.ok()) return std::move(cleared).error();
    for (const Json& record : records) {
      Result<int64_t> same = execute_on(
          db, "DELETE FROM customer_tags WHERE tenant_id = ?1 AND customer_id = ?2 AND tag = ?3",
          {context->tenant_id, customer_id, json_field_string(record, "tag")});
      if (!same.ok()) return std::move(same).error();
      if (Status written = write_industry_record(db, *context, "customerTags", record);
          !written.ok()) {
        return written;
      }
    }
    return {};
  });
  if (!stored.ok()) return customer_write_refused(stored.error(), kTagFailed);
  return json_response(200, Json{{"customerId", customer_id}, {"tags", std::move(records)}});
}

ApiResponse save_customer_consents(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  const std::string& customer_id = args.param("id");
  Result<Json> record = customer_side_record(state, std::move(*body), customer_id);
  if (!record.ok()) return customer_write_refused(record.error(), kConsentFailed);
  // A store that cannot be repaired is the till's own failure, whatever its text says.
  if (Status repaired = ensure_customer_schema(state.data_dir); !repaired.ok()) {
    return error_response(500, kConsentFailed, repaired.error().message);
  }
  Result<IndustryWriteContext> context = industry_write_context(state, "customerConsents");
  if (!context.ok()) return customer_write_refused(context.error(), kConsentFailed);

  // One consent per tenant, customer, channel and purpose: the latest, under its new id, whatever
  // the engine would do with the clash.
  std::string channel = json_field_string(*record, "channel").value_or("in-app");
  std::string purpose = json_field_string(*record, "purpose").value_or("marketing");
  Status stored = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Status {
    Result<int64_t> replaced = execute_on(
        db,
        "DELETE FROM customer_consents WHERE tenant_id = ?1 AND customer_id = ?2 AND "
        "channel = ?3 AND purpose = ?4",
        {context->tenant_id, customer_id, channel, purpose});
    if (!replaced.ok()) return std::move(replaced).error();
    return write_industry_record(db, *context, "customerConsents", *record);
  });
  if (!stored.ok()) return customer_write_refused(stored.error(), kConsentFailed);
  return json_response(200, *record);
}

ApiResponse get_customer_profile(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  if (Status repaired = ensure_customer_schema(state.data_dir); !repaired.ok()) {
    return error_response(500, kSchemaFailed, repaired.error().message);
  }
  const std::string& id = args.param("id");
  std::optional<Json> customer = load_customer_row(state, id);
  if (!customer) return empty_response(404);

  Json profile = {
      {"customer", customer_to_json(*customer)},
      {"orders", rows_or_empty(query_rows_json(
                     state.data_dir,
                     "SELECT * FROM orders WHERE customer_id = ?1 ORDER BY rowid DESC LIMIT 10",
                     {id}))},
  };
  for (const ProfileList& list : kProfileLists) {
    profile[list.key] = rows_or_empty(query_rows_json(
        state.data_dir,
        "SELECT * FROM " + std::string(list.table) + " WHERE customer_id = ?1 ORDER BY rowid DESC",
        {id}));
  }
  return json_response(200, profile);
}

ApiResponse export_customers_crm_csv(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  // The route's guard has let a manager through; handing out the whole customer list is also
  // an export, which the user's own permissions must allow.
  if (Status allowed = require_permission(state, "data.export"); !allowed.ok()) {
    return error_response(allowed.error());
  }
  Result<std::vector<Json>> read = query_rows_json(
      state.data_dir,
      "SELECT id, first_name, last_name, phone_number, email, loyalty_points, store_credit_cents, "
      "is_active, created_at, updated_at FROM customers ORDER BY updated_at DESC LIMIT 5000",
      {});
  // The store hands the columns back in camelCase; the document names them as the SQL does.
  std::vector<Json> rows;
  if (read.ok()) {
    rows.reserve(read->size());
    for (const Json& row : *read) {
      Json cells = Json::object();
      for (const std::string& column : kCrmColumns) {
        auto value = row.find(snake_to_camel(column));
        cells[column] = value != row.end() ? *value : Json();
      }
      rows.push_back(std::move(cells));
    }
  }
  ApiResponse response;
  response.status = 200;
  response.body = write_csv_row(kCrmColumns, rows);
  response.content_type = kCsvContentType;
  return response;
}

}  // namespace pos
