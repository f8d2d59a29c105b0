#pragma once
// The audit log as the back office reads it: events newest first, each with its changed fields.
// Rows reach the store through sync; nothing here writes.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

inline constexpr int64_t kDefaultAuditLimit = 250;

// The `limit` parameter: an optional "+" then digits. Absent, empty, signed "-", not a number or
// beyond 64 unsigned bits: 250. A value beyond the signed range is clamped to its largest value.
int64_t audit_limit(std::optional<std::string_view> text);

// GET /api/audit?limit=N: 200 with an array of `audit_logs` rows, each with `fields`.
ApiResponse list_audit_logs(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

}  // namespace pos
