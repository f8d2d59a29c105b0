#pragma once
// What the customer handlers share in reading a request and answering a refused write.
#include <cstdint>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// A count query parameter: absent or not an unsigned decimal gives `fallback`; beyond the store's
// signed range it is that range's top, which the store still takes as a LIMIT.
uint64_t count_query_param(const ApiRequest& request, const char* name, uint64_t fallback);

// A failed write as the route's answer: an error that already knows its answer keeps it, a store
// failure answers `code` with the status store_write_refusal gives it.
ApiResponse customer_write_refused(const Error& error, const std::string& code);

}  // namespace pos
