#pragma once
// The shapes the route results check refuses: an answer made below the route handlers.
#include <optional>
#include <variant>

namespace pos {

struct ApiResponse;
struct ApiState;
struct BoundDevice;

std::optional<ApiResponse> refuse_without_permission(const ApiState& state);
std::variant<BoundDevice, ApiResponse> bind_somewhere(const ApiState& state);

}  // namespace pos
