#include "core/api_runtime/industry/invoices.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/industry/folio_entry.h"
#include "core/api_runtime/industry/invoice_lines.h"
#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/industry/record_values.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/app/file_log.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/row_writer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

using Value = std::optional<std::string>;

constexpr std::array<std::string_view, 23> kInvoiceColumns{
    "id",          "tenant_id",       "invoice_number",  "customer_id", "issue_date",
    "due_date",    "terms_days",      "po_number",       "currency",    "subtotal_amount",
    "tax_amount",  "discount_amount", "total_amount",    "amount_paid", "status",
    "notes",       "billing_address", "sent_at",         "fully_paid_at", "created_at",
    "created_by",  "updated_at",      "updated_by"};

constexpr size_t kAmountPaidColumn = 13;
static_assert(kInvoiceColumns[kAmountPaidColumn] == "amount_paid");

std::string record_id(const Json& record) {
  if (record.is_object()) {
    auto id = record.find("id");
    if (id != record.end() && id->is_string()) return id->get<std::string>();
  }
  return new_clock_uuid_text();
}

// The invoice row's values in column order.
Result<std::vector<Value>> invoice_row(const Json& record, const std::string& id,
                                       const std::string& tenant_id, const std::string& now) {
  std::vector<Value> values{id, tenant_id,
                            json_field_string(record, "invoiceNumber").value_or(""),
                            json_field_string(record, "customerId"),
                            json_field_text(record, "issueDate").value_or(now),
                            json_field_text(record, "dueDate").value_or(now),
                            record_number_text(record, "termsDays", "30"),
                            json_field_string(record, "poNumber"),
                            json_field_string(record, "currency").value_or("PKR")};
  for (const char* key :
       {"subtotalAmount", "taxAmount", "discountAmount", "totalAmount", "amountPaid"}) {
    Result<std::string> amount = record_amount_text(record, key, key, "0");
    if (!amount.ok()) return std::move(amount).error();
    values.emplace_back(std::move(*amount));
  }
  values.emplace_back(record_number_text(record, "status", "1"));
  values.emplace_back(json_field_string(record, "notes"));
  values.emplace_back(json_field_string(record, "billingAddress"));
  values.emplace_back(json_field_text(record, "sentAt"));
  values.emplace_back(json_field_text(record, "fullyPaidAt"));
  values.emplace_back(json_field_text(record, "createdAt").value_or(now));
  values.emplace_back(json_field_string(record, "createdBy"));
  values.emplace_back(json_field_text(record, "updatedAt").value_or(now));
  values.emplace_back(json_field_string(record, "updatedBy"));
  return values;
}

const Json& member_or_null(const Json& record, const char* key) {
  static const Json kNull;
  if (!record.is_object()) return kNull;
  auto found = record.find(key);
  return found == record.end() ? kNull : *found;
}

// The payment row's values in the statement's order.
WriteParams payment_row(const Json& payment, const std::string& invoice_id) {
  const std::string now = now_iso8601();
  return {payment.value("id", std::string()),
          payment.value("tenantId", std::string()),
          invoice_id,
          json_field_number_text(payment, "amount", 0),
          json_field_string(payment, "paymentMethod"),
          record_number_text(payment, "method", "1"),
          json_field_text(payment, "paidAt").value_or(now),
          json_field_string(payment, "referenceNumber"),
          json_field_string(payment, "notes"),
          json_field_text(payment, "createdAt").value_or(now),
          json_field_string(payment, "createdBy")};
}

constexpr const char* kInsertPayment =
    "INSERT INTO invoice_payments (id, tenant_id, invoice_id, amount, payment_method, method, "
    "paid_at, reference_number, notes, created_at, created_by) VALUES "
    "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";
// The paid amount always comes from the payment rows themselves, read inside the payment's own
// transaction, so payments recorded at the same moment are all counted.
constexpr const char* kResumPaid =
    "UPDATE invoices SET amount_paid = (SELECT COALESCE(SUM(amount), 0) FROM invoice_payments "
    "WHERE invoice_id = ?1), updated_at = ?2 WHERE id = ?1";

constexpr int64_t kInvoiceDraft = 1;
constexpr int64_t kInvoiceVoided = 6;

// A payment is taken only on an invoice that is not void and only up to what is still owed; a
// cent of rounding in the stored figures is no overpayment.
Status check_payable(sqlite3* db, const std::string& invoice_id, double amount) {
  Result<std::vector<Json>> rows = query_rows_on(
      db,
      "SELECT status, total_amount AS totalAmount, (SELECT COALESCE(SUM(amount), 0) FROM "
      "invoice_payments WHERE invoice_id = ?1) AS paid FROM invoices WHERE id = ?1 LIMIT 1",
      {invoice_id});
  if (!rows.ok()) return std::move(rows).error();
  if (rows->empty()) return fail(404, "invoice_not_found", "Invoice not found.");
  const Json& invoice = rows->front();
  if (json_field_i64(invoice, "status") == kInvoiceVoided) {
    return fail(409, "invoice_voided", "A voided invoice takes no payment.");
  }
  const double total = json_field_f64(invoice, "totalAmount").value_or(0.0);
  const double outstanding = total - json_field_f64(invoice, "paid").value_or(0.0);
  if (amount > outstanding + 0.005) {
    return fail(409, "overpayment",
                "The payment of " + two_decimals(amount) + " is more than the " +
                    two_decimals(std::max(0.0, outstanding)) + " still owed on the invoice.");
  }
  return {};
}

}  // namespace

Status write_invoice(sqlite3* db, const std::string& tenant_id, const std::string& now,
                     const Json& record) {
  const std::string id = record_id(record);
  // Everything is read before the first statement, so a refused amount writes nothing.
  Result<std::vector<Value>> row = invoice_row(record, id, tenant_id, now);
  if (!row.ok()) return std::move(row).error();
  // What an invoice has been paid is what its payment rows add up to, never a figure the record
  // brings: a new invoice has been paid nothing.
  Result<std::vector<Json>> paid = query_rows_on(
      db, "SELECT COALESCE(SUM(amount), 0) AS paid FROM invoice_payments WHERE invoice_id = ?1",
      {id});
  if (!paid.ok()) return std::move(paid).error();
  (*row)[kAmountPaidColumn] =
      display_number(paid->empty() ? 0.0 : json_field_f64(paid->front(), "paid").value_or(0.0));
  Result<std::vector<InvoiceLine>> lines = read_invoice_lines(
      member_or_null(record, "items"), now, json_field_string(record, "createdBy"));
  if (!lines.ok()) return std::move(lines).error();
  if (Status written = write_whole_row(db, "invoices", WholeRowForm::refusing, kInvoiceColumns,
                                       *row, {});
      !written.ok()) {
    return written;
  }
  return replace_invoice_lines(db, kInvoiceItemTable, tenant_id, id, *lines);
}

Status upsert_invoice(const ApiState& state, const Json& record) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::move(tenant).error();
  const std::string now = now_iso8601();
  return in_store_transaction(state.data_dir, [&](sqlite3* db) {
    return write_invoice(db, *tenant, now, record);
  });
}

ApiResponse create_invoice(const ApiState& state, const ApiRequest& request) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  // A new invoice starts as a draft: where it stands afterwards is the till's to say (marked sent,
  // voided), and what it has been paid only its payment rows say, so the body names neither.
  ApiRequest drafted = request;
  if (body->is_object()) {
    (*body)["status"] = kInvoiceDraft;
    for (const char* member : {"sentAt", "fullyPaidAt"}) body->erase(member);
    drafted.body = compact_json_text(*body);
  }
  ApiResponse created = create_collection_record(state, "invoices", drafted);
  if (created.status != 201) return created;
  Json record = Json::parse(created.body, nullptr, false);
  if (!record.is_object()) return created;
  // The answer shows what was stored as paid, not what the body said.
  if (std::optional<std::string_view> id = json_field_str(record, "id")) {
    if (std::optional<Json> stored = find_record_by_id(state, "invoices", std::string(*id))) {
      record["amountPaid"] = stored->value("amountPaid", Json(0));
    }
  }
  auto status = record.find("status");
  if (status == record.end() || status->is_null()) record["status"] = 1;
  return json_response(200, record);
}

ApiResponse record_invoice_payment(const ApiState& state, const std::string& invoice_id,
                                   const ApiRequest& request) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  if (!find_record_by_id(state, "invoices", invoice_id)) return empty_response(404);
  Result<Json> payment = build_row_metadata(std::move(*body), state);
  if (!payment.ok()) return error_response(payment.error());
  if (Status stamped = stamp_request_author(state, *payment); !stamped.ok()) {
    return error_response(stamped.error());
  }
  (*payment)["invoiceId"] = invoice_id;
  // The shared reader refuses what the entry normaliser would quietly turn into 0; a payment of
  // nothing or less would only lower what the invoice shows as paid.
  Result<std::optional<double>> amount =
      read_amount(*payment, "amount", "amount", AmountSign::above_zero);
  if (!amount.ok()) return error_response(amount.error());
  if (!*amount) return error_response(invalid_amount("amount", "must be above 0"));
  normalize_folio_entry(*payment, "payments");

  const WriteParams row = payment_row(*payment, invoice_id);
  const std::string now = now_iso8601();
  Status recorded = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Status {
    // Read on the payment's own transaction: a void or another payment that commits first is
    // seen here.
    if (Status payable = check_payable(db, invoice_id, **amount); !payable.ok()) return payable;
    Result<int64_t> inserted = execute_on(db, kInsertPayment, row);
    if (!inserted.ok()) return std::move(inserted).error();
    // The payment stands even when the invoice's paid amount cannot be brought up to date.
    Result<int64_t> summed = execute_on(db, kResumPaid, {invoice_id, now});
    if (!summed.ok()) {
      log_warn("invoices", "paid amount of invoice " + invoice_id +
                               " not updated: " + summed.error().message);
    }
    return {};
  });
  if (!recorded.ok()) {
    if (!recorded.error().code.empty()) return error_response(recorded.error());
    return error_response(store_write_refusal(recorded.error(), "invoice_payment_write_failed"));
  }
  return json_response(200, *payment);
}

ApiResponse create_invoice_route(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs&) {
  return create_invoice(state, request);
}

ApiResponse invoice_payment_route(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args) {
  return record_invoice_payment(state, args.param("id"), request);
}

}  // namespace pos
