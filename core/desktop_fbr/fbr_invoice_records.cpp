/*
 * Keeps an order's fiscal invoice row in the store: finds it, creates it, freezes the order's
 * lines into it and writes attempt results back. Rows travel as JSON objects, and insert_params
 * and update_params turn them into statement parameters. ensure_fbr_invoice_row ties the steps
 * together: it creates an absent row, otherwise fills a missing line snapshot and raises the
 * totals of an open one. A sale can instead store its row in its own transaction with the
 * statement from sale_fiscal_record_statement, and a later ensure_fbr_invoice_row call then adds
 * the lines.
 */
#include "core/desktop_fbr/fbr_invoice_records.h"

#include <cmath>

#include <fmt/format.h>

#include "core/app/file_log.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/desktop_fbr/fbr_invoice_documents.h"
#include "core/desktop_fbr/fiscal_order_services.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// The 21 placeholders are filled by position from insert_params, so a column added here needs its
// value at the same place there. OR IGNORE makes an insert that breaks a uniqueness rule do
// nothing instead of failing the transaction around it. `line_snapshot` is left out, as
// store_line_snapshot fills it afterwards.
constexpr const char* kInsertRow =
    "INSERT OR IGNORE INTO fbr_invoices (id, tenant_id, order_id, status, invoice_type, total_amount, "
    "tax_amount, fbr_invoice_number, pos_id, error_message, attempts, last_attempt_at, next_retry_at, "
    "submitted_at, response_code, response_message, response_invoice_number, created_at, created_by, "
    "updated_at, updated_by) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,"
    "?20,?21)";
// The placeholders follow the order of update_params, with the id last for the WHERE clause.
constexpr const char* kUpdateRow =
    "UPDATE fbr_invoices SET status=?1, fbr_invoice_number=?2, pos_id=?3, error_message=?4, attempts=?5, "
    "last_attempt_at=?6, next_retry_at=?7, submitted_at=?8, response_code=?9, response_message=?10, "
    "response_invoice_number=?11, updated_at=?12, updated_by=?13 WHERE id=?14";
constexpr const char* kRefreshTotals =
    "UPDATE fbr_invoices SET total_amount=?1, tax_amount=?2, updated_at=?3 WHERE id=?4";

// Halves away from zero.
double round2(double value) { return std::round(value * 100) / 100; }

// A stored number read by the one amount reader; none when absent, not a number or not finite.
std::optional<double> number_of(const Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  Result<std::optional<double>> value = read_amount(record, key, key);
  return value ? *value : std::nullopt;
}

// A value that is not finite becomes "0", so no "nan" or "inf" text reaches an amount or count
// column.
std::string decimal_text(double value) { return std::isfinite(value) ? display_number(value) : "0"; }

// The member's text trimmed; NULL when absent, not a text or blank.
WriteParam trimmed_text(const Json& record, const char* key) {
  std::optional<std::string_view> text = json_field_str(record, key);
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Builds the values for kUpdateRow. `updatedAt` and `id` are taken untrimmed, unlike the other
// texts, so the id is compared exactly as the record holds it. A missing status or count becomes
// "0", and a missing `updatedAt` becomes the current time.
WriteParams update_params(const Json& record) {
  std::optional<std::string_view> updated_at = json_field_str(record, "updatedAt");
  std::optional<std::string_view> id = json_field_str(record, "id");
  return {decimal_text(number_of(record, "status").value_or(0)),
          trimmed_text(record, "fbrInvoiceNumber"),
          trimmed_text(record, "posId"),
          trimmed_text(record, "errorMessage"),
          decimal_text(number_of(record, "attempts").value_or(0)),
          trimmed_text(record, "lastAttemptAt"),
          trimmed_text(record, "nextRetryAt"),
          trimmed_text(record, "submittedAt"),
          trimmed_text(record, "responseCode"),
          trimmed_text(record, "responseMessage"),
          trimmed_text(record, "responseInvoiceNumber"),
          updated_at ? std::string(*updated_at) : now_iso8601(),
          trimmed_text(record, "updatedBy"),
          id ? std::string(*id) : std::string()};
}

// Builds the values for kInsertRow. `now` stands in for a blank creation or update time, so a
// record lacking both gets the same time in the two columns.
WriteParams insert_params(const Json& record, const std::string& now) {
  auto number = [&](const char* key) { return decimal_text(number_of(record, key).value_or(0)); };
  auto time_or_now = [&](const char* key) { return trimmed_text(record, key).value_or(now); };
  return {trimmed_text(record, "id"),           trimmed_text(record, "tenantId"),
          trimmed_text(record, "orderId"),      number("status"),
          number("invoiceType"),                number("totalAmount"),
          number("taxAmount"),                  trimmed_text(record, "fbrInvoiceNumber"),
          trimmed_text(record, "posId"),        trimmed_text(record, "errorMessage"),
          number("attempts"),                   trimmed_text(record, "lastAttemptAt"),
          trimmed_text(record, "nextRetryAt"),  trimmed_text(record, "submittedAt"),
          trimmed_text(record, "responseCode"), trimmed_text(record, "responseMessage"),
          trimmed_text(record, "responseInvoiceNumber"), time_or_now("createdAt"),
          trimmed_text(record, "createdBy"),    time_or_now("updatedAt"),
          trimmed_text(record, "updatedBy")};
}

// {"lines":[...],"origin":"desktop","v":1}: the order's lines as the order detail holds them.
std::string line_snapshot_text(const Json& order) {
  // Anything but an array under `items` gives an empty list. That snapshot is still a text and not
  // NULL, so the row then counts as having its lines and is not frozen again.
  Json lines = order.is_object() && order.contains("items") && order["items"].is_array() ? order["items"]
                                                                                          : Json::array();
  Json snapshot = {{"lines", std::move(lines)}, {"origin", "desktop"}, {"v", 1}};
  // By default the dump throws on text that is not valid UTF-8. The replace handler writes a
  // substitute character instead, so one bad item name cannot stop the snapshot.
  return snapshot.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Freezes the order's current lines into the row `id` when it has none yet; a row keeps the lines
// it was first given.
void store_line_snapshot(const ApiState& state, const std::string& order_id, const std::string& id) {
  std::optional<Json> order = fiscal_load_order_detail(state, order_id);
  // The column stays NULL when the order cannot be loaded, so a later ensure_fbr_invoice_row call
  // tries again.
  if (!order) return;
  // The NULL test sits in the statement itself, so when two threads freeze the same row, the first
  // write stays and the second changes nothing.
  auto stored = execute_sql(state.data_dir,
                            "UPDATE fbr_invoices SET line_snapshot = ?1 WHERE id = ?2 AND line_snapshot IS NULL",
                            {line_snapshot_text(*order), id});
  if (!stored.ok()) {
    append_log_line(state.data_dir, "WARN", "fbr",
                    fmt::format("line snapshot not stored order_id={} error={}", order_id, stored.error().message));
  }
}

// Shared by create_row and sale_fiscal_record_statement, so both start from the same Pending
// record. Amounts that are not finite are replaced by 0 before they are formatted as text.
Json pending_record(const std::string& tenant_id, const std::string& order_id, double total_amount,
                    double tax_amount, const std::string& actor_id, const std::string& now, const std::string& id) {
  return new_fbr_invoice_record(tenant_id, order_id, std::isfinite(total_amount) ? total_amount : 0,
                                std::isfinite(tax_amount) ? tax_amount : 0, actor_id, now, id);
}

std::string create_row(const ApiState& state, const std::string& tenant_id, const std::string& order_id,
                       double total_amount, double tax_amount, const std::string& actor_id) {
  const std::string now = now_iso8601();
  const std::string id = new_clock_uuid_text();
  // The insert has to come before the snapshot, because store_line_snapshot only updates an
  // existing row. The id is returned whether or not the insert stored anything.
  Json record = pending_record(tenant_id, order_id, total_amount, tax_amount, actor_id, now, id);
  (void)execute_sql(state.data_dir, kInsertRow, insert_params(record, now));
  store_line_snapshot(state, order_id, id);
  return id;
}

// Pending, Failed, or a status that is not an integer at all.
bool is_open(const Json& record) {
  auto status = record.find("status");
  if (status == record.end() || !status->is_number_integer()) return true;
  // Submitted (2), Skipped (4) and other integer codes are closed, so ensure_fbr_invoice_row
  // leaves their totals alone.
  return *status == 1 || *status == 3;
}

}  // namespace

std::optional<Json> find_fbr_invoice_for_order(const std::filesystem::path& scope_dir,
                                               const std::string& order_id) {
  // Not tenant-scoped: the order id alone names the sale, and the order index serves it.
  auto rows =
      query_rows_json(scope_dir, "SELECT * FROM fbr_invoices WHERE order_id = ?1", {order_id});
  // A failed query and an empty result look the same to the caller. ensure_fbr_invoice_row then
  // tries to create the row, and relies on the insert being ignored if one is already there.
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return std::move(rows->back());
}

// Takes the first match where find_fbr_invoice_for_order takes the last. With one row per order
// both give the same row.
std::optional<Json> get_fbr_invoice_row(const std::filesystem::path& scope_dir, const std::string& order_id) {
  auto rows = query_rows_json(scope_dir, "SELECT * FROM fbr_invoices WHERE order_id = ?1 LIMIT 1", {order_id});
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

std::string ensure_fbr_invoice_row(const ApiState& state, const std::string& tenant_id,
                                   const std::string& order_id, double total_amount, double tax_amount,
                                   const std::string& actor_id) {
  std::optional<Json> record = find_fbr_invoice_for_order(state.data_dir, order_id);
  if (!record) return create_row(state, tenant_id, order_id, total_amount, tax_amount, actor_id);
  std::optional<std::string_view> id = json_field_str(*record, "id");
  // Without a text id no statement can address the row, so nothing is written and the returned id
  // names no stored row.
  if (!id) return new_clock_uuid_text();
  // A row stored with its sale has no lines yet: the first call after the sale freezes them.
  if (auto snapshot = record->find("lineSnapshot"); snapshot == record->end() || snapshot->is_null()) {
    store_line_snapshot(state, order_id, std::string(*id));
  }
  const double new_total = round2(total_amount);
  const double stored_total = number_of(*record, "totalAmount").value_or(0);
  // Totals only go up, and the half-cent margin keeps floating-point noise from causing a write. A
  // row stored at 101.00 and asked for 101.00 is left alone, since 101.00 is not above 101.005;
  // asked for 102.00, it is raised.
  if (is_open(*record) && new_total > stored_total + 0.005) {
    const double tax = std::isfinite(tax_amount) ? round2(tax_amount) : 0;
    // One time serves both statements: kRefreshTotals gets it directly, and kUpdateRow gets it
    // through the record, where update_params reads `updatedAt`. The record must therefore be
    // changed before the parameters are built.
    const std::string now = now_iso8601();
    (*record)["totalAmount"] = new_total;
    (*record)["taxAmount"] = tax;
    (*record)["updatedAt"] = now;
    // The totals and the attempt columns go together, so the row never shows one without the other.
    (void)with_transaction(state.data_dir,
                           {{kRefreshTotals, {decimal_text(new_total), decimal_text(tax), now, std::string(*id)}},
                            {kUpdateRow, update_params(*record)}});
  }
  return std::string(*id);
}

std::optional<StatementEntry> sale_fiscal_record_statement(const std::optional<FiscalSubmissionConfig>& config,
                                                          const std::string& tenant_id, const std::string& order_id,
                                                          double total_amount, double tax_amount,
                                                          const std::string& actor_id, const std::string& now) {
  if (!config) return std::nullopt;
  // The fee is added here because the sale's figures do not include it: a sale of 500 with a fee
  // of 1 is recorded as "501.00". submit_order_after_sale later passes the same sum to
  // ensure_fbr_invoice_row, which then finds nothing to raise.
  Json record = pending_record(tenant_id, order_id, total_amount + config->pos_fee_amount, tax_amount, actor_id,
                               now, new_clock_uuid_text());
  return StatementEntry{kInsertRow, insert_params(record, now)};
}

// Expects the whole row as it was read and then changed, for instance by apply_submission_outcome.
// A member missing from `record` does not keep its stored value: it is overwritten with NULL, 0
// or, for `updatedAt`, the current time.
Result<int64_t> update_fbr_invoice(const std::filesystem::path& scope_dir, const Json& record) {
  return execute_sql(scope_dir, kUpdateRow, update_params(record));
}

void add_fbr_pos_fee(const ApiState& state, const std::string& order_id, double fiscal_total) {
  const double total = round2(fiscal_total);
  // Tested after rounding, so an amount such as 0.004 counts as zero and is ignored too.
  if (!std::isfinite(total) || total <= 0) return;
  std::optional<Json> order = fiscal_load_order_detail(state, order_id);
  if (!order) return;
  std::optional<double> current = number_of(*order, "totalAmount");
  if (!current) current = number_of(*order, "total");
  // `fiscal_total` already contains the fee, so it replaces the stored total instead of being
  // added to it. With 100 stored and 101 given, the order is raised to 101; the same call again
  // compares 101 with 101.005 and stops, which is what keeps the fee from being charged twice.
  if (total <= current.value_or(0) + 0.005) return;
  (void)execute_sql(state.data_dir, "UPDATE orders SET total_amount=?1, updated_at=?2 WHERE id=?3",
                    {display_number(total), now_iso8601(), order_id});
}

}  // namespace pos
