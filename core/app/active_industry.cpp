/*
 * Keeps one process-wide industry code in an atomic, so threads read and replace it without a
 * lock.
 */
#include "core/app/active_industry.h"

#include <atomic>

namespace pos {
namespace {

std::atomic<int64_t> current_code{kIndustryUnset};

}  // namespace

int64_t active_industry_code() { return current_code.load(); }

void set_active_industry_code(int64_t code) { current_code.store(code); }

}  // namespace pos
