/*
 * Reads count parameters and turns failed writes into answers for the customer handlers.
 */
#include "core/api_runtime/customers/customer_requests.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/local_db/store_refusal.h"

namespace pos {

uint64_t count_query_param(const ApiRequest& request, const char* name, uint64_t fallback) {
  std::optional<std::string> text = query_param(request, name);
  std::optional<uint64_t> count = text ? parse_unsigned_number_text(*text) : std::nullopt;
  if (!count) return fallback;
  // The cap keeps the number usable as a signed 64-bit LIMIT: 9223372036854775808 becomes
  // 9223372036854775807.
  return std::min<uint64_t>(*count, std::numeric_limits<int64_t>::max());
}

ApiResponse customer_write_refused(const Error& error, const std::string& code) {
  // A non-empty code marks an error that already carries its answer, so `code` applies only to the
  // rest.
  if (!error.code.empty()) return error_response(error);
  return error_response(store_write_refusal(error, code));
}

}  // namespace pos
