#pragma once
// The document a paid sale is filed with: the header-and-items form every authority takes except
// KPRA, which takes a short flat form. Building never fails; `check_fiscal_totals` refuses a
// document whose lines do not add up to its bill.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/json_fields.h"
#include "core/desktop_fbr/fiscal_config.h"

namespace pos {

// Both are JSON objects, written with their keys in byte order.
using FiscalInvoicePayload = Json;
using FiscalInvoiceItem = Json;

inline constexpr std::string_view kFiscalFeeItemCode = "REVENUE_AUTHORITY_FEE";

// The payload of `order` (the order detail: totals, `items`, `payments`). Missing or mistyped
// fields read as 0 or ""; a decimal that is not finite is written as null.
FiscalInvoicePayload build_fiscal_invoice_payload(const FiscalSubmissionConfig& config, const Json& order,
                                                  std::string_view usin, std::string_view date_time,
                                                  int64_t invoice_type);

// One item per order line, in order (an array; anything else gives none). The fee line is the
// payload builder's.
Json build_fiscal_invoice_items(const Json& lines, int64_t invoice_type);

// The order's service and delivery charges: on the order's total but never a line of the payload.
double fiscal_order_charges(const Json& order);

// Nothing when the payload may be filed, else the refusal. The bill must equal the items less the
// header discount plus `order_charges`, within 0.05; a payload without items (KPRA) passes.
std::optional<std::string> check_fiscal_totals(const FiscalInvoicePayload& payload, double order_charges);

// "2025-03-01T10:15:30Z" -> "2025-03-01 10:15:30": every "T" a blank, trailing "Z"s dropped.
std::string fiscal_datetime_text(std::string_view iso_time);

// The compact JSON text of the payload as logged and kept: a top-level `key` (the KPRA token) is
// masked. The body sent carries the real key.
std::string fiscal_payload_record_text(const FiscalInvoicePayload& payload);

}  // namespace pos
