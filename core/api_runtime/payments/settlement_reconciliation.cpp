/*
 * Records a provider's settlement line by line and marks the batch as reconciled. The request's
 * lines are read first; then one store transaction checks the batch's status, inserts a row per
 * line while adding up the amounts, and writes the sums to the batch. An error at any line undoes
 * the lines before it. The body parsing, the status look-up and the batch answer come from the
 * settlement batch helpers.
 */
#include "core/api_runtime/payments/settlement_reconciliation.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/payments/settlement_batches.h"
#include "core/base/amounts.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

constexpr const char* kFailedCode = "settlement_reconcile_failed";
// Used for a line that names no status; one that is sent is stored without a check against its
// amounts.
constexpr const char* kDefaultLineStatus = "matched";

// Serves both for one line and for the running sums over the request's lines.
struct LineAmounts {
  double expected = 0.0;
  double settled = 0.0;
};

// A line that is not an object, or an amount that is absent or not a number, counts as 0.
Result<LineAmounts> line_amounts(const Json& line) {
  Result<std::optional<double>> expected =
      read_amount(line, "expectedAmount", "expected amount of a reconciliation line",
                  AmountSign::zero_or_above);
  if (!expected.ok()) return std::move(expected).error();
  Result<std::optional<double>> settled = read_amount(
      line, "settledAmount", "settled amount of a reconciliation line", AmountSign::zero_or_above);
  if (!settled.ok()) return std::move(settled).error();
  return LineAmounts{expected->value_or(0.0), settled->value_or(0.0)};
}

}  // namespace

ApiResponse reconcile_settlement_batch(const ApiState& state, const ApiRequest& request,
                                       const RouteArgs& args) {
  Result<SettlementWrite> write = begin_settlement_write(state, request);
  if (!write.ok()) return error_response(write.error());
  const Json& body = write->body;
  const std::string& tenant = write->tenant_id;
  const std::string& actor = write->actor;
  const std::string& batch_id = args.param("id");
  const std::string now = std::to_string(now_unix_ms());
  // Absent or non-array lines leave this empty. The batch is then still reconciled, with all three
  // amounts at 0.00.
  Json lines = Json::array();
  if (body.is_object()) {
    auto found = body.find("lines");
    if (found != body.end() && found->is_array()) lines = *found;
  }

  Result<Json> batch = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Result<Json> {
    std::optional<std::string> status = find_settlement_status(db, tenant, batch_id);
    if (!status) return settlement_not_found();
    // Only an open batch is turned away, so one already reconciled passes and can take further
    // lines.
    if (*status == "open") {
      return fail(409, "settlement_not_closed", "Close the settlement batch before reconciliation.");
    }

    LineAmounts sums;
    for (const Json& line : lines) {
      Result<LineAmounts> amounts = line_amounts(line);
      if (!amounts.ok()) return std::move(amounts).error();
      // The sums add the amounts as read; rounding to two decimals happens only when a value is
      // stored. Lines of 50.00 expected with 48.50 settled, and 30.00 with 30.00, give 80.00,
      // 78.50 and a variance of -1.50.
      sums.expected += amounts->expected;
      sums.settled += amounts->settled;
      Result<int64_t> inserted = execute_on(
          db,
          "INSERT INTO payment_reconciliation_lines (id, tenant_id, settlement_batch_id, "
          "payment_id, status, expected_amount, settled_amount, variance_amount, notes, "
          "created_at, created_by) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
          {new_clock_uuid_text(), tenant, batch_id, json_field_string(line, "paymentId"),
           json_field_string(line, "status").value_or(kDefaultLineStatus),
           two_decimals(amounts->expected), two_decimals(amounts->settled),
           two_decimals(amounts->settled - amounts->expected), json_field_string(line, "notes"),
           now, actor});
      if (!inserted.ok()) return store_write_refusal(inserted.error(), kFailedCode);
    }

    // Replaces the amounts stored at closing with the sums of this request's lines. The body's
    // varianceNotes overwrites the batch's notes, which stay when it is absent.
    Result<int64_t> updated = execute_on(
        db,
        "UPDATE payment_settlement_batches SET status = 'reconciled', expected_amount = ?1, "
        "settled_amount = ?2, variance_amount = ?3, notes = COALESCE(?4, notes), updated_at = ?5 "
        "WHERE tenant_id = ?6 AND id = ?7",
        {two_decimals(sums.expected), two_decimals(sums.settled),
         two_decimals(sums.settled - sums.expected), json_field_string(body, "varianceNotes"), now,
         tenant, batch_id});
    if (!updated.ok()) return store_write_refusal(updated.error(), kFailedCode);
    return settlement_batch_response(db, tenant, batch_id);
  });
  if (!batch.ok()) return error_response(batch.error(), kFailedCode);

  Json answer = Json::object();
  answer["batch"] = std::move(batch).value();
  // The lines go back as they were sent, without the ids and variances stored for them.
  answer["lines"] = std::move(lines);
  return json_response(200, answer);
}

}  // namespace pos
