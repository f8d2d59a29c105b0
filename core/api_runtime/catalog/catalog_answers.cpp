#include "core/api_runtime/catalog/catalog_answers.h"

#include "core/api_runtime/api_response.h"
#include "core/local_db/store_refusal.h"

namespace pos {

ApiResponse store_refusal(const Error& error, const std::string& code) {
  return error_response(store_refusal_status(error), error.code.empty() ? code : error.code,
                        error.message);
}

}  // namespace pos
