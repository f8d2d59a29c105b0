#pragma once
// Moving a till that holds only its tenant's onboarding key to a device credential of its own.
#include "core/api_runtime/api_types.h"

namespace pos {

// True exactly when this call obtained and stored a device credential. Tries the cloud at most
// once every ten minutes per process (the first call may always try), and only for a published
// tenant with an onboarding key, a store and a register; never fails outward, it logs instead.
bool migrate_to_device_credential(const ApiState& state);

}  // namespace pos
