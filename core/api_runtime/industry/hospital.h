#pragma once
// The hospital's own records: wards and their beds, the patient register, encounters with their
// clinical orders, and admissions to a bed with their discharge. These handlers run their own
// statements, keep times as integer Unix milliseconds and answer a missing field or a refused
// write with a bare {"error": text} body rather than the error envelope.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

// A JSON number, or a string that reads whole (untrimmed) as a decimal number, rounded to the
// nearest integer with halves away from zero and saturated to the signed 64-bit range; NaN gives
// 0. Absent for a missing key, unreadable text and any other kind of value.
std::optional<int64_t> json_field_rounded_i64(const Json& body, std::string_view key);

// {"error": text} with `status`; not the error envelope.
ApiResponse bare_error_response(uint16_t status, const std::string& text);

// Runs `insert`; a refused write answers its bare error with the status its refusal earns (400,
// 409 or 500). Then 201 with the first row of `reload` for (tenant, id), or 500 with an empty
// body when the reload finds nothing.
ApiResponse insert_then_reload(const ApiState& state, const std::string& insert,
                               const WriteParams& params, const std::string& reload,
                               const std::string& tenant, const std::string& id);

// 200 with the query's rows as an array; 200 [] when the query fails.
ApiResponse list_rows_or_empty(const ApiState& state, const std::string& query,
                               const std::vector<std::string>& params);

// GET /api/hospital/wards: the tenant's wards, inactive ones too, by name.
ApiResponse list_hospital_wards(const ApiState& state);
// POST /api/hospital/wards: 201 with the new ward; `bedCapacity` is informational, never below 0.
ApiResponse create_hospital_ward(const ApiState& state, const ApiRequest& request);
// GET /api/hospital/wards/{id}/beds: the ward's beds by bed number (as text); [] for an unknown
// ward.
ApiResponse list_ward_beds(const ApiState& state, const std::string& ward_id);
// POST /api/hospital/wards/{id}/beds: 201 with the new bed, "available" unless the body names a
// status.
ApiResponse create_ward_bed(const ApiState& state, const ApiRequest& request,
                            const std::string& ward_id);

// GET /api/hospital/patients: the tenant's patients by full name.
ApiResponse list_hospital_patients(const ApiState& state);
// GET /api/hospital/patients/{id}: 200 with the patient, or 404 with an empty body.
ApiResponse get_hospital_patient(const ApiState& state, const std::string& patient_id);
// POST /api/hospital/patients: 201 with the new patient; a medical record number already used by
// the tenant answers 409.
ApiResponse create_hospital_patient(const ApiState& state, const ApiRequest& request);

// GET /api/hospital/encounters: the tenant's encounters, latest first.
ApiResponse list_hospital_encounters(const ApiState& state);
// POST /api/hospital/encounters: 201 with the new "open" encounter.
ApiResponse create_encounter(const ApiState& state, const ApiRequest& request);
// GET /api/hospital/admissions: the tenant's admissions, discharged ones too, latest first.
ApiResponse list_hospital_admissions(const ApiState& state);
// POST /api/hospital/admissions: the "admitted" admission and, when it names a bed, that bed made
// "occupied", together or not at all; 201 with the admission.
ApiResponse admit_patient(const ApiState& state, const ApiRequest& request);
// POST /api/hospital/admissions/{id}/discharge (managers only, checked by the route): the
// admission "discharged" and its bed "available", together or not at all; 200 with the
// admission, unchanged when it was discharged already; 404 with an empty body for an unknown id.
// A body that is not JSON counts as {}.
ApiResponse discharge_admission(const ApiState& state, const ApiRequest& request,
                                const std::string& admission_id);

// GET /api/hospital/clinical-orders[?encounterId=]: the tenant's orders, or one encounter's when
// the parameter is not empty (taken as sent, untrimmed), latest `orderedAt` first.
ApiResponse list_clinical_orders(const ApiState& state, const ApiRequest& request);
// POST /api/hospital/clinical-orders: 201 with the new "active" order.
ApiResponse create_clinical_order(const ApiState& state, const ApiRequest& request);

}  // namespace pos
