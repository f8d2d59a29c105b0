#pragma once
// The cloud sync key of the current tenant, put in place after a login opens or renews a session.
#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// Makes sure the current tenant's cloud sync key is stored; blocking. The error text is only
// logged by callers.
Status activate_cloud_sync_key(const ApiState& state);

}  // namespace pos
