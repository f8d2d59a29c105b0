#pragma once
// The pharmacy's small operations: a product's substitutes from the formulary, the link from a
// prescription to the order it was dispensed against, and the operations desk's counters.
#include <string>

#include "core/api_runtime/api_types.h"

namespace pos {

// GET /api/pharmacy/substitutions?productId=P: 200 with the active formulary entries of P's
// substitution group, less the entries of P itself, in the store's order; [] when P has no
// group or a read fails.
ApiResponse list_drug_substitutions(const ApiState& state, const ApiRequest& request);

// POST /api/prescriptions/{id}/attach-order: the prescription's `orderId` set to the body's
// (trimmed; anything but a text clears the link), answered as the generic record update answers.
// A body that is present but not JSON answers 400 "invalid_json" and changes nothing.
ApiResponse attach_prescription_order(const ApiState& state, const std::string& prescription_id,
                                      const ApiRequest& request);

// GET /api/pharmacy/dashboard: 200 with the nine counters over all the tenant's pharmacy records;
// a read that fails counts as no rows.
ApiResponse pharmacy_dashboard(const ApiState& state);

}  // namespace pos
