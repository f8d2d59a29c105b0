/*
 * Fills in the callbacks a sale consults: the receipt-number one owns its `refill`, moved into the
 * lambda, so it stays valid after this call returns.
 */
#include "core/lan/leases/sale_lan_answers.h"

#include <utility>

#include "core/lan/leases/receipt_number_lease.h"
#include "core/lan/leases/sale_stock_guard.h"

namespace pos {

SaleLanAnswers lan_sale_answers(ReceiptLeaseRefill refill) {
  SaleLanAnswers answers;
  answers.leased_receipt_number = [refill = std::move(refill)](const ApiState& state, const std::string& spend_id) {
    return take_receipt_number(state, spend_id, refill);
  };
  answers.guard_sale_stock = lan_guard_sale_stock;
  return answers;
}

}  // namespace pos
