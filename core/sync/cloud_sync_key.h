#pragma once
// The cloud credential of the current tenant, put in place whenever a user is signed in: a till
// with a device credential is left alone, one with only the onboarding key is moved to a device
// credential, and otherwise the key is fetched with the login session.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// Blocking; starts the key alignment at most once per process. The error text is only logged by
// callers.
Status activate_cloud_sync_key(const ApiState& state);

// Fetches the tenant's key again with the session and stores it in place of the stored one; logs
// how that went. Runs on a thread of its own.
void key_alignment_thread(const std::string& api_base, const std::string& access_token, const ApiState& state,
                          const std::string& tenant_id);

}  // namespace pos
