#pragma once
// A receipt document as the printed receipt lays it out, in lines of fixed-width text: the
// business, the sale's particulars (receipt number, date, order type, table, payment, status),
// each line with its quantity and amount and its add-ons named under it, the money block
// (subtotal, tax, discount, charges, total, paid, change), every tender (a refund paid back reads
// "Refund <method>") and the fiscal invoice. The text, HTML and PDF renderings all print these.
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/json_fields.h"

namespace pos {

// Columns of a receipt line on 80 mm paper; narrower paper (`paperWidthMm` below 80) takes 32.
inline constexpr size_t kWideReceiptColumns = 48;
inline constexpr size_t kNarrowReceiptColumns = 32;

// The lines of `receipt` (a receipt document; any member may be absent or of another type), none
// wider than its paper's columns, counted in characters of UTF-8 text.
std::vector<std::string> receipt_text_lines(const Json& receipt);

// Characters (UTF-8 code points) in `text`.
size_t text_columns(std::string_view text);

}  // namespace pos
