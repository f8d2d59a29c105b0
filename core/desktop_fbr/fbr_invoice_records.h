#pragma once
// The store side of a sale's fiscal queue entry: the one `fbr_invoices` row of an order, read as a
// JSON object with camelCase keys. Times written here are texts of the form YYYY-MM-DDTHH:MM:SSZ,
// which the pending queue compares as texts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"
#include "core/desktop_fbr/fiscal_config.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

// The order's row (the last one should several match), or none when there is none or the query
// fails; callers treat both as "not reported yet".
std::optional<Json> find_fbr_invoice_for_order(const std::filesystem::path& scope_dir,
                                               const std::string& order_id);
// The first row of the order, or none; for the report and export rows.
std::optional<Json> get_fbr_invoice_row(const std::filesystem::path& scope_dir, const std::string& order_id);

// Makes sure the order has its row and returns the row's id. A new row is Pending with the order's
// lines frozen as its line snapshot, and a row stored without lines gets them; an open row
// (Pending, Failed or of no integer status) whose stored total is lower than `total_amount` (the
// fiscal fee included) takes the new total and tax.
// Store failures are not reported: the next call repeats the work.
std::string ensure_fbr_invoice_row(const ApiState& state, const std::string& tenant_id,
                                   const std::string& order_id, double total_amount, double tax_amount,
                                   const std::string& actor_id);

// The statement that stores a fully paid sale's row in the sale's own transaction, so no paid sale
// is ever kept without the row the pending queue files it from: Pending, `total_amount` plus the
// configuration's fee, created at `now` under a new id, no lines yet (ensure_fbr_invoice_row adds
// them). Ignored when the order has its row already. None when `config` is none (reporting off).
std::optional<StatementEntry> sale_fiscal_record_statement(const std::optional<FiscalSubmissionConfig>& config,
                                                          const std::string& tenant_id, const std::string& order_id,
                                                          double total_amount, double tax_amount,
                                                          const std::string& actor_id, const std::string& now);

// Writes the attempt columns of `record` back to its row (not the totals, the invoice type, the
// snapshot or the creation columns); the number of rows changed. A record without an `id` changes
// nothing.
Result<int64_t> update_fbr_invoice(const std::filesystem::path& scope_dir, const Json& record);

// Raises the order's stored total to `fiscal_total` (rounded to cents) when that is larger, so an
// order sold without the fiscal fee ends with it exactly once. Nothing for a total that is not a
// positive number.
void add_fbr_pos_fee(const ApiState& state, const std::string& order_id, double fiscal_total);

}  // namespace pos
