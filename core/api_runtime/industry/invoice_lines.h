#pragma once
// The line items of invoices and of recurring invoice templates: each element of a record's item
// array read into one row, then the parent's rows replaced by them on a held connection.
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// Where a parent keeps its lines.
struct InvoiceLineTable {
  std::string_view table;          // "invoice_items" or "recurring_invoice_template_items"
  std::string_view parent_column;  // "invoice_id" or "template_id"
  bool has_created_by;
};

inline constexpr InvoiceLineTable kInvoiceItemTable{"invoice_items", "invoice_id", true};
inline constexpr InvoiceLineTable kTemplateItemTable{"recurring_invoice_template_items",
                                                     "template_id", false};

// One line as it is bound: texts or NULL.
struct InvoiceLine {
  std::optional<std::string> id;  // a string `id` unchanged; none asks for a new id
  std::optional<std::string> product_id;
  std::string description;
  std::string quantity;
  std::string unit_price;
  std::string tax_rate;
  std::string tax_amount;
  std::string line_total;
  std::string created_at;
  std::optional<std::string> created_by;
};

// The lines of `items` in array order (nothing when it is not an array); an element that is not
// an object is a line of defaults ("Item", 1 × 0). Quantity, unit price, tax amount and line total
// go through the shared amount reader, 0 or above: 400 "invalid_amount" naming the line ("The
// quantity of item 2 must be a number.", "The unit price of item 1 must be 0 or above."). A tax
// rate that is not a finite number counts as none. `now` fills a missing `createdAt`; every line's
// author is `author`, the parent's, whatever an element names.
Result<std::vector<InvoiceLine>> read_invoice_lines(const Json& items, const std::string& now,
                                                    const std::optional<std::string>& author);

// Deletes the parent's lines, then writes `lines` in order under the parent. A line whose id
// still names a row (another parent's line, or an earlier line of this array) is written under a
// new id, so no line is ever taken from another parent. Fails with the store's text; the caller's
// transaction then keeps the lines as they were.
Status replace_invoice_lines(sqlite3* db, const InvoiceLineTable& table,
                             const std::string& tenant_id, const std::string& parent_id,
                             const std::vector<InvoiceLine>& lines);

// The engine's number rule: a JSON number, or a text that reads whole as one, in decimal form;
// `fallback` when there is none or it is not finite.
std::string record_number_text(const Json& record, std::string_view key,
                               std::string_view fallback);
// A money or quantity member through the shared amount reader, in decimal form; `fallback` when
// absent. 400 "invalid_amount" naming `field` for a value that is not finite, too large or below
// 0: no line, total or payment of an invoicing record has a sign of its own.
Result<std::string> record_amount_text(const Json& record, std::string_view key,
                                       std::string_view field, std::string_view fallback);

}  // namespace pos
