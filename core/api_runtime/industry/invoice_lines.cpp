/*
 * Turns a record's item array into rows of text values, then swaps them in for the rows its parent
 * already has. read_invoice_lines works without the database, so a caller that runs it first
 * learns of a bad amount before replace_invoice_lines deletes anything. The two are joined by the
 * InvoiceLine vector, where numbers travel as decimal text with defaults already filled in. The
 * first bad amount or failed statement ends the work and is returned. No transaction is opened
 * here, so the caller must hold one for a failed insert to undo the delete.
 */
#include "core/api_runtime/industry/invoice_lines.h"

#include <cmath>
#include <utility>

#include "core/api_runtime/json_fields.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/bound_statement.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

std::string record_number_text(const Json& record, std::string_view key,
                               std::string_view fallback) {
  // There is no error path: an unreadable or non-finite value takes the fallback, so a tax rate
  // cannot reject a line. The sign is not checked either, unlike in record_amount_text.
  std::optional<double> value = json_field_f64(record, key);
  if (value && std::isfinite(*value)) return display_number(*value);
  return std::string(fallback);
}

Result<std::string> record_amount_text(const Json& record, std::string_view key,
                                       std::string_view field, std::string_view fallback) {
  Result<std::optional<double>> amount =
      read_amount(record, key, field, AmountSign::zero_or_above);
  if (!amount.ok()) return std::move(amount).error();
  // The outer Result was checked above; the inner optional is empty when there is no amount, hence
  // the double dereference below.
  if (!*amount) return std::string(fallback);
  return display_number(**amount);
}

namespace {

// An id of another type, such as the number 7, counts as none, and the line is later written under
// a new id.
std::optional<std::string> string_id(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto id = element.find("id");
  if (id == element.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

Result<InvoiceLine> read_line(const Json& element, size_t position, const std::string& now,
                              const std::optional<std::string>& author) {
  const std::string of_item = " of item " + std::to_string(position);
  InvoiceLine line;
  line.id = string_id(element);
  line.product_id = json_field_string(element, "productId");
  std::optional<std::string> description = json_field_string(element, "description");
  if (!description) description = json_field_string(element, "name");
  line.description = description.value_or("Item");
  struct Amount {
    const char* key;
    const char* field;
    const char* fallback;
    std::string* target;
  };
  // Each entry points into `line`, and the first bad amount in this order is the one reported.
  // Nothing is multiplied: an item with quantity 3, unit price 5 and no lineTotal is stored with a
  // line total of "0".
  for (const Amount& amount : {Amount{"quantity", "quantity", "1", &line.quantity},
                               Amount{"unitPrice", "unit price", "0", &line.unit_price},
                               Amount{"taxAmount", "tax amount", "0", &line.tax_amount},
                               Amount{"lineTotal", "line total", "0", &line.line_total}}) {
    Result<std::string> text =
        record_amount_text(element, amount.key, amount.field + of_item, amount.fallback);
    if (!text.ok()) return std::move(text).error();
    *amount.target = std::move(*text);
  }
  line.tax_rate = record_number_text(element, "taxRate", "0");
  line.created_at = json_field_text(element, "createdAt").value_or(now);
  line.created_by = author;
  return line;
}

// Looks through the whole table, not just one parent or tenant, because a row under another parent
// also makes the id unusable.
Result<bool> line_id_taken(sqlite3* db, const InvoiceLineTable& table, const std::string& id) {
  Result<std::optional<int64_t>> found = query_single_integer(
      db, "SELECT COUNT(*) FROM " + std::string(table.table) + " WHERE id = ?1", {SqlValue(id)});
  if (!found.ok()) return std::move(found).error();
  return found->value_or(0) > 0;
}

}  // namespace

Result<std::vector<InvoiceLine>> read_invoice_lines(const Json& items, const std::string& now,
                                                    const std::optional<std::string>& author) {
  std::vector<InvoiceLine> lines;
  if (!items.is_array()) return lines;
  lines.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // Positions count from 1, so items[1] is reported as "item 2".
    Result<InvoiceLine> line = read_line(items[i], i + 1, now, author);
    if (!line.ok()) return std::move(line).error();
    lines.push_back(std::move(*line));
  }
  return lines;
}

Status replace_invoice_lines(sqlite3* db, const InvoiceLineTable& table,
                             const std::string& tenant_id, const std::string& parent_id,
                             const std::vector<InvoiceLine>& lines) {
  // The table and column names are this program's constants; every value is bound.
  const std::string name(table.table);
  const std::string parent(table.parent_column);
  // Deleting first frees the parent's own ids, so a line saved again keeps its id. With empty
  // `lines` the parent ends up with none.
  Result<int64_t> cleared =
      execute_on(db, "DELETE FROM " + name + " WHERE " + parent + " = ?1", {parent_id});
  if (!cleared.ok()) return std::move(cleared).error();
  std::string insert = "INSERT INTO " + name + " (id, tenant_id, " + parent +
                       ", product_id, description, quantity, unit_price, tax_rate, tax_amount, "
                       "line_total, created_at";
  // created_by comes last so that the first eleven parameters keep their positions in both forms.
  insert += table.has_created_by ? ", created_by) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)"
                                 : ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";
  for (const InvoiceLine& line : lines) {
    std::string id;
    if (line.id) {
      // Checked after the earlier lines are inserted, so a repeat within the array is seen: of two
      // lines with id "a", the first keeps it and the second gets a new one.
      Result<bool> taken = line_id_taken(db, table, *line.id);
      if (!taken.ok()) return std::move(taken).error();
      id = *taken ? new_clock_uuid_text() : *line.id;
    } else {
      id = new_clock_uuid_text();
    }
    WriteParams params{id,
                       tenant_id,
                       parent_id,
                       line.product_id,
                       line.description,
                       line.quantity,
                       line.unit_price,
                       line.tax_rate,
                       line.tax_amount,
                       line.line_total,
                       line.created_at};
    // Must follow the same flag as the statement text, or the number of values would not match the
    // placeholders.
    if (table.has_created_by) params.push_back(line.created_by);
    Result<int64_t> written = execute_on(db, insert, params);
    if (!written.ok()) return std::move(written).error();
  }
  return {};
}

}  // namespace pos
