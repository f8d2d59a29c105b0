#include "core/lan/leases/sale_lan_answers.h"

#include "core/lan/leases/receipt_number_lease.h"
#include "core/lan/leases/sale_stock_guard.h"

namespace pos {

SaleLanAnswers lan_sale_answers() {
  SaleLanAnswers answers;
  answers.leased_receipt_number = take_receipt_number;
  answers.guard_sale_stock = lan_guard_sale_stock;
  return answers;
}

}  // namespace pos
