#pragma once
// Filing one paid order with the register's revenue authority: the only operation that sends a
// fiscal invoice. The per-sale thread, the pending queue and the retry route all come here; one
// call makes at most one attempt, recorded in the order's `fbr_invoices` row and one
// `fiscal_exchange_logs` row.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/desktop_fbr/fiscal_order_services.h"

namespace pos {

// True when the authority accepted the invoice in this call or the row was already Submitted;
// false for every other skip and every attempt that failed. Blocks its caller for the exchange.
// Calls for one order never overlap: a call while another runs for the same order returns false at
// once ("already_in_flight"); calls for different orders run side by side.
bool submit_order_to_authority(const ApiState& state, const std::string& register_id,
                               const std::string& order_id);

// The answers this module gives the fiscal records and the per-sale thread below it: the order
// reader, the cloud's last known reachability and submit_order_to_authority. The start-up puts
// them on the API state (`SaleServices::fiscal`).
FiscalOrderServices fiscal_order_services();

}  // namespace pos
