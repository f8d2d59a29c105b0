#pragma once
// The pure operations on one `fbr_invoices` row handled as a JSON object with camelCase keys:
// what receipts, the order view and the fiscal routes show of it. Nothing here touches the store.
#include <optional>
#include <string>

#include "core/api_runtime/json_fields.h"

namespace pos {

// The fiscal-invoice view: {attempts, errorMessage, invoiceNumber, posId, qrPayload, status,
// submittedAt, usin}. `usin_hint` (the order's receipt number) is used untrimmed when it is not
// blank, else the row's `orderId`, else "". `qrPayload` is the invoice number whenever the row has
// one as text (even empty), else the usin. A record that is not an object reads as empty.
Json fbr_invoice_view(const Json& record, const std::optional<std::string>& usin_hint);

}  // namespace pos
