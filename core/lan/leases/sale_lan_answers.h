#pragma once
// The LAN cluster's answers to a sale's questions, as the start-up hands them to the API state.
#include "core/api_runtime/orders/sale_lan_answers.h"
#include "core/lan/leases/receipt_number_lease.h"

namespace pos {

// The receipt-number lease (take_receipt_number, refilled at sale time through `refill`) and the
// branch stock guard (lan_guard_sale_stock).
SaleLanAnswers lan_sale_answers(ReceiptLeaseRefill refill = {});

}  // namespace pos
