/*
 * Serves the hospital records of a tenant: wards, beds, patients, encounters, admissions and
 * clinical orders. Lists go through list_for_tenant, which puts the tenant first among the
 * parameters. Simple creations check the body, take a NewRow and hand both to insert_then_reload,
 * which answers with the row as the store now holds it. Admission and discharge touch a bed as
 * well, so they write inside a store transaction and reload after it has ended. Each select text
 * serves both the list and the reload, which gives a record the same members in either answer.
 */
#include "core/api_runtime/industry/hospital.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/time_ids.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

// Each read is the list's text with " ORDER BY …" after it, or the reload's with
// " AND id = ?2 LIMIT 1".
const std::string kWardSelect =
    "SELECT id, tenant_id AS tenantId, location_id AS locationId, name, type, bed_capacity AS "
    "bedCapacity, is_active AS isActive FROM hospital_wards WHERE tenant_id = ?1";
const std::string kBedSelect =
    "SELECT id, tenant_id AS tenantId, ward_id AS wardId, bed_number AS bedNumber, status FROM "
    "hospital_beds WHERE tenant_id = ?1";
const std::string kPatientSelect =
    "SELECT id, tenant_id AS tenantId, medical_record_number AS medicalRecordNumber, full_name AS "
    "fullName, date_of_birth AS dateOfBirth, gender, phone_number AS phoneNumber, is_active AS "
    "isActive, created_at AS createdAt, updated_at AS updatedAt FROM patients WHERE tenant_id = ?1";
const std::string kEncounterSelect =
    "SELECT id, tenant_id AS tenantId, patient_id AS patientId, location_id AS locationId, "
    "encounter_type AS encounterType, encountered_at AS encounteredAt, attending_user_id AS "
    "attendingUserId, diagnosis_notes AS diagnosisNotes, status, created_at AS createdAt, "
    "updated_at AS updatedAt FROM patient_encounters WHERE tenant_id = ?1";
// discharge_admission reads `status` and `bedId` from this row by name. If either alias changed,
// it would no longer recognise a finished admission or find the bed to free.
const std::string kAdmissionSelect =
    "SELECT id, tenant_id AS tenantId, patient_id AS patientId, encounter_id AS encounterId, "
    "bed_id AS bedId, admitted_at AS admittedAt, discharged_at AS dischargedAt, status, created_at "
    "AS createdAt, updated_at AS updatedAt FROM patient_admissions WHERE tenant_id = ?1";
const std::string kOrderSelect =
    "SELECT id, tenant_id AS tenantId, encounter_id AS encounterId, order_type AS orderType, "
    "order_text AS orderText, status, ordered_by_user_id AS orderedByUserId, ordered_at AS "
    "orderedAt, completed_at AS completedAt, created_at AS createdAt, updated_at AS updatedAt FROM "
    "clinical_orders WHERE tenant_id = ?1";
// Fits behind any select above because each one ends in its tenant condition, bound as ?1. The
// tenant still applies, so an id that belongs to another tenant finds nothing.
const std::string kById = " AND id = ?2 LIMIT 1";

// A write the store refused, with the status its refusal earns: the request's own data 400, a
// clash with a stored row 409, the till's own failure 500.
ApiResponse refused_write_response(const Error& error) {
  return bare_error_response(store_refusal_status(error), error.message);
}

// `status` with the first row of `reload` for (tenant, id), or 500 with an empty body.
ApiResponse reload_response(const ApiState& state, const std::string& reload,
                            const std::string& tenant, const std::string& id, uint16_t status) {
  // The callers have already finished their write by now. A 500 from here therefore means the row
  // could not be shown, not that the change was undone.
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, reload, {tenant, id});
  if (!rows.ok() || rows->empty()) return empty_response(500);
  return json_response(status, rows->front());
}

// A time of the body in Unix milliseconds, else `now`.
std::string time_field(const Json& body, std::string_view key, int64_t now) {
  // The fallback applies only when the field is missing or does not read as a number. The result
  // is decimal text, as the write parameters are texts: 1700000000000.4 is passed on as
  // "1700000000000".
  return std::to_string(json_field_rounded_i64(body, key).value_or(now));
}

// A new row's id and creation time, and the tenant it belongs to.
struct NewRow {
  // The tenant has to stay the first member: new_row builds the struct from that value alone, and
  // the initialisers below then make the id and the creation time at that moment.
  std::string tenant;
  std::string id = new_clock_uuid_text();
  std::string created_at = std::to_string(now_unix_ms());
};

// The tenant of the request; a document that cannot be read answers a bare 500 with its text.
Result<NewRow> new_row(const ApiState& state) {
  // Called after the required fields are checked, so a request that is refused for its body never
  // needs the tenant.
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::move(tenant).error();
  return NewRow{*tenant};
}

ApiResponse tenant_failure(const Error& error) { return bare_error_response(500, error.message); }

// `query` with the tenant as ?1 and `more` after it.
ApiResponse list_for_tenant(const ApiState& state, const std::string& query,
                            std::vector<std::string> more = {}) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return tenant_failure(tenant.error());
  // Callers number their own placeholders from ?2, since the tenant is pushed in front: for the
  // beds of ward w1 the parameters become {tenant, w1}.
  more.insert(more.begin(), *tenant);
  return list_rows_or_empty(state, query, more);
}

// What the discharge found inside its transaction.
struct DischargeOutcome {
  // These are the endings that are not store errors; a refused write travels as the error of the
  // surrounding Result. Only `unknown` comes without an admission.
  enum class Kind { unknown, already_discharged, discharged } kind;
  Json admission;  // as loaded, before the discharge
};

}  // namespace

// Reads a member as a whole number, from a JSON number or from a text holding one. Nothing is
// returned for a body that is not an object, a missing member, another type or a text that does
// not parse, which lets callers choose their own default. Values beyond the range are held at its
// ends and do not wrap.
std::optional<int64_t> json_field_rounded_i64(const Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  auto member = body.find(std::string(key));
  if (member == body.end()) return std::nullopt;
  double number = 0;
  if (member->is_number()) {
    number = member->get<double>();
  } else if (member->is_string()) {
    std::optional<double> parsed = parse_decimal_number_text(member->get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    number = *parsed;
  } else {
    return std::nullopt;
  }
  // NaN has to be caught before the range checks: it compares false with everything, would slip
  // past both and reach the cast, where the result is undefined.
  if (std::isnan(number)) return 0;
  // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  const double rounded = std::round(number);
  // 2^63 is the first double past the range; -2^63 itself is in it.
  constexpr double kTwoToThe63 = 9223372036854775808.0;
  // The largest int64 has no exact double and would round up to 2^63, so the comparison is made
  // against 2^63 and includes it. Positive infinity ends here too.
  if (rounded >= kTwoToThe63) return std::numeric_limits<int64_t>::max();
  if (rounded < -kTwoToThe63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

// The body has the single member `error`, holding plain text, for clients of these routes that
// show it directly.
ApiResponse bare_error_response(uint16_t status, const std::string& text) {
  return json_response(status, Json::object({{"error", text}}));
}

// `reload` must take the tenant as ?1 and the id as ?2, and `id` must be the one bound in
// `params`; otherwise the insert succeeds and the reload finds no row. A refused insert returns
// before the reload.
ApiResponse insert_then_reload(const ApiState& state, const std::string& insert,
                               const WriteParams& params, const std::string& reload,
                               const std::string& tenant, const std::string& id) {
  Result<int64_t> inserted = execute_sql(state.data_dir, insert, params);
  if (!inserted.ok()) return refused_write_response(inserted.error());
  return reload_response(state, reload, tenant, id, 201);
}

// A failed read looks like an empty list to the client: the status is 200 in both cases and the
// error text is dropped.
ApiResponse list_rows_or_empty(const ApiState& state, const std::string& query,
                               const std::vector<std::string>& params) {
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, query, params);
  if (!rows.ok()) return json_list_response(200, Json::array());
  return json_list_response(200, Json(std::move(*rows)));
}

ApiResponse list_hospital_wards(const ApiState& state) {
  return list_for_tenant(state, kWardSelect + " ORDER BY name ASC");
}

ApiResponse create_hospital_ward(const ApiState& state, const ApiRequest& request) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  std::optional<std::string> location_id = json_field_owned_string(*body, "locationId");
  std::optional<std::string> name = json_field_owned_string(*body, "name");
  std::optional<std::string> type = json_field_owned_string(*body, "type");
  if (!location_id || !name || !type) {
    return bare_error_response(400, "locationId, name, and type are required");
  }
  // A capacity below zero is stored as 0, as is a missing or unreadable one: -3 gives 0, while
  // "12.6" gives 13.
  int64_t bed_capacity = std::max<int64_t>(json_field_rounded_i64(*body, "bedCapacity").value_or(0), 0);
  Result<NewRow> row = new_row(state);
  if (!row.ok()) return tenant_failure(row.error());
  // The parameters stand in the order of the placeholders, so a new column needs its number and
  // its value at the same position. A new ward starts active; the body has no say in that.
  return insert_then_reload(
      state,
      "INSERT INTO hospital_wards (id, tenant_id, location_id, name, type, bed_capacity, "
      "is_active, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7)",
      {row->id, row->tenant, location_id, name, type, std::to_string(bed_capacity),
       row->created_at},
      kWardSelect + kById, row->tenant, row->id);
}

// The ward itself is not looked up, so an unknown ward id gives an empty list and not a 404.
ApiResponse list_ward_beds(const ApiState& state, const std::string& ward_id) {
  return list_for_tenant(state, kBedSelect + " AND ward_id = ?2 ORDER BY bed_number ASC",
                         {ward_id});
}

// The ward id comes from the caller and not from the body; a wardId member in the body is ignored.
ApiResponse create_ward_bed(const ApiState& state, const ApiRequest& request,
                            const std::string& ward_id) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  std::optional<std::string> bed_number = json_field_owned_string(*body, "bedNumber");
  if (!bed_number) return bare_error_response(400, "bedNumber is required");
  // Any text is accepted as the status. Admission and discharge later overwrite it with "occupied"
  // and "available" without looking at what it was.
  std::string status = json_field_owned_string(*body, "status").value_or("available");
  Result<NewRow> row = new_row(state);
  if (!row.ok()) return tenant_failure(row.error());
  return insert_then_reload(
      state,
      "INSERT INTO hospital_beds (id, tenant_id, ward_id, bed_number, status, created_at) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6)",
      {row->id, row->tenant, ward_id, bed_number, status, row->created_at}, kBedSelect + kById,
      row->tenant, row->id);
}

ApiResponse list_hospital_patients(const ApiState& state) {
  return list_for_tenant(state, kPatientSelect + " ORDER BY full_name ASC");
}

ApiResponse get_hospital_patient(const ApiState& state, const std::string& patient_id) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return tenant_failure(tenant.error());
  Result<std::vector<Json>> rows =
      query_rows_json(state.data_dir, kPatientSelect + kById, {*tenant, patient_id});
  // A failed read is answered like an unknown patient, with 404 and no body.
  if (!rows.ok() || rows->empty()) return empty_response(404);
  return json_response(200, rows->front());
}

ApiResponse create_hospital_patient(const ApiState& state, const ApiRequest& request) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  std::optional<std::string> record_number = json_field_owned_string(*body, "medicalRecordNumber");
  std::optional<std::string> full_name = json_field_owned_string(*body, "fullName");
  if (!record_number || !full_name) {
    return bare_error_response(400, "medicalRecordNumber and fullName are required");
  }
  Result<NewRow> row = new_row(state);
  if (!row.ok()) return tenant_failure(row.error());
  // Birth date, gender and phone number are optional and go into the parameters as they were
  // found, present or not. Only the record number and the full name are required above.
  return insert_then_reload(
      state,
      "INSERT INTO patients (id, tenant_id, medical_record_number, full_name, date_of_birth, "
      "gender, phone_number, is_active, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8)",
      {row->id, row->tenant, record_number, full_name, json_field_owned_string(*body, "dateOfBirth"),
       json_field_owned_string(*body, "gender"), json_field_owned_string(*body, "phoneNumber"),
       row->created_at},
      kPatientSelect + kById, row->tenant, row->id);
}

ApiResponse list_hospital_encounters(const ApiState& state) {
  return list_for_tenant(state, kEncounterSelect + " ORDER BY encountered_at DESC");
}

ApiResponse create_encounter(const ApiState& state, const ApiRequest& request) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  std::optional<std::string> patient_id = json_field_owned_string(*body, "patientId");
  std::optional<std::string> location_id = json_field_owned_string(*body, "locationId");
  std::optional<std::string> encounter_type = json_field_owned_string(*body, "encounterType");
  if (!patient_id || !location_id || !encounter_type) {
    return bare_error_response(400, "patientId, locationId, and encounterType are required");
  }
  // The encounter may be dated by the body, for example when it is entered later; created_at comes
  // from the clock in new_row and records when the row was made.
  std::string encountered_at = time_field(*body, "encounteredAt", now_unix_ms());
  Result<NewRow> row = new_row(state);
  if (!row.ok()) return tenant_failure(row.error());
  // A new encounter is 'open' whatever status the body carries.
  return insert_then_reload(
      state,
      "INSERT INTO patient_encounters (id, tenant_id, patient_id, location_id, encounter_type, "
      "encountered_at, attending_user_id, diagnosis_notes, status, created_at) VALUES (?1, ?2, "
      "?3, ?4, ?5, ?6, ?7, ?8, 'open', ?9)",
      {row->id, row->tenant, patient_id, location_id, encounter_type, encountered_at,
       json_field_owned_string(*body, "attendingUserId"),
       json_field_owned_string(*body, "diagnosisNotes"), row->created_at},
      kEncounterSelect + kById, row->tenant, row->id);
}

ApiResponse list_hospital_admissions(const ApiState& state) {
  return list_for_tenant(state, kAdmissionSelect + " ORDER BY admitted_at DESC");
}

// Stores the admission and marks its bed in one transaction, then answers 201 with the reloaded
// row. The bed is optional: without a bedId only the admission is written. Patient and encounter
// ids are required but not looked up here.
ApiResponse admit_patient(const ApiState& state, const ApiRequest& request) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  std::optional<std::string> patient_id = json_field_owned_string(*body, "patientId");
  std::optional<std::string> encounter_id = json_field_owned_string(*body, "encounterId");
  if (!patient_id || !encounter_id) {
    return bare_error_response(400, "patientId and encounterId are required");
  }
  std::string admitted_at = time_field(*body, "admittedAt", now_unix_ms());
  Result<NewRow> row = new_row(state);
  if (!row.ok()) return tenant_failure(row.error());
  std::optional<std::string> bed_id = json_field_owned_string(*body, "bedId");
  // The admission and its bed change together: a retried admission after a refused bed would
  // otherwise be stored twice.
  Status admitted = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Status {
    // Both statements run on the handle given to this function. A write made through
    // state.data_dir instead would not be tied to this transaction.
    Result<int64_t> inserted = execute_on(
        db,
        "INSERT INTO patient_admissions (id, tenant_id, patient_id, encounter_id, bed_id, "
        "admitted_at, status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'admitted', ?7)",
        {row->id, row->tenant, patient_id, encounter_id, bed_id, admitted_at, row->created_at});
    if (!inserted.ok()) return std::move(inserted).error();
    if (bed_id) {
      // Whatever the bed held before, and however many admissions name it.
      Result<int64_t> occupied = execute_on(
          db, "UPDATE hospital_beds SET status = 'occupied' WHERE tenant_id = ?1 AND id = ?2",
          {row->tenant, bed_id});
      // Returning the error, and not just noting it, is what makes the transaction fail and takes
      // the admission inserted above with it.
      if (!occupied.ok()) return std::move(occupied).error();
    }
    return {};
  });
  if (!admitted.ok()) return refused_write_response(admitted.error());
  // The reload waits until the transaction has succeeded, so the answer shows stored data.
  return reload_response(state, kAdmissionSelect + kById, row->tenant, row->id, 201);
}

// Ends an admission once and frees its bed. The function inside the transaction only reports what
// it found or did; the response is chosen after it, from the outcome. Repeating the call is
// harmless to the record: it returns the admission with its first discharge time, and a new
// dischargedAt is ignored.
ApiResponse discharge_admission(const ApiState& state, const ApiRequest& request,
                                const std::string& admission_id) {
  Result<Json> parsed = parse_json_body(request);
  // The body is optional here. One that cannot be parsed counts as empty, and the discharge is
  // then dated now.
  const Json body = parsed.ok() ? std::move(*parsed) : Json::object();
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return tenant_failure(tenant.error());
  const std::string reload = kAdmissionSelect + kById;
  // The load and the check run in the writing transaction, so of two discharges at once the
  // second finds the first's and answers it unchanged.
  Result<DischargeOutcome> outcome =
      in_store_transaction(state.data_dir, [&](sqlite3* db) -> Result<DischargeOutcome> {
        using enum DischargeOutcome::Kind;
        Result<std::vector<Json>> loaded = query_rows_on(db, reload, {*tenant, admission_id});
        // A failed load and a missing admission both become `unknown` and are answered with 404.
        // Nothing has been written at this point.
        if (!loaded.ok() || loaded->empty()) return DischargeOutcome{unknown, Json()};
        Json admission = std::move(loaded->front());
        const Json& status = admission["status"];
        if (status.is_string() && status.get_ref<const std::string&>() == "discharged") {
          return DischargeOutcome{already_discharged, std::move(admission)};
        }
        // One clock reading serves the whole discharge: the default discharge time, the
        // admission's updated_at and the bed's updated_at are then equal.
        const int64_t now = now_unix_ms();
        const std::string now_text = std::to_string(now);
        Result<int64_t> updated = execute_on(
            db,
            "UPDATE patient_admissions SET status = 'discharged', discharged_at = ?1, updated_at "
            "= ?2 WHERE tenant_id = ?3 AND id = ?4",
            {time_field(body, "dischargedAt", now), now_text, *tenant, admission_id});
        if (!updated.ok()) return std::move(updated).error();
        // Freed even when another admission still names the bed.
        const Json& bed_id = admission["bedId"];
        // An admission stored without a bed has null here, and the bed update is skipped.
        if (bed_id.is_string()) {
          Result<int64_t> freed = execute_on(
              db,
              "UPDATE hospital_beds SET status = 'available', updated_at = ?1 WHERE tenant_id = "
              "?2 AND id = ?3",
              {now_text, *tenant, bed_id.get<std::string>()});
          // The admission is already updated inside the transaction; passing the error on keeps it
          // from being stored as discharged while its bed stays occupied.
          if (!freed.ok()) return std::move(freed).error();
        }
        return DischargeOutcome{discharged, std::move(admission)};
      });
  if (!outcome.ok()) return refused_write_response(outcome.error());
  switch (outcome->kind) {
    case DischargeOutcome::Kind::unknown:
      return empty_response(404);
    case DischargeOutcome::Kind::already_discharged:
      return json_response(200, outcome->admission);
    case DischargeOutcome::Kind::discharged:
      break;
  }
  // The admission in the outcome was loaded before the update and still shows the old status, so
  // the finished discharge is read again for the answer.
  return reload_response(state, reload, *tenant, admission_id, 200);
}

ApiResponse list_clinical_orders(const ApiState& state, const ApiRequest& request) {
  auto encounter_id = request.query.find("encounterId");
  // An empty encounterId counts as none given: "?encounterId=" lists the orders of all encounters
  // of the tenant, newest first.
  if (encounter_id != request.query.end() && !encounter_id->second.empty()) {
    return list_for_tenant(state, kOrderSelect + " AND encounter_id = ?2 ORDER BY ordered_at DESC",
                           {encounter_id->second});
  }
  return list_for_tenant(state, kOrderSelect + " ORDER BY ordered_at DESC");
}

// Stores an order for an encounter. It starts as 'active' whatever the body says, and who ordered
// it may be left out.
ApiResponse create_clinical_order(const ApiState& state, const ApiRequest& request) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  std::optional<std::string> encounter_id = json_field_owned_string(*body, "encounterId");
  std::optional<std::string> order_type = json_field_owned_string(*body, "orderType");
  std::optional<std::string> order_text = json_field_owned_string(*body, "orderText");
  if (!encounter_id || !order_type || !order_text) {
    return bare_error_response(400, "encounterId, orderType, and orderText are required");
  }
  // Uses the body's order time when it has one, so created_at may be later than ordered_at; the
  // list sorts by ordered_at.
  std::string ordered_at = time_field(*body, "orderedAt", now_unix_ms());
  Result<NewRow> row = new_row(state);
  if (!row.ok()) return tenant_failure(row.error());
  return insert_then_reload(
      state,
      "INSERT INTO clinical_orders (id, tenant_id, encounter_id, order_type, order_text, status, "
      "ordered_by_user_id, ordered_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 'active', ?6, ?7, "
      "?8)",
      {row->id, row->tenant, encounter_id, order_type, order_text,
       json_field_owned_string(*body, "orderedByUserId"), ordered_at, row->created_at},
      kOrderSelect + kById, row->tenant, row->id);
}

}  // namespace pos
