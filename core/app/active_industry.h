#pragma once
// The till's current industry code, process-wide: -1 unset, 0 onboarding, 1..7 the industries.
// Start-up sets it from active-industry.txt; onboarding changes it; every request reads it.
#include <cstdint>

namespace pos {

inline constexpr int64_t kIndustryUnset = -1;

int64_t active_industry_code();
void set_active_industry_code(int64_t code);

}  // namespace pos
