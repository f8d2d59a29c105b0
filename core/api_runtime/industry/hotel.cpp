/*
 * Serves the front desk's folio, posting and room requests. Folios and reservations are read and
 * written through the generic record functions under their collection keys, while charges,
 * payments and room assignments are inserted with the statements below. Opening a folio looks for
 * the stay's existing one before it creates. Posting an entry runs in a fixed order: body, folio,
 * metadata and author, amounts, normalising, insert, and a refusal at one step ends the request
 * before the row is written.
 */
#include "core/api_runtime/industry/hotel.h"

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/industry/folio_entry.h"
#include "core/api_runtime/industry/invoice_lines.h"
#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/industry/record_values.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"

namespace pos {
namespace {

constexpr const char* kFolios = "hotelFolios";
constexpr const char* kReservations = "hotelReservations";

// The placeholders are bound by position, so the columns here and the values `entry_row` lists for
// a charge must change together.
constexpr const char* kInsertCharge =
    "INSERT INTO folio_charges (id, tenant_id, folio_id, posted_at, type, description, amount, "
    "tax_amount, total_amount, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)";
constexpr const char* kInsertPayment =
    "INSERT INTO folio_payments (id, tenant_id, folio_id, paid_at, amount, method, "
    "reference_number, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)";
// Filled by `record_room_assignment`, whose eleven values follow this column order.
constexpr const char* kInsertAssignment =
    "INSERT INTO hotel_room_assignments (id, tenant_id, room_id, order_id, reservation_id, "
    "guest_name, check_in_at, check_out_at, status, created_at, updated_at) VALUES "
    "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";

// The first folio opened for the reservation, as stored; none when the stay has no folio yet.
Result<std::optional<Json>> folio_of_stay(const ApiState& state, const std::string& reservation) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::move(tenant).error();
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT id FROM folios WHERE tenant_id = ?1 AND reservation_id = ?2 ORDER BY rowid LIMIT 1",
      {*tenant, reservation});
  if (!rows.ok()) return std::move(rows).error();
  if (rows->empty() || !rows->front()["id"].is_string()) return std::optional<Json>();
  // The query yields only the id; the folio is then read through the generic lookup, so the caller
  // gets it in the shape the record routes use.
  return find_record_by_id(state, kFolios, rows->front()["id"].get<std::string>());
}

// One money member of an entry and the sign it must have; each kind of entry has its own table of
// these.
struct EntryAmount {
  const char* key;
  AmountSign sign;
};
constexpr EntryAmount kPaymentAmounts[] = {{"amount", AmountSign::above_zero}};
// Tax alone may be 0, so an untaxed charge of 50 with `taxAmount` 0 and `totalAmount` 50 passes.
constexpr EntryAmount kChargeAmounts[] = {{"amount", AmountSign::above_zero},
                                          {"taxAmount", AmountSign::zero_or_above},
                                          {"totalAmount", AmountSign::above_zero}};

// The money members of an entry of the kind, each refused when present and not a sane number of
// its sign. An entry moves the guest's balance by its amount, so it must have one: a negative
// charge or payment would move it the other way.
Status check_entry_amounts(const Json& entry, bool payment) {
  std::span<const EntryAmount> members = payment ? std::span<const EntryAmount>(kPaymentAmounts)
                                                 : std::span<const EntryAmount>(kChargeAmounts);
  for (const EntryAmount& member : members) {
    Result<std::optional<double>> read = read_request_amount(entry, member.key, member.sign);
    if (!read.ok()) return std::move(read).error();
  }
  // The loop lets an absent member through, so `amount` is read once more to catch an entry
  // without one: {"method": 1} passes the loop and is refused here. A present but bad `amount` has
  // already returned above.
  Result<std::optional<double>> amount = read_request_amount(entry, "amount");
  if (amount.ok() && !*amount) return invalid_amount("amount", "must be above 0");
  return {};
}

// The statement's values of a normalised entry, in the kind's column order.
WriteParams entry_row(const Json& entry, const std::string& folio_id, bool payment) {
  // One reading of the clock fills each missing time, so an entry that names neither its posting
  // time nor `createdAt` gets the same value in both.
  const std::string now = now_iso8601();
  const std::string tenant = entry.value("tenantId", std::string());
  const std::string id = entry.value("id", std::string());
  if (payment) {
    // Eight values in the order of `kInsertPayment`.
    return {id,
            tenant,
            folio_id,
            json_field_text(entry, "paidAt").value_or(now),
            record_number_text(entry, "amount", "0"),
            record_number_text(entry, "method", "1"),
            json_field_string(entry, "referenceNumber"),
            json_field_text(entry, "createdAt").value_or(now)};
  }
  // Ten values in the order of `kInsertCharge`; a charge without a description is stored as
  // "Charge".
  return {id,
          tenant,
          folio_id,
          json_field_text(entry, "postedAt").value_or(now),
          record_number_text(entry, "type", "8"),
          json_field_string(entry, "description").value_or("Charge"),
          record_number_text(entry, "amount", "0"),
          record_number_text(entry, "taxAmount", "0"),
          record_number_text(entry, "totalAmount", "0"),
          json_field_text(entry, "createdAt").value_or(now)};
}

// The first of the members that holds a time, as text.
std::optional<std::string> time_text(const Json& fields, const char* key, const char* other) {
  // The first key wins: with both `checkInAt` and `checkIn` present, `checkIn` is not looked at.
  if (std::optional<std::string> text = json_field_text(fields, key)) return text;
  return json_field_text(fields, other);
}

// The assignment's own row. No store keeps the table yet, and the room on the reservation is what
// the front desk reads, so the row's outcome decides nothing.
void record_room_assignment(const ApiState& state, const std::string& reservation_id,
                            const std::string& room, const Json& fields,
                            const std::string& created_at) {
  // Without a tenant the row is skipped silently, and the caller still goes on to update the
  // reservation.
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return;
  // Turns empty text into an absent value, so a cleared room is not bound as "".
  auto not_blank = [](const std::string& text) -> std::optional<std::string> {
    if (text.empty()) return std::nullopt;
    return text;
  };
  (void)execute_sql(state.data_dir, kInsertAssignment,
                    {new_clock_uuid_text(), *tenant, not_blank(room), std::nullopt,
                     not_blank(std::string(trim_unicode(reservation_id))),
                     json_field_string(fields, "guestName"),
                     time_text(fields, "checkInAt", "checkIn"),
                     time_text(fields, "checkOutAt", "checkOut"), "1", created_at,
                     now_iso8601()});
}

}  // namespace

ApiResponse open_hotel_folio(const ApiState& state, const ApiRequest& request) {
  // A body that is not JSON is left to the create, which refuses it.
  Result<Json> body = parse_json_body(request);
  if (body.ok()) {
    // A body without a `reservationId` text skips the lookup and goes straight to the create.
    if (std::optional<std::string> reservation = json_field_string(*body, "reservationId")) {
      Result<std::optional<Json>> opened = folio_of_stay(state, *reservation);
      if (!opened.ok()) {
        return error_response(store_write_refusal(opened.error(), "industry_record_write_failed"));
      }
      // `*opened` is the optional inside the result and `**opened` the folio it holds.
      if (*opened) return json_response(200, **opened);
    }
  }
  ApiResponse created = create_collection_record(state, kFolios, request);
  if (created.status != 201) return created;
  Json folio = Json::parse(created.body, nullptr, false);
  // With exceptions turned off, unreadable text parses to a discarded value, which is not an
  // object; the create's own 201 answer is then returned untouched.
  if (!folio.is_object()) return created;
  // These three members are set on the answer's copy alone; nothing here writes them to the store.
  folio["status"] = "Open";
  folio["charges"] = Json::array();
  folio["payments"] = Json::array();
  return json_response(200, folio);
}

ApiResponse add_folio_entry(const ApiState& state, const std::string& folio_id,
                            std::string_view kind, const ApiRequest& request) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  // The body has been parsed by now, so invalid JSON answers 400 even when the folio is unknown
  // too.
  if (!find_record_by_id(state, kFolios, folio_id)) return empty_response(404);
  Result<Json> entry = build_row_metadata(std::move(*body), state);
  if (!entry.ok()) return error_response(entry.error());
  if (Status stamped = stamp_request_author(state, *entry); !stamped.ok()) {
    return error_response(stamped.error());
  }
  (*entry)["folioId"] = folio_id;
  const bool payment = kind == "payments";
  // The normaliser would quietly turn a word or "inf" into 0; a posted amount must be one.
  if (Status amounts = check_entry_amounts(*entry, payment); !amounts.ok()) {
    return error_response(amounts.error());
  }
  normalize_folio_entry(*entry, kind);
  // The same flag picks the statement and the row. Mixing them would bind ten charge values to a
  // statement with eight placeholders, or the reverse.
  Result<int64_t> written = execute_sql(state.data_dir, payment ? kInsertPayment : kInsertCharge,
                                        entry_row(*entry, folio_id, payment));
  if (!written.ok()) {
    return error_response(store_write_refusal(written.error(), "folio_entry_write_failed"));
  }
  // The answer is the entry in memory, not a fresh read of the inserted row.
  return json_response(200, *entry);
}

ApiResponse assign_reservation_room(const ApiState& state, const ApiRequest& request,
                                    const std::string& reservation_id) {
  // A garbled body is refused rather than read as {}, which would clear the guest's room.
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  const Json fields = body->is_object() ? std::move(*body) : Json::object();
  std::string room;
  // Only a text `roomId` is taken, so " 101 " becomes "101"; otherwise `room` stays empty.
  if (auto member = fields.find("roomId"); member != fields.end() && member->is_string()) {
    room = std::string(trim_unicode(member->get_ref<const std::string&>()));
  }
  record_room_assignment(state, reservation_id, room, fields, now_iso8601());
  // A new request carrying `roomId` alone keeps the guest name and times of the original body,
  // which belong to the assignment row, from being written to the reservation.
  ApiRequest update{"PUT", request.path, {}, Json{{"roomId", room}}.dump()};
  return update_collection_record(state, kReservations, reservation_id, update);
}

ApiResponse list_hotel_rooms(const ApiState& state) {
  return json_list_response(200, Json(list_collection_records(state, "hotelRooms", std::nullopt)));
}

}  // namespace pos
