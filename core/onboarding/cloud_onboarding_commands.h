#pragma once
// The bodies of the shell's cloud onboarding commands: registering a new cloud tenant, binding this
// till to an existing one by logging in, fetching the tenant's users and searching the cloud's
// tenant directory. Each sends one request on the direct client (its time limits), answers JSON or
// a failure text, and records what it must on the command side of the onboarding store.
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/onboarding/local_onboarding_commands.h"
#include "core/onboarding/tenant_listing.h"

namespace pos {

// GET <apiUrl>/api/onboarding/tenants, with "?search=" and the text percent-encoded
// (percent_encode, text_helpers.h) when it is not empty;
// the body read as a tenant list whatever the status. Writes its "onboarding" log line.
Result<std::vector<PublicTenant>> fetch_cloud_tenant_list(const std::string& api_url,
                                                          const std::optional<std::string>& search);

// `apiUrlParam`, `businessName`, `industry`, `adminEmail`, `adminPassword`, `adminDisplayName`
// (may be absent): POST <apiUrl>/api/onboarding/register; answers the stored binding.
Result<OrderedJson> onboarding_publish_command(const CommandDataDir& app_data_dir, const Json& args);
// `apiUrlParam`, `email`, `password`: POST <apiUrl>/api/auth/login; answers the stored binding.
Result<OrderedJson> onboarding_bind_existing_command(const CommandDataDir& app_data_dir, const Json& args);
// GET <stored apiUrl>/api/users under the stored access token; answers the cloud's JSON.
Result<OrderedJson> onboarding_sync_governance_staff_command(const CommandDataDir& app_data_dir,
                                                             const Json& args);
// `apiUrlParam`, `query`: the tenant list for that search text.
Result<OrderedJson> onboarding_discover_command(const CommandDataDir& app_data_dir, const Json& args);
// `apiUrlParam`, `search`: the tenant list, unfiltered for an empty text.
Result<OrderedJson> onboarding_list_tenants_command(const CommandDataDir& app_data_dir, const Json& args);

}  // namespace pos
