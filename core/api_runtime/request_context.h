#pragma once
// Who and where a request is: tenant, acting user, industry, register and default location, read
// anew from the store's documents on every call (the document cache keeps that cheap), so a change
// made by onboarding, login or settings is seen by the very next request. The tenant, which writes
// stamp on their rows, fails towards its caller; the rest end a failure in a default or an absent
// result.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

inline constexpr const char* kDefaultTenantId = "local-tenant";
inline constexpr const char* kSystemActorId = "system";
inline constexpr const char* kDefaultLocationId = "local-store-main";

// The onboarding document's own tenant id (not the draft's), else "local-tenant"; untrimmed. A
// document that cannot be read is the failure, never "local-tenant": rows stamped with a guessed
// tenant would belong to nobody once the document reads again.
Result<std::string> current_tenant_id(const ApiState& state);
// The draft's industry when it has one, else the state's industry code; not range-checked.
int64_t current_industry_code(const ApiState& state);
// The draft's terminal id; absent when there is none.
std::optional<std::string> current_register_id(const ApiState& state);
// The body's `registerId` (trimmed, not blank), else the till's own register; 400
// "register_id_required" when neither is there (a till that is not onboarded).
Result<std::string> body_or_till_register_id(const ApiState& state, const Json& body);

// The stored text of one setting of the current tenant; absent on failure, no row or a non-text.
std::optional<std::string> read_tenant_setting(const ApiState& state, const std::string& key);

// The record (an empty object when it is not an object) with `id` (the given one, else a new
// clock id), `tenantId`, `createdAt` and `updatedAt` set; fails when the tenant cannot be read.
Result<Json> build_row_metadata(Json record, const ApiState& state,
                        const std::optional<std::string>& id = std::nullopt);

// One record of a named collection with its child rows; absent for an unknown collection, a failed
// query or no row.
std::optional<Json> find_record_by_id(const ApiState& state, const std::string& collection_key,
                                      const std::string& id);
// 200 with the record, or 404 with an empty body.
ApiResponse record_or_404_response(const ApiState& state, const std::string& collection_key,
                                   const std::string& id);

// The named query parameter trimmed of white space; absent when missing or blank.
std::optional<std::string> query_param(const ApiRequest& request, const std::string& name);

}  // namespace pos
