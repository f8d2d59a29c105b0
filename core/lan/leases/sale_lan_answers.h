#pragma once
// The LAN cluster's answers to a sale's questions, as the start-up hands them to the API state.
#include "core/api_runtime/orders/sale_lan_answers.h"

namespace pos {

// The receipt-number lease (take_receipt_number) and the branch stock guard
// (lan_guard_sale_stock).
SaleLanAnswers lan_sale_answers();

}  // namespace pos
