#pragma once
// The fiscal POS fee: what the revenue authority charges per invoice of a register that reports
// its sales. It counts towards what a customer must pay but is never part of the order's stored
// total; the fiscal invoice adds it.
#include <string>

#include "core/api_runtime/api_types.h"

namespace pos {

// The register's fee when its fiscal configuration resolves, else 0. Never fails.
double pos_fee_for_register(const ApiState& state, const std::string& register_id);

}  // namespace pos
