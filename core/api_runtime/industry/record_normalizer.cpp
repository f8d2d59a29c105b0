/*
 * Fills the gaps in a record in place, by the rules of its collection, before its status is worked
 * on. normalize_collection_record is the way in: it leaves anything but a JSON object alone, runs
 * normalize_defaults and then hands the filled record to apply_status_code. The helpers test for a
 * gap in three ways, which differ on null and on values of the wrong type, so the choice of helper
 * decides what a sender's odd value turns into.
 */
#include "core/api_runtime/industry/record_normalizer.h"

#include <cmath>
#include <optional>

#include "core/api_runtime/industry/record_status.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/collection_registry.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

// A number or null is not a text, so callers that test with this overwrite such a value.
bool is_text(const Json& record, const std::string& member) {
  auto found = record.find(member);
  return found != record.end() && found->is_string();
}

// Null counts as missing here but not in is_absent: a null expiryDate gets the far future date,
// while a null quantity stays null.
bool is_unset(const Json& record, const std::string& member) {
  auto found = record.find(member);
  return found == record.end() || found->is_null();
}

bool is_absent(const Json& record, const std::string& member) { return !record.contains(member); }

void default_if_absent(Json& record, const std::string& member, Json value) {
  if (is_absent(record, member)) json_insert(record, member, std::move(value));
}

void location_field(const ApiState& state, Json& record) {
  // A till whose documents cannot be read keeps the record as it is; the write then falls back on
  // the same default location or fails with the store's own words.
  (void)default_location_field(state, record);
}

// "<prefix>" and the first eight characters of the record's id, upper-cased.
void record_number(Json& record, const std::string& member, std::string_view prefix) {
  // Only a text counts as a number already given; an invoiceNumber of 17 sent as a JSON number is
  // replaced.
  if (is_text(record, member)) return;
  std::string number(prefix);
  auto id = record.find("id");
  if (id != record.end() && id->is_string()) {
    // With the prefix "INV-", the id "a1b2c3d4e5" gives "INV-A1B2C3D4". Without a text id the
    // number is the prefix alone.
    number += upper_first_chars(id->get_ref<const std::string&>(), 8);
  }
  json_insert(record, member, number);
}

// `target` from the number under `source` (a JSON number or a decimal text), as a floating JSON
// number; a value that is not finite gives 0.
void copy_number_if_absent(Json& record, const std::string& target, std::string_view source) {
  if (!is_absent(record, target)) return;
  std::optional<double> value = json_field_f64(record, source);
  if (!value) return;
  // JSON has no way to write NaN or infinity, so 0.0 keeps the member a number.
  json_insert(record, target, std::isfinite(*value) ? *value : 0.0);
}

// The keys are compared exactly, and one without a branch gets no defaults here, with no error.
void normalize_defaults(const ApiState& state, std::string_view key, Json& record) {
  if (key == "batches") {
    location_field(state, record);
    if (is_unset(record, "expiryDate")) json_insert(record, "expiryDate", far_future_date());
    default_if_absent(record, "quantity", 0);
    default_if_absent(record, "status", 1);
  } else if (key == "invoices") {
    record_number(record, "invoiceNumber", "INV-");
    json_object_helper(record, "issueDate");
    json_object_helper(record, "dueDate");
    copy_number_if_absent(record, "totalAmount", "total");
  } else if (key == "hotelRooms") {
    // A number that is not text is replaced only if roomNumber can be read; otherwise it stays as
    // sent.
    if (!is_text(record, "number")) {
      if (std::optional<std::string> number = json_field_string(record, "roomNumber")) {
        json_insert(record, "number", *number);
      }
    }
    location_field(state, record);
    json_ensure_string_field(record, "roomTypeId");
  } else if (key == "hotelFolios") {
    location_field(state, record);
    json_object_helper(record, "openedAt");
  } else if (key == "appointments") {
    location_field(state, record);
    if (!is_text(record, "serviceName")) json_insert(record, "serviceName", "Service");
    json_object_helper(record, "scheduledAt");
    default_if_absent(record, "status", 1);
  } else if (key == "prescriptions") {
    // A text createdAt is preferred to the clock, so a prescription entered earlier and sent late
    // keeps its date.
    if (is_unset(record, "issuedAt")) {
      auto created = record.find("createdAt");
      json_insert(record, "issuedAt",
                  created != record.end() && created->is_string() ? *created : Json(now_iso8601()));
    }
    default_if_absent(record, "status", 1);
  } else if (key == "salonPackages") {
    // A record with "sessions" 10 gets sessionsTotal 10.0 and keeps "sessions" as well.
    copy_number_if_absent(record, "sessionsTotal", "sessions");
    default_if_absent(record, "price", 0);
  } else if (key == "hotelReservations") {
    location_field(state, record);
    json_ensure_string_field(record, "roomTypeId");
    record_number(record, "reservationNumber", "RES-");
    json_object_helper(record, "checkIn");
    json_object_helper(record, "checkOut");
  } else if (key == "hotelHousekeeping") {
    location_field(state, record);
  } else if (key == "recurringInvoices") {
    if (!is_text(record, "name")) json_insert(record, "name", "Recurring invoice");
    json_object_helper(record, "nextRunAt");
  } else if (key == "salonStaffSchedules") {
    json_ensure_string_field(record, "staffId");
    default_if_absent(record, "dayOfWeek", 0);
    if (!is_text(record, "startTime")) json_insert(record, "startTime", "00:00");
    if (!is_text(record, "endTime")) json_insert(record, "endTime", "00:00");
  } else if (key == "salonStaffTimeOff") {
    json_ensure_string_field(record, "staffId");
    json_object_helper(record, "startsAt");
    json_object_helper(record, "endsAt");
  }
}

}  // namespace

// A value of another type is replaced, not converted: a staffId of 7 becomes the empty text, not
// "7".
void json_ensure_string_field(Json& record, const std::string& member) {
  if (record.is_object() && !is_text(record, member)) json_insert(record, member, "");
}

// Despite its name this fills in the current time. Any value but null is kept, even an empty text
// or a number.
void json_object_helper(Json& record, const std::string& member) {
  if (record.is_object() && is_unset(record, member)) json_insert(record, member, now_iso8601());
}

void normalize_collection_record(const ApiState& state, std::string_view key, Json& record) {
  if (!record.is_object()) return;
  // Defaults come first so that apply_status_code sees a status filled in here, such as the 1
  // given to a batch without one.
  normalize_defaults(state, key, record);
  apply_status_code(key, record);
}

}  // namespace pos
