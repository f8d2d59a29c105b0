#include "core/api_runtime/catalog/catalog_answers.h"

#include <cmath>

#include "core/api_runtime/api_response.h"
#include "core/local_db/store_refusal.h"

namespace pos {

ApiResponse empty_response(uint16_t status) {
  ApiResponse response;
  response.status = status;
  return response;
}

ApiResponse store_refusal(const Error& error, const std::string& code) {
  return error_response(store_refusal_status(error), error.code.empty() ? code : error.code,
                        error.message);
}

Json finite_or_null(double number) {
  return std::isfinite(number) ? Json(number) : Json(nullptr);
}

}  // namespace pos
