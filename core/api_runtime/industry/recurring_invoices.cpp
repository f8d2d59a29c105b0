/*
 * Stores recurring invoice templates and turns a stored one into a real invoice on demand. A write
 * reads and checks the items first, then writes the template row, then replaces its lines under
 * the same id, so it has to run inside one transaction. Generation goes the other way: it loads
 * the template as JSON, gives it a fresh identity, reshapes it as an invoice record and hands it
 * to create_invoice as if a client had posted it.
 */
#include "core/api_runtime/industry/recurring_invoices.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/industry/invoice_lines.h"
#include "core/api_runtime/industry/invoices.h"
#include "core/api_runtime/industry/record_normalizer.h"
#include "core/api_runtime/industry/record_values.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/local_db/row_writer.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

using Value = std::optional<std::string>;

// The order is a contract with template_row, which returns its 18 values by position. A column
// added or moved here needs the same change there, or values land in the wrong columns.
constexpr std::array<std::string_view, 18> kTemplateColumns{
    "id",          "tenant_id",       "customer_id", "name",       "frequency",  "interval",
    "next_run_at", "end_at",          "terms_days",  "currency",   "notes",      "is_active",
    "last_run_at", "generated_count", "created_at",  "created_by", "updated_at", "updated_by"};

// Only a string id is kept; a numeric one such as 7 counts as absent. Each write without a usable
// id therefore makes another template.
std::string record_id(const Json& record) {
  if (record.is_object()) {
    auto id = record.find("id");
    if (id != record.end() && id->is_string()) return id->get<std::string>();
  }
  return new_clock_uuid_text();
}

// Values come from the record alone, never from the stored row, so a key left out gets its default
// or NULL: without generatedCount the count is written as 0.
std::vector<Value> template_row(const Json& record, const std::string& id,
                                const std::string& tenant_id, const std::string& now) {
  return {id,
          tenant_id,
          json_field_string(record, "customerId"),
          json_field_string(record, "name").value_or("Recurring invoice"),
          json_field_string(record, "frequency"),
          record_number_text(record, "interval", "3"),
          json_field_text(record, "nextRunAt").value_or(now),
          json_field_text(record, "endAt"),
          record_number_text(record, "termsDays", "30"),
          json_field_string(record, "currency").value_or("PKR"),
          json_field_string(record, "notes"),
          json_field_flag_text(record, "isActive", true),
          json_field_text(record, "lastRunAt"),
          record_number_text(record, "generatedCount", "0"),
          json_field_text(record, "createdAt").value_or(now),
          json_field_string(record, "createdBy"),
          json_field_text(record, "updatedAt").value_or(now),
          json_field_string(record, "updatedBy")};
}

// `lineItems` wins whenever the record has the key: a `lineItems` that is not an array means no
// items, whatever `items` holds.
const Json& template_items(const Json& record) {
  // Static because the function returns a reference, which must outlive the call. Otherwise the
  // result points into the caller's record.
  static const Json kNone;
  if (!record.is_object()) return kNone;
  auto line_items = record.find("lineItems");
  if (line_items != record.end()) return *line_items;
  auto items = record.find("items");
  return items == record.end() ? kNone : *items;
}

}  // namespace

Status write_recurring_invoice_template(sqlite3* db, const std::string& tenant_id,
                                        const std::string& now, const Json& record) {
  const std::string id = record_id(record);
  // Items are read before the first write, so a bad amount is refused with the row untouched.
  Result<std::vector<InvoiceLine>> lines =
      read_invoice_lines(template_items(record), now, json_field_string(record, "createdBy"));
  if (!lines.ok()) return std::move(lines).error();
  if (Status written =
          write_whole_row(db, "recurring_invoice_templates", WholeRowForm::refusing,
                          kTemplateColumns, template_row(record, id, tenant_id, now), {});
      !written.ok()) {
    return written;
  }
  return replace_invoice_lines(db, kTemplateItemTable, tenant_id, id, *lines);
}

Status upsert_recurring_invoice_template(const ApiState& state, const Json& record) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::move(tenant).error();
  const std::string now = now_iso8601();
  // The tenant and the time are settled before the store is held; a failure of either write inside
  // undoes both.
  return in_store_transaction(state.data_dir, [&](sqlite3* db) {
    return write_recurring_invoice_template(db, *tenant, now, record);
  });
}

ApiResponse generate_recurring_invoice_now(const ApiState& state,
                                           const std::string& template_id) {
  std::optional<Json> record = find_record_by_id(state, "recurringInvoices", template_id);
  // The new id keeps the invoice apart from the template, and the null number leaves numbering to
  // create_invoice.
  if (!record) return empty_response(404);
  (*record)["id"] = new_clock_uuid_text();
  (*record)["invoiceNumber"] = nullptr;
  normalize_collection_record(state, "invoices", *record);
  // Each generated invoice keeps lines of its own, under ids that are neither the template's
  // lines' nor another invoice's.
  auto items = record->find("items");
  if (items != record->end() && items->is_array()) {
    for (Json& item : *items) {
      if (item.is_object()) item["id"] = new_clock_uuid_text();
    }
  }
  // create_invoice takes a request, so the record goes back to text; this serializer replaces
  // invalid UTF-8 where a plain dump would throw.
  ApiRequest request{"POST", "/api/invoices", {}, compact_json_text(*record)};
  return create_invoice(state, request);
}

ApiResponse generate_recurring_invoice_route(const ApiState& state, const ApiRequest&,
                                             const RouteArgs& args) {
  return generate_recurring_invoice_now(state, args.param("id"));
}

}  // namespace pos
