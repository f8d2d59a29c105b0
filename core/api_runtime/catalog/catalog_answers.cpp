/*
 * Turns store results into answers: a refused write becomes an error envelope, a read its first
 * row or a bare 404. Reads fetch the rows as ready JSON text, so a single row is answered without
 * building a Json value; only several rows cost a second query.
 */
#include "core/api_runtime/catalog/catalog_answers.h"

#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/local_db/rows_json_text.h"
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

ApiResponse first_row_answer(const ApiState& state, const char* sql, const std::string& param) {
  return first_row_answer(state, sql, std::vector<std::string>{param});
}

ApiResponse first_row_answer(const ApiState& state, const char* sql,
                             const std::vector<std::string>& params) {
  Result<RowsJsonText> rows = query_rows_json_text(state.data_dir, sql, params);
  if (!rows.ok() || rows->rows == 0) return empty_response(404);
  if (rows->rows == 1) {
    // The one object is the whole array text but its brackets.
    ApiResponse response;
    response.status = 200;
    // Starts at 1 and takes two characters fewer: `[{"id":1}]` has 10, so the 8 of `{"id":1}` are
    // copied. The row count of 1 guarantees both brackets.
    response.body.assign(rows->text, 1, rows->text.size() - 2);
    return response;
  }
  // A statement without LIMIT 1 that found several rows: only the first is answered.
  Result<std::vector<Json>> all = query_rows_json(state.data_dir, sql, params);
  // This is a separate read, so it can fail or come back empty although the first found rows.
  if (!all.ok() || all->empty()) return empty_response(404);
  return json_response(200, all->front());
}

}  // namespace pos
