#pragma once
// The pure operations on one `fbr_invoices` row handled as a JSON object with camelCase keys:
// what receipts, the order view and the fiscal routes show of it. Nothing here touches the store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/json_fields.h"
#include "core/desktop_fbr/fiscal_config.h"

namespace pos {

// The result of one exchange with the authority, or of an attempt refused before it.
struct FiscalSubmissionOutcome {
  std::optional<uint16_t> http_status;  // absent: no reply was received
  std::string request_payload;          // the record text of the payload (the KPRA key masked)
  std::optional<std::string> fbr_invoice_number;  // set only on success
  std::optional<std::string> error_message;       // absent on success
  std::optional<std::string> response_code;
  std::optional<std::string> response_message;
  std::optional<std::string> response_invoice_number;  // also when the submission failed
  std::optional<std::string> response_payload;         // the reply body; absent without a reply
  bool success = false;
};

// The row of a new pending sale invoice: status 1, no attempts, amounts as two-decimal texts.
Json new_fbr_invoice_record(std::string_view tenant_id, std::string_view order_id, double total_amount,
                            double tax_amount, std::string_view created_by, std::string_view now,
                            std::string_view record_id);

// Writes one attempt into `record`: a success submits it (status 2), a failure leaves it due at
// the next retry pass (status 3, `nextRetryAt` = `now`) and keeps an earlier invoice number. A
// record that is not an object is left alone.
void apply_submission_outcome(Json& record, const FiscalSubmissionConfig& config,
                              const FiscalSubmissionOutcome& outcome, std::string_view now);

// "order_id=... status=... attempts=... pos_id=... fbr_invoice_number=... error_message=...
// response_code=... response_message=..." for the log; the response message cut to 800 characters.
std::string describe_fbr_invoice_record(const Json& record);

// The fiscal-invoice view: {attempts, errorMessage, invoiceNumber, posId, qrPayload, status,
// submittedAt, usin}. `usin_hint` (the order's receipt number) is used untrimmed when it is not
// blank, else the row's `orderId`, else "". `qrPayload` is the invoice number whenever the row has
// one as text (even empty), else the usin. A record that is not an object reads as empty.
Json fbr_invoice_view(const Json& record, const std::optional<std::string>& usin_hint);

}  // namespace pos
