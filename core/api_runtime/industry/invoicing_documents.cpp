/*
 * Stores invoicing documents with their lines, changes a document's status and turns a document
 * into an invoice. A write reads the whole record into column texts first; only then does it write
 * the document's row and put the new lines in place of the stored ones. That write needs a
 * connection inside a transaction, which is either opened here or held by the caller. Conversion
 * starts from the stored document, builds an invoice record from it and hands that to the invoice
 * writer, in the same transaction that marks the document as converted.
 */
#include "core/api_runtime/industry/invoicing_documents.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/industry/invoice_lines.h"
#include "core/api_runtime/industry/invoices.h"
#include "core/api_runtime/industry/record_normalizer.h"
#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/bound_statement.h"
#include "core/local_db/row_writer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"
#include "platform/random.h"

namespace pos {
namespace {

using Value = std::optional<std::string>;

// The record engine's name for these documents; the SQL here uses the table name
// `invoicing_documents` instead.
constexpr const char* kCollection = "invoicingDocuments";

// The order is a contract with `document_row`, which yields 11 + 4 + 12 + 3 + 5 = 35 values
// matched to these names by position. Every value is an optional text, so the compiler can't
// notice two that are swapped: a new column needs its value at the same place there.
constexpr std::array<std::string_view, 35> kDocumentColumns{
    "id",                      "tenant_id",          "document_number",
    "document_type",           "status",             "customer_id",
    "source_document_id",      "converted_invoice_id", "issue_date",
    "expiry_date",             "currency",           "subtotal_amount",
    "tax_amount",              "adjustment_amount",  "total_amount",
    "approval_status",         "approved_at",        "approved_by",
    "payment_link_token",      "payment_link_expires_at", "portal_token",
    "next_reminder_at",        "last_reminder_at",   "reminder_count",
    "project_code",            "contract_reference", "milestone_name",
    "retainer_amount",         "billable_time_amount", "billable_expense_amount",
    "notes",                   "created_at",         "created_by",
    "updated_at",              "updated_by"};

// Bound by position: `replace_document_lines` supplies ?1 to ?3 and appends the ten values of
// `line_values` as ?4 to ?13, so a new column has to be added at the matching place there too.
constexpr const char* kInsertLine =
    "INSERT INTO invoicing_document_lines (id, tenant_id, document_id, product_id, description, "
    "quantity, unit_price, tax_rate, line_total, billable_kind, service_date, created_at, "
    "created_by) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)";

// Sets the mark whatever the status was before, so after a repeated conversion
// `converted_invoice_id` names the newest invoice.
constexpr const char* kMarkConverted =
    "UPDATE invoicing_documents SET status = 'converted', converted_invoice_id = ?1, "
    "updated_at = ?2 WHERE id = ?3";

// Only a JSON string counts as an id: `{"id": 7}` gives nothing, just like a missing id, and the
// callers then use a new one.
std::optional<std::string> string_id(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  auto id = record.find("id");
  if (id == record.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// One amount member in decimal form, 0 when absent; 400 "invalid_amount" naming `field`.
Status push_amount(std::vector<Value>& values, const Json& record, const char* key,
                   const std::string& field) {
  Result<std::string> amount = record_amount_text(record, key, field, "0");
  if (!amount.ok()) return std::move(amount).error();
  values.emplace_back(std::move(*amount));
  return {};
}

// The document row's values in column order.
Result<std::vector<Value>> document_row(const Json& record, const std::string& id,
                                        const std::string& tenant_id, const std::string& now) {
  // Read ahead of the row because it serves twice, as the type itself and as the prefix of a
  // generated document number.
  const std::string type = json_field_string(record, "documentType").value_or("quote");
  // The first eleven columns, `id` to `currency`. Without a `documentNumber`, a document of type
  // `quote` is numbered `QUOTE-` followed by the text of `now`. Members without a default stay
  // empty when the record lacks them.
  std::vector<Value> values{
      id,
      tenant_id,
      json_field_string(record, "documentNumber").value_or(upper_text(type) + "-" + now),
      type,
      json_field_string(record, "status").value_or("draft"),
      json_field_string(record, "customerId"),
      json_field_string(record, "sourceDocumentId"),
      json_field_string(record, "convertedInvoiceId"),
      json_field_text(record, "issueDate").value_or(now),
      json_field_text(record, "expiryDate"),
      json_field_string(record, "currency").value_or("PKR")};
  // Pairs the member to read with the words a refusal uses for it, so a bad `taxAmount` is
  // reported as "tax amount".
  struct Amount {
    const char* key;
    const char* field;
  };
  // The loop appends as it goes, so the order of this list is the order of columns 12 to 15,
  // `subtotal_amount` to `total_amount`.
  for (const Amount& amount : {Amount{"subtotalAmount", "subtotal amount"},
                               Amount{"taxAmount", "tax amount"},
                               Amount{"adjustmentAmount", "adjustment amount"},
                               Amount{"totalAmount", "total amount"}}) {
    if (Status read = push_amount(values, record, amount.key, amount.field); !read.ok()) {
      return std::move(read).error();
    }
  }
  // From here to `milestoneName` come the twelve columns between the two groups of amounts.
  values.emplace_back(json_field_string(record, "approvalStatus").value_or("not_required"));
  values.emplace_back(json_field_text(record, "approvedAt"));
  values.emplace_back(json_field_string(record, "approvedBy"));
  values.emplace_back(json_field_string(record, "paymentLinkToken"));
  values.emplace_back(json_field_text(record, "paymentLinkExpiresAt"));
  // The token is the key of the customer's portal link, so it is never derived from the clock.
  values.emplace_back(json_field_string(record, "portalToken").value_or(new_portal_token()));
  values.emplace_back(json_field_text(record, "nextReminderAt"));
  values.emplace_back(json_field_text(record, "lastReminderAt"));
  values.emplace_back(record_number_text(record, "reminderCount", "0"));
  values.emplace_back(json_field_string(record, "projectCode"));
  values.emplace_back(json_field_string(record, "contractReference"));
  values.emplace_back(json_field_string(record, "milestoneName"));
  // Columns 28 to 30; these too must keep the table's order.
  for (const Amount& amount : {Amount{"retainerAmount", "retainer amount"},
                               Amount{"billableTimeAmount", "billable time amount"},
                               Amount{"billableExpenseAmount", "billable expense amount"}}) {
    if (Status read = push_amount(values, record, amount.key, amount.field); !read.ok()) {
      return std::move(read).error();
    }
  }
  values.emplace_back(json_field_string(record, "notes"));
  // Missing times are filled from `now`, but missing authors are not: `createdBy` and `updatedBy`
  // have to be in the record already.
  values.emplace_back(json_field_text(record, "createdAt").value_or(now));
  values.emplace_back(json_field_string(record, "createdBy"));
  values.emplace_back(json_field_text(record, "updatedAt").value_or(now));
  values.emplace_back(json_field_string(record, "updatedBy"));
  return values;
}

// `lines` whenever the record has the key: a `lines` that is not an array means no lines,
// whatever `items` holds.
const Json& document_lines(const Json& record) {
  // Static because the function returns a reference, and a local null would be gone by the time
  // the caller read it. The other results point into `record`, which must outlive them.
  static const Json kNone;
  if (!record.is_object()) return kNone;
  auto lines = record.find("lines");
  if (lines != record.end()) return *lines;
  auto items = record.find("items");
  return items == record.end() ? kNone : *items;
}

// One line's values from ?4 (product) to ?13 (created by, the document's author); the ids and the
// tenant come later.
Result<std::vector<Value>> line_values(const Json& element, size_t position,
                                       const std::string& now, const Value& author) {
  const std::string of_line = " of line " + std::to_string(position);
  std::optional<std::string> description = json_field_string(element, "description");
  if (!description) description = json_field_string(element, "name");
  std::vector<Value> values{json_field_string(element, "productId"),
                            description.value_or("Item")};
  // A missing quantity means one piece, while a missing price or total means 0. The total is taken
  // as sent and is not worked out from quantity and price.
  Result<std::string> quantity = record_amount_text(element, "quantity", "quantity" + of_line, "1");
  if (!quantity.ok()) return std::move(quantity).error();
  values.emplace_back(std::move(*quantity));
  Result<std::string> price =
      record_amount_text(element, "unitPrice", "unit price" + of_line, "0");
  if (!price.ok()) return std::move(price).error();
  values.emplace_back(std::move(*price));
  values.emplace_back(record_number_text(element, "taxRate", "0"));
  Result<std::string> total =
      record_amount_text(element, "lineTotal", "line total" + of_line, "0");
  if (!total.ok()) return std::move(total).error();
  values.emplace_back(std::move(*total));
  values.emplace_back(json_field_string(element, "billableKind").value_or("item"));
  values.emplace_back(json_field_text(element, "serviceDate"));
  values.emplace_back(json_field_text(element, "createdAt").value_or(now));
  // Must stay last, as ?13. A `createdBy` on the line itself is not read.
  values.emplace_back(author);
  return values;
}

// A line that has been read but not yet written. Its id is kept apart from the ten values because
// only the table can tell whether that id is still free.
struct DocumentLine {
  std::optional<std::string> id;
  std::vector<Value> values;
};

// Stops at the first bad amount and returns no lines at all. A list that is not an array gives an
// empty result rather than an error, and `replace_document_lines` then leaves the document without
// lines.
Result<std::vector<DocumentLine>> read_document_lines(const Json& list, const std::string& now,
                                                      const Value& author) {
  std::vector<DocumentLine> lines;
  if (!list.is_array()) return lines;
  lines.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    Result<std::vector<Value>> values = line_values(list[i], i + 1, now, author);
    if (!values.ok()) return std::move(values).error();
    lines.push_back({string_id(list[i]), std::move(*values)});
  }
  return lines;
}

// Deletes the document's lines, then writes `lines` in order. A line whose id still names a row
// (another document's line, or an earlier line of this array) is written under a new id, so no
// line is ever taken from another document.
Status replace_document_lines(sqlite3* db, const std::string& tenant_id,
                              const std::string& document_id,
                              const std::vector<DocumentLine>& lines) {
  // Has to come before the id checks below: once the document's own rows are gone their ids are
  // free again, so a rewrite can keep them.
  Result<int64_t> cleared = execute_on(
      db, "DELETE FROM invoicing_document_lines WHERE document_id = ?1", {document_id});
  if (!cleared.ok()) return std::move(cleared).error();
  for (const DocumentLine& line : lines) {
    std::string id = new_clock_uuid_text();
    if (line.id) {
      // Looked up for each line after the earlier ones are written. If the array brings the id `a`
      // twice, the first finds 0 rows and keeps it, the second finds 1 and takes the new id.
      Result<std::optional<int64_t>> found = query_single_integer(
          db, "SELECT COUNT(*) FROM invoicing_document_lines WHERE id = ?1", {SqlValue(*line.id)});
      if (!found.ok()) return std::move(found).error();
      if (found->value_or(0) == 0) id = *line.id;
    }
    // Three leading values plus the ten of the line make the thirteen parameters of `kInsertLine`.
    WriteParams params{id, tenant_id, document_id};
    params.insert(params.end(), line.values.begin(), line.values.end());
    Result<int64_t> written = execute_on(db, kInsertLine, params);
    if (!written.ok()) return std::move(written).error();
  }
  return {};
}

// A refused write: an error that already names its answer (an amount the request got wrong)
// keeps it; the store's refusal answers 400/409 with the route's code, the till's own failure 500.
ApiResponse write_refusal(const Error& error, const char* code) {
  if (!error.code.empty()) return error_response(error);
  return error_response(store_write_refusal(error, code));
}

// The body of the invoice a document becomes: its customer, currency and lines, due now.
Json invoice_body(const Json& document, const std::string& id, const std::string& now) {
  Json body = Json::object();
  auto customer = document.find("customerId");
  // Set even when the document has no customer text, as an explicit null.
  body["customerId"] =
      customer != document.end() && customer->is_string() ? *customer : Json(nullptr);
  body["currency"] = json_field_string(document, "currency").value_or("PKR");
  body["notes"] = "Converted from " + json_field_string(document, "documentNumber").value_or(id);
  Json items = Json::array();
  auto lines = document.find("items");
  // A copy, so the new ids below don't touch the document's record. Anything but an array gives an
  // invoice without items.
  if (lines != document.end() && lines->is_array()) items = *lines;
  // Each invoice keeps items of its own: converting a document again must not take the first
  // invoice's items away from it.
  for (Json& item : items) {
    if (item.is_object()) item["id"] = new_clock_uuid_text();
  }
  body["items"] = std::move(items);
  body["dueDate"] = now;
  return body;
}

}  // namespace

// Writes 16 random bytes as a version 4 UUID: 32 lower-case hex digits and 4 hyphens, 36
// characters.
std::string new_portal_token() {
  std::vector<uint8_t> bytes = platform::random_bytes(16);
  // Fixes the version digit to 4 and keeps the low four bits: 0xab becomes 0x4b.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  // Fixes the top two bits to the UUID variant and keeps the other six: 0xff becomes 0xbf. That
  // leaves 122 random bits.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give digit groups of 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) token += '-';
    token += kHex[bytes[i] >> 4];
    token += kHex[bytes[i] & 0x0f];
  }
  return token;
}

// Runs several statements on `db` and undoes nothing itself, so the caller must hold a transaction
// and roll it back on failure; otherwise a refused line would leave the row and the earlier lines
// behind.
Status write_invoicing_document(sqlite3* db, const std::string& tenant_id, const std::string& now,
                                const Json& record) {
  // A record without a string id gets a new one on each call, so writing it twice makes two
  // documents.
  const std::string id = string_id(record).value_or(new_clock_uuid_text());
  // Everything is read before the first statement, so a refused amount writes nothing.
  Result<std::vector<Value>> row = document_row(record, id, tenant_id, now);
  if (!row.ok()) return std::move(row).error();
  Result<std::vector<DocumentLine>> lines =
      read_document_lines(document_lines(record), now, json_field_string(record, "createdBy"));
  if (!lines.ok()) return std::move(lines).error();
  // The row holds a value or default for every column and nothing from the stored row. A rewrite
  // therefore needs the complete record: without its `portalToken`, for example, the row carries a
  // newly drawn token.
  if (Status written = write_whole_row(db, "invoicing_documents", WholeRowForm::refusing,
                                       kDocumentColumns, *row, {});
      !written.ok()) {
    return written;
  }
  return replace_document_lines(db, tenant_id, id, *lines);
}

// Takes the time once, so every missing time in the document and its lines gets the same value.
Status upsert_invoicing_document(const ApiState& state, const Json& record) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::move(tenant).error();
  const std::string now = now_iso8601();
  return in_store_transaction(state.data_dir, [&](sqlite3* db) {
    return write_invoicing_document(db, *tenant, now, record);
  });
}

ApiResponse set_invoicing_document_status(const ApiState& state, const std::string& id,
                                          const ApiRequest& request) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  // A body without a status, such as `{}`, means "sent".
  const std::string status = json_field_string(*body, "status").value_or("sent");
  return write_collection_status(state, kCollection, id, status);
}

// Everything up to the transaction only prepares the invoice in memory, so a refusal there leaves
// the document unmarked and no invoice written.
ApiResponse convert_invoicing_document(const ApiState& state, const std::string& id) {
  std::optional<Json> document = find_record_by_id(state, kCollection, id);
  if (!document) {
    return error_response(404, "document_not_found", "Invoicing document not found.");
  }
  Result<Json> invoice = build_row_metadata(invoice_body(*document, id, now_iso8601()), state);
  if (!invoice.ok()) return error_response(invoice.error());
  // Must precede the write: `write_invoice` passes the record's `createdBy` on to the invoice's
  // items.
  if (Status stamped = stamp_request_author(state, *invoice); !stamped.ok()) {
    return error_response(stamped.error());
  }
  normalize_collection_record(state, "invoices", *invoice);
  // Relies on the record holding a string id by now. The same id goes into the invoice's row and
  // the document's mark, which ties the two together.
  const std::string invoice_id = (*invoice)["id"].get<std::string>();

  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  const std::string now = now_iso8601();
  // The invoice and the document's mark stand or fall together: a document is never left
  // convertible beside the invoice it already became.
  Status converted = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Status {
    if (Status written = write_invoice(db, *tenant, now, *invoice); !written.ok()) return written;
    // The order is invoice, time, document. All three are texts, so a swap would compile and mark
    // the wrong row or none.
    Result<int64_t> marked = execute_on(db, kMarkConverted, {invoice_id, now, id});
    if (!marked.ok()) return std::move(marked).error();
    return {};
  });
  if (!converted.ok()) return write_refusal(converted.error(), "industry_record_write_failed");
  // Answers with the record as it was prepared, not read back from the store.
  return json_response(200, *invoice);
}

ApiResponse invoicing_document_status_route(const ApiState& state, const ApiRequest& request,
                                            const RouteArgs& args) {
  return set_invoicing_document_status(state, args.param("id"), request);
}

// The request is left unnamed because the conversion takes nothing from it but the id in the path.
ApiResponse convert_invoicing_document_route(const ApiState& state, const ApiRequest&,
                                             const RouteArgs& args) {
  return convert_invoicing_document(state, args.param("id"));
}

}  // namespace pos
