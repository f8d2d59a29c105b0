/*
 * Answers the fiscal HTTP requests through a constant table that ties each method and path to its
 * handler. A retry loads the order, makes sure its fiscal row exists, hands it to
 * submit_order_to_authority and reads the row back, so the answer shows what is stored. The status
 * request reads that same row without an attempt. The credit note request stays local and works on
 * the returns table alone. The handlers keep nothing between requests; what they share lies in the
 * store reached through ApiState.
 */
#include "core/desktop_fbr/submission/fbr_routes.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/orders/order_detail.h"
#include "core/api_runtime/request_context.h"
#include "core/api_runtime/request_pipeline.h"
#include "core/app/file_log.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/desktop_fbr/fbr_invoice_documents.h"
#include "core/desktop_fbr/fbr_invoice_records.h"
#include "core/desktop_fbr/fiscal_config.h"
#include "core/desktop_fbr/fiscal_exchange.h"
#include "core/desktop_fbr/pos_settings.h"
#include "core/desktop_fbr/submission/fbr_pending_queue.h"
#include "core/desktop_fbr/submission/fbr_submission.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"

namespace pos {
namespace {

using enum RouteGuard;

// Bounds the fiscal view in the retry log lines only; the answer carries the whole view.
constexpr size_t kLoggedBodyChars = 1200;

void log_fbr(const ApiState& state, const char* level, const std::string& message) {
  append_log_line(state.data_dir, level, "fbr", message);
}

// Asks for the unmasked document because the result goes into resolve_fiscal_config, which would
// otherwise work with masked values. A failed load falls back to the built-in document, so callers
// need no error path.
Json register_settings(const ApiState& state, const std::string& register_id) {
  Result<Json> loaded = load_pos_settings(state, register_id, /*mask=*/false);
  return loaded.ok() ? std::move(*loaded) : serialize_pos_settings(register_id);
}

// The order's receipt number when it is a text, possibly empty.
std::optional<std::string> receipt_number_of(const std::optional<Json>& order) {
  // No order gives no number instead of an error, which lets get_fiscal_order_status answer for a
  // fiscal row whose order cannot be loaded.
  if (!order) return std::nullopt;
  return json_field_string(*order, "receiptNumber");
}

// A stored amount read by the one amount reader; none when absent, unreadable or not finite.
std::optional<double> amount_of(const Json& object, const char* key) {
  Result<std::optional<double>> value = read_amount(object, key, key);
  return value.ok() ? *value : std::nullopt;
}

// The active tenant; when its document cannot be read just now, the tenant the order was stored
// under, so the row still belongs to the order's owner.
Result<std::string> row_tenant_id(const ApiState& state, const Json& order) {
  // When the order holds no tenant text either, the first error is returned and the caller answers
  // with it.
  Result<std::string> tenant = current_tenant_id(state);
  if (tenant.ok()) return tenant;
  if (std::optional<std::string> stored = json_field_string(order, "tenantId")) return *stored;
  return tenant;
}

// A failed query and an unknown id both come back as none, so the credit note route answers 404
// for either. The statement must take the id as its only parameter.
std::optional<Json> last_row(const ApiState& state, const std::string& sql, const std::string& id) {
  auto rows = query_rows_json(state.data_dir, sql, {id});
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return std::move(rows->back());
}

// What the front end reads of a credit-note answer, on the return as stored.
ApiResponse credit_note_answer(Json row) {
  // Copied out before the row gains its extra keys; a row without the column gives null. The added
  // keys exist only in the answer and are not written to the store.
  Json number = row.contains("fbrCreditNoteNumber") ? row["fbrCreditNoteNumber"] : Json();
  row["success"] = true;
  row["creditNoteNumber"] = std::move(number);
  row["errorMessage"] = nullptr;
  return json_response(200, row);
}

constexpr RouteRow kRoutes[] = {
    {"GET", "/api/fbr/health", fbr_health_route},
    {"GET", "/api/fbr/orders/{orderId}", get_fiscal_order_status},
    {"POST", "/api/fbr/orders/{orderId}/retry", retry_fbr_order_route},
    {"POST", "/api/fbr/pending/retry", retry_pending_fbr_route},
    {"POST", "/api/fbr/returns/{returnId}/credit-note", record_credit_note_status},
};

}  // namespace

// The span points into the constant table, so it stays valid for as long as the program runs.
std::span<const RouteRow> fbr_routes() { return kRoutes; }

ApiResponse fbr_health_route(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  const std::string register_id = query_param(request, "registerId").value_or(kDefaultRegisterId);
  std::optional<FiscalSubmissionConfig> config =
      resolve_fiscal_config(register_settings(state, register_id), tenant_revenue_authority(state));
  const bool healthy = config && probe_fiscal_health(*config);
  return json_response(200, Json{{"healthy", healthy}});
}

// The order of steps matters: the fiscal row has to exist before the attempt, because
// submit_order_to_authority gives up when it finds none, and the view is read only after the
// attempt has updated the row.
ApiResponse retry_fbr_order_route(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  const std::string& order_id = args.param("orderId");
  log_fbr(state, "INFO", fmt::format("retry requested order_id={}", order_id));
  std::optional<Json> order = load_order_detail(state, order_id);
  if (!order) {
    log_fbr(state, "WARN", fmt::format("retry failed order_id={} reason=order_not_found", order_id));
    return empty_response(404);
  }
  const std::string register_id = json_field_string(*order, "registerId").value_or(kDefaultRegisterId);
  const Json settings = register_settings(state, register_id);
  const RevenueAuthority authority = tenant_revenue_authority(state);
  std::optional<FiscalSubmissionConfig> config = resolve_fiscal_config(settings, authority);
  // The fee is added to the total of the fiscal row: an order of 1000 with a fee of 1 asks for a
  // row of 1001. Without a usable configuration the fee counts as 0, and the row is still asked
  // for.
  const double fee = config ? config->pos_fee_amount : 0;
  log_fbr(state, "INFO",
          fmt::format("retry context order_id={} register_id={} config={}", order_id, register_id,
                      fiscal_config_problem(settings, authority)));
  // "totalAmount" wins and "total" is tried only when the first gives no amount; with neither, the
  // row's total starts from 0.
  std::optional<double> total = amount_of(*order, "totalAmount");
  if (!total) total = amount_of(*order, "total");
  const double tax = amount_of(*order, "taxAmount").value_or(0);

  // Tenant and actor are both settled before anything is written or sent, so a failure here leaves
  // the order as it was.
  Result<std::string> tenant = row_tenant_id(state, *order);
  if (!tenant.ok()) return error_response(tenant.error());
  Result<std::string> actor = current_actor_id(state);
  if (!actor.ok()) return error_response(actor.error());
  (void)ensure_fbr_invoice_row(state, *tenant, order_id, total.value_or(0) + fee, tax, *actor);

  // False also covers an order that another call is filing at this moment, so the 422 below does
  // not prove that the authority refused it.
  const bool filed = submit_order_to_authority(state, register_id, order_id);
  const std::optional<std::string> usin = receipt_number_of(order);
  // Read again because the attempt works on its own copy of the row. If there is still no row, the
  // answer holds just the order id.
  std::optional<Json> record = find_fbr_invoice_for_order(state.data_dir, order_id);
  const Json body = record ? fbr_invoice_view(*record, usin) : Json{{"orderId", order_id}};
  const std::string body_text = truncate_chars(body.dump(), kLoggedBodyChars);
  if (filed) {
    log_fbr(state, "INFO",
            fmt::format("retry succeeded order_id={} register_id={} invoice={}", order_id, register_id, body_text));
    return json_response(200, body);
  }
  // A second read, used for the log line only, puts the row as stored at this point beside the
  // view sent to the client.
  std::optional<Json> stored = find_fbr_invoice_for_order(state.data_dir, order_id);
  log_fbr(state, "WARN",
          fmt::format("retry failed order_id={} register_id={} api_status=422 client_invoice={} stored_record={}",
                      order_id, register_id, body_text,
                      stored ? describe_fbr_invoice_record(*stored) : std::string("<missing>")));
  return json_response(422, body);
}

// The order is loaded for its receipt number only; whether the answer is 404 depends on the fiscal
// row alone.
ApiResponse get_fiscal_order_status(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  const std::string& order_id = args.param("orderId");
  const std::optional<std::string> usin = receipt_number_of(load_order_detail(state, order_id));
  std::optional<Json> record = find_fbr_invoice_for_order(state.data_dir, order_id);
  if (!record) return empty_response(404);
  return json_response(200, fbr_invoice_view(*record, usin));
}

ApiResponse record_credit_note_status(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  const std::string& return_id = args.param("returnId");
  constexpr const char* kReadReturn = "SELECT * FROM returns WHERE id = ?1";
  // Read before the write so that a return with a number is answered as it stands, keeping its
  // first submission time.
  std::optional<Json> row = last_row(state, kReadReturn, return_id);
  if (!row) return error_response(404, "return_not_found", "Return not found.");
  // A credit note is recorded once; an empty stored number counts as recorded.
  if (json_field_str(*row, "fbrCreditNoteNumber")) return credit_note_answer(std::move(*row));

  // One reading of the clock serves both time columns, so they agree exactly.
  const std::string now = now_iso8601();
  // The number comes from the return's id: return "r1" gets "CN-r1". Two requests that both pass
  // the check above would therefore write the same number and could differ only in the times.
  auto written = execute_sql(state.data_dir,
                             "UPDATE returns SET fbr_status=?1, fbr_credit_note_number=?2, "
                             "fbr_credit_note_error=NULL, fbr_credit_note_submitted_at=?3, updated_at=?4 "
                             "WHERE id=?5",
                             {"Credit note recorded locally", "CN-" + return_id, now, now, return_id});
  if (!written.ok()) return error_response(store_write_refusal(written.error(), "credit_note_record_failed"));
  std::optional<Json> stored = last_row(state, kReadReturn, return_id);
  // No changed row means the return went away between the read and the write. The row is read back
  // so that the answer shows the stored columns.
  if (*written == 0 || !stored) return error_response(404, "return_not_found", "Return not found.");
  return credit_note_answer(std::move(*stored));
}

}  // namespace pos
