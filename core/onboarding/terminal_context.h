#pragma once
// Which store and register the till works for, as the onboarding document describes them.
#include "core/api_runtime/api_types.h"

namespace pos {

// GET /api/terminals/context: 200 with {locations: [one location], registers: [one register]};
// every member has a default, so it never fails.
ApiResponse build_terminal_context(const ApiState& state);

}  // namespace pos
