#pragma once
// Which screens the tenant's tills offer: the stored feature flags, and the governance feature sync
// that takes the tenant's industry and modules from the cloud and stores their flags.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"
#include "core/sync/governance_sources.h"

namespace pos {

// The tenant's effective flags. With no stored rows: `defaults` with EnableSettings on, also stored
// when the store has a tenants table. With rows: the flags of the industry's default modules
// overlaid with the stored ones. `industry` is then the code and EnableSettings is always on.
// Fails only when the flags cannot be read or the defaults cannot be stored.
Result<Json> load_tenant_feature_flags(const ApiState& state, int64_t industry_code,
                                       const Json& defaults);

// What a governance feature sync stored.
struct AppliedModules {
  int64_t industry = 0;
  Json flags;
};
// Nothing to apply, the applied modules, or an error text.
using ModuleSyncResult = Result<std::optional<AppliedModules>>;

// Takes the tenant's industry and modules from the cloud (the device's "self" record, else the
// governance database with its direct credentials) and stores their flags. Nothing to apply while
// no cloud backend is configured, the tenant is "local-tenant" or the cloud has no row. Blocking;
// logs nothing.
ModuleSyncResult resolve_tenant_modules(const ApiState& state, const GovernanceSources& sources = {});

// One governance row ({"industry_code", "selected_modules"}) applied: nothing when it names
// another industry than the till's; else its modules (the industry's defaults when it lists none)
// stored as flags, with the register-session rule that follows from them.
ModuleSyncResult apply_governance_modules_row(const ApiState& state, const Json& row);

// The row's selected_modules (an array, or the JSON text of one): its texts trimmed and lowered,
// blanks dropped; nothing when that leaves none.
std::optional<std::vector<std::string>> selected_modules_from_row(const Json& row);

// A cloud tenant record's selectedModules: a JSON array of texts as it stands, else the
// comma-separated pieces trimmed, blanks dropped; nothing when absent or blank.
std::optional<std::vector<std::string>> selected_modules_member(const Json& record);

using ModuleSync = std::function<ModuleSyncResult(const ApiState&)>;

// Runs `sync`, logs its error (WARN, target "features") and clears the running mark.
void governance_feature_sync_thread(const ApiState& state, const ModuleSync& sync);

// Starts governance_feature_sync_thread on a background thread unless one is running; true when it
// started one. At most one runs at a time across the process.
bool start_governance_feature_sync(const ApiState& state, ModuleSync sync);

// True while a background governance feature sync runs.
bool governance_feature_sync_running();

}  // namespace pos
