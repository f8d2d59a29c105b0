/*
 * Queues messages for customers as rows of the outboundNotifications collection, lists them and
 * records the status reported for them. Both ways in, the general enqueue and the appointment
 * reminder, take the same path: build a record, ask check_marketing_consent about the customer and
 * channel, then upsert the record and answer with it. The consent check comes before the write, so
 * a refused message leaves no row behind. The functions keep no state between calls; what they
 * share is the store under the state's data directory.
 */
#include "core/api_runtime/customers/outbound_notifications.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/customers/customer_requests.h"
#include "core/api_runtime/industry/record_upsert.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/local_db/collection_registry.h"
#include "core/local_db/customer_schema.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

constexpr const char* kCollection = "outboundNotifications";
constexpr const char* kEnqueueFailed = "notification_enqueue_failed";
constexpr const char* kInApp = "in-app";
constexpr uint64_t kDefaultLimit = 100;
// Only the appointment reminder holds a request to this list. The general enqueue stores whatever
// channel text it is sent and leaves the decision to the consent check.
constexpr std::array<std::string_view, 4> kReminderChannels = {"sms", "email", kInApp,
                                                               "whatsapp"};

// Both enqueue routes answer a missing consent through this function, so a client sees the same
// status and code whichever one refused. The message names the channel that was checked, which for
// a reminder may be the fallback and not the one asked for.
ApiResponse consent_missing(const std::string& channel) {
  return error_response(422, "notification_consent_missing",
                        channel + " consent is not opted in for this customer");
}

// The member when it is a string, else null.
Json string_or_null(const Json& record, std::string_view key) {
  // The reminder copies members of a stored appointment with this, so a missing or non-text member
  // becomes an explicit null in the new record.
  std::optional<std::string_view> text = json_field_str(record, key);
  return text ? Json(std::string(*text)) : Json();
}

}  // namespace

bool check_marketing_consent(const std::filesystem::path& scope_dir,
                             const std::string& customer_id, const std::string& channel) {
  // In-app messages are let through before the store is read, so they pass even when the consent
  // table cannot be queried.
  if (channel == kInApp) return true;
  Result<std::vector<Json>> rows = query_rows_json(
      scope_dir,
      "SELECT status FROM customer_consents WHERE customer_id = ?1 AND channel = ?2 AND "
      "purpose = 'marketing' LIMIT 1",
      {customer_id, channel});
  // A failed query and a customer without a consent row end the same way: not allowed.
  if (!rows.ok() || rows->empty()) return false;
  // Both sides are optionals, so a status that is null or not a text compares unequal and counts
  // as no consent.
  return json_field_str(rows->front(), "status") == std::optional<std::string_view>("opted-in");
}

ApiResponse enqueue_outbound_notification(const ApiState& state, const ApiRequest& request,
                                          const RouteArgs&) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  // The body is moved into the record and must not be read after this; the status, channel and
  // customer below are taken from the record.
  Result<Json> record = build_row_metadata(std::move(*body), state);
  if (!record.ok()) return customer_write_refused(record.error(), kEnqueueFailed);
  // A status of another type, such as a number, is replaced as well, because only a text counts as
  // present here.
  if (!json_field_str(*record, "status")) (*record)["status"] = "queued";

  // The channel is checked as sent; an absent one is stored as "in-app", which needs no consent.
  std::optional<std::string_view> channel = json_field_str(*record, "channel");
  std::string consent_channel = channel ? std::string(*channel) : kInApp;
  if (std::optional<std::string_view> customer = json_field_str(*record, "customerId")) {
    if (!check_marketing_consent(state.data_dir, std::string(*customer), consent_channel)) {
      return consent_missing(consent_channel);
    }
  }
  if (Status written = upsert_industry_record(state, kCollection, *record); !written.ok()) {
    return customer_write_refused(written.error(), kEnqueueFailed);
  }
  return json_response(201, *record);
}

ApiResponse list_outbound_notifications(const ApiState& state, const ApiRequest& request,
                                        const RouteArgs&) {
  // The schema is brought up to date before the select. A failure here answers 500, whereas a
  // failed select further down gives an empty list with 200.
  if (Status repaired = ensure_customer_schema(state.data_dir); !repaired.ok()) {
    return error_response(500, "customer_schema_update_failed", repaired.error().message);
  }
  // The limit is a number this function made, so it can sit in the statement text.
  std::string limit = std::to_string(count_query_param(request, "limit", kDefaultLimit));
  std::string sql = "SELECT * FROM outbound_notifications";
  std::vector<std::string> params;
  // At most one filter is applied, so both branches can bind their value as ?1. With customerId=c1
  // and status=failed, the rows of c1 are listed whatever their status.
  if (std::optional<std::string> customer = query_param(request, "customerId")) {
    sql += " WHERE customer_id = ?1";
    params.push_back(std::move(*customer));
  } else if (std::optional<std::string> status = query_param(request, "status")) {
    sql += " WHERE status = ?1";
    params.push_back(std::move(*status));
  }
  // The order follows the row number and not a time column, so later status changes, which are
  // plain updates, do not move a message in the list.
  sql += " ORDER BY rowid DESC LIMIT " + limit;
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, sql, params);
  Json list = Json::array();
  if (rows.ok()) {
    for (Json& row : *rows) {
      list.push_back(attach_child_rows(state.data_dir, kCollection, std::move(row)));
    }
  }
  return json_list_response(200, list);
}

ApiResponse update_notification_status(const ApiState& state, const ApiRequest& request,
                                       const RouteArgs& args) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  const std::string& id = args.param("id");
  std::string status = json_field_string(*body, "status").value_or("queued");
  // The time is read once and bound as ?2, so updated_at equals the send or failure time set by
  // the same call. The CASE arms keep the other stamp: "sent" followed by "failed" leaves sent_at
  // as it was and fills failed_at. A status outside these three changes neither stamp.
  Result<int64_t> updated = execute_sql(
      state.data_dir,
      "UPDATE outbound_notifications SET status=?1, "
      "sent_at=CASE WHEN ?1 = 'sent' THEN ?2 ELSE sent_at END, "
      "failed_at=CASE WHEN ?1 IN ('failed','dead-letter') THEN ?2 ELSE failed_at END, "
      "dead_letter_reason=?3, updated_at=?2 WHERE id=?4",
      {status, now_iso8601(), json_field_string(*body, "deadLetterReason"), id});
  if (!updated.ok()) {
    return customer_write_refused(updated.error(), "notification_status_update_failed");
  }
  // An update that matches no row is not an error, so this read is what tells a known id from an
  // unknown one.
  if (std::optional<Json> row = find_record_by_id(state, kCollection, id)) {
    return json_response(200, *row);
  }
  return json_response(200, Json{{"id", id}, {"status", status}});
}

ApiResponse enqueue_appointment_reminder(const ApiState& state, const ApiRequest& request,
                                         const RouteArgs& args) {
  const std::string& id = args.param("id");
  std::optional<Json> appointment = find_record_by_id(state, "appointments", id);
  if (!appointment) return json_response(404, Json{{"error", "Appointment not found"}});

  // The front end sends no body; one that is not JSON counts as none.
  Result<Json> parsed = parse_json_body(request);
  Json body = parsed.ok() ? std::move(*parsed) : Json::object();
  std::string channel = kInApp;
  // An unknown channel is not refused: "fax" matches nothing and the reminder stays "in-app",
  // while "sms" is taken over and then needs consent. The comparison is exact, so "SMS" falls back
  // too.
  if (std::optional<std::string> asked = json_field_string(body, "channel")) {
    for (std::string_view known : kReminderChannels) {
      if (*asked == known) channel = *asked;
    }
  }

  Json customer = string_or_null(*appointment, "customerId");
  if (customer.is_string() &&
      !check_marketing_consent(state.data_dir, customer.get<std::string>(), channel)) {
    return consent_missing(channel);
  }
  std::optional<std::string_view> service = json_field_str(*appointment, "serviceName");
  std::string name = service ? std::string(*service) : "your appointment";
  // The metadata goes into the record twice: as JSON text under metadataJson and, once the row
  // metadata is built, as an object under metadata. The text has to be made first, because the
  // object is moved away afterwards.
  Json metadata = {
      {"appointmentId", id},
      {"locationId", string_or_null(*appointment, "locationId")},
      {"source", "salon-appointment-reminder"},
      {"staffId", string_or_null(*appointment, "staffId")},
  };
  std::optional<std::string> destination = json_field_string(body, "destination");
  // The dump is told to replace invalid UTF-8; with the library's default handler, a badly encoded
  // id or location would throw here instead of queuing the reminder.
  Json fields = {
      {"customerId", customer},
      {"channel", channel},
      {"destination", destination ? Json(*destination) : Json()},
      {"subject", "Appointment reminder"},
      {"body", "Reminder: " + name + " is scheduled."},
      {"status", "queued"},
      {"priority", 3},
      {"metadataJson", metadata.dump(-1, ' ', false, Json::error_handler_t::replace)},
  };
  Result<Json> record = build_row_metadata(std::move(fields), state);
  if (!record.ok()) return customer_write_refused(record.error(), kEnqueueFailed);
  (*record)["metadata"] = std::move(metadata);
  if (Status written = upsert_industry_record(state, kCollection, *record); !written.ok()) {
    return customer_write_refused(written.error(), kEnqueueFailed);
  }
  return json_response(202, Json{{"notification", std::move(*record)}, {"status", "queued"}});
}

}  // namespace pos
