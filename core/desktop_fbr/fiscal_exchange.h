#pragma once
// The two HTTP conversations with a revenue authority's endpoint: filing one invoice and the
// health probe. Each runs to its end on a scoped thread of its own that the caller waits for, so a
// synchronous caller blocks only on its own exchange. TLS is always verified by the till's one
// rule for outbound clients, and no redirect is followed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/desktop_fbr/fbr_invoice_documents.h"
#include "core/desktop_fbr/fiscal_config.h"
#include "core/desktop_fbr/fiscal_invoice_payload.h"

namespace pos {

// The total time one exchange may take, read anew for each from POS_FBR_SUBMIT_TIMEOUT_MS (15000)
// and POS_FBR_HEALTH_TIMEOUT_MS (5000).
struct FiscalExchangeLimits {
  std::chrono::milliseconds submit{15'000};
  std::chrono::milliseconds health{5'000};
};
FiscalExchangeLimits fiscal_exchange_limits();

// Whether the bearer token may go to `url`: over https, or to a loopback host over http. Decided
// from the text alone; a plain-http request to any other host goes without the header.
bool fiscal_url_may_carry_token(const std::string& url);

// Files `payload` at the configuration's post URL and reads the authority's answer. Every failure
// is an outcome; the log lines go under `scope_dir`. `request_payload` is the record text of the
// payload (the KPRA key masked); the body sent is the payload itself.
FiscalSubmissionOutcome fbr_submit_request(const std::filesystem::path& scope_dir, const std::string& order_id,
                                           const FiscalSubmissionConfig& config,
                                           const FiscalInvoicePayload& payload);

// GETs the health URL: healthy on 2xx or 400. The body is not read.
bool fbr_health_request(const FiscalSubmissionConfig& config);

// The INFO line of a received reply: its headers (secrets redacted), the members that matter and
// the body, each cut to 2000 characters.
void log_fiscal_response(const std::filesystem::path& scope_dir, const std::string& order_id,
                         const std::string& url, uint16_t status,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& body, const Json& reply);

// Runs `body` on a thread of its own and waits for it: the system's error when the thread cannot
// start, "FBR runtime thread panicked" when the body throws.
Status run_fiscal_scoped_thread(const std::function<void()>& body);
Result<FiscalSubmissionOutcome> run_fbr_submit_thread(const std::filesystem::path& scope_dir,
                                                      const std::string& order_id,
                                                      const FiscalSubmissionConfig& config,
                                                      const FiscalInvoicePayload& payload);
Result<bool> run_fbr_health_thread(const FiscalSubmissionConfig& config);

// The submission's only road to the authority; a thread that fails becomes a failed outcome
// "Failed to start FBR HTTP runtime: <why>".
FiscalSubmissionOutcome submit_payload_on_thread(const std::filesystem::path& scope_dir,
                                                 const FiscalSubmissionConfig& config,
                                                 const std::string& order_id,
                                                 const FiscalInvoicePayload& payload);

// Whether the configured endpoint answers as healthy; false for every failure.
bool probe_fiscal_health(const FiscalSubmissionConfig& config);

}  // namespace pos
