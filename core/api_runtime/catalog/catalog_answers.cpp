#include "core/api_runtime/catalog/catalog_answers.h"

#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"

namespace pos {

ApiResponse store_refusal(const Error& error, const std::string& code) {
  return error_response(store_refusal_status(error), error.code.empty() ? code : error.code,
                        error.message);
}

std::optional<Json> first_row(const ApiState& state, const char* sql, const std::string& param) {
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, sql, {param});
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

}  // namespace pos
