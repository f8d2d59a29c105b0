#pragma once
// The cloud POS API a bound till talks to when nothing configures another one.
#include <cstdint>
#include <string>

namespace pos {

// The https origin built into the executable.
std::string default_cloud_origin();

// The built-in cloud origin, "/api/" and the industry's folder: "_onboarding" for 0, the
// industry's folder for 1..7, "retail" for any other code (negative ones included).
std::string default_cloud_api_url(int64_t industry_code);

}  // namespace pos
