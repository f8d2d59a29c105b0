#pragma once
// Whether the till belongs to a tenant. One persistent fact decides it: the onboarding document's
// state is "Bound". It decides both who may use the onboarding routes and whether publishing or
// registering is refused as a second tenant, so it never depends on today's users or roles.
#include <filesystem>
#include <mutex>

#include "core/base/result.h"

namespace pos {

// True when the scope's onboarding document says Bound. A stored document that does not read as
// an onboarding document counts as bound too; a store that cannot be read is the failure. Callers
// must treat a failure as bound: a till whose state is unknown keeps its doors closed.
Result<bool> till_is_bound(const std::filesystem::path& scope_dir);

// Held by every onboarding change from its "already bound" check to the end of its writes, so two
// changes (a double-clicked publish) cannot both see an unbound till.
std::unique_lock<std::mutex> lock_onboarding_changes();

}  // namespace pos
