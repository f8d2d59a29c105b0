#pragma once
// The pharmacist's patient safety: each customer's safety profile (medications, pregnancy flag)
// and recorded allergies, and the check of the products about to be dispensed against them, the
// drug schedules and the tenant's interaction rules. A check whose data cannot be read says so:
// "no warnings" before a dispense must mean that nothing was found.
#include <string>

#include "core/api_runtime/api_types.h"

namespace pos {

// GET /api/pharmacy/patient-safety/{customerId}: 200 {"allergies": every allergy of the customer,
// newest `recordedAt` first, "profile": the profile or null}. A read that fails answers
// "pharmacy_patient_profile_read_failed" (400 on a till without the pharmacy tables, else 500),
// never an empty profile whose save would wipe the real one.
ApiResponse get_patient_safety_profile(const ApiState& state, const std::string& customer_id);
// PUT …/{customerId}/profile: replaces every field of the customer's one profile (created on the
// first save) with the body's; 200 with the profile as read back.
ApiResponse save_patient_safety_profile(const ApiState& state, const std::string& customer_id,
                                        const ApiRequest& request);
// POST …/{customerId}/allergies: a new allergy of the customer; 201 with the record as built
// (without the defaults the store fills).
ApiResponse add_patient_allergy(const ApiState& state, const std::string& customer_id,
                                const ApiRequest& request);

// POST /api/pharmacy/safety-check: 200 {"customerId", "products" (the requested products found,
// in catalog order), "warnings" (in the order found)}. A body that is not a JSON object checks
// nothing. A read that fails answers "pharmacy_safety_check_failed" (400 on a till without the
// pharmacy tables, else 500).
ApiResponse pharmacy_safety_check(const ApiState& state, const ApiRequest& request);

}  // namespace pos
