/*
 * Opens the cash drawer by logging the request, then sending the fixed pulse through receipt
 * printing.
 */
#include "core/hardware/cash_drawer.h"

#include "core/hardware/receipt_printing.h"

namespace pos {

Status open_cash_drawer(const HardwareHandle& handle) {
  log_hardware_command(handle, "open_cash_drawer");
  return send_receipt_to_printer(handle, kDrawerPulse);
}

}  // namespace pos
