#include "core/hardware/receipt_printing.h"

#include <fmt/format.h>

#include "core/base/text_helpers.h"
#include "core/hardware/hardware_config.h"

namespace pos {
namespace {

// Stands in for a handle without a print server, so the serial port is still tried.
class NoSpooler final : public platform::Spooler {
 public:
  platform::Outcome<std::vector<platform::SpoolerQueue>> enumerate() override {
    return platform::failure("no print spooler");
  }
  platform::Outcome<size_t> print_raw(const std::string&, const std::string&,
                                      std::span<const uint8_t>) override {
    return platform::failure("no print spooler");
  }
};

}  // namespace

Status send_receipt_to_printer(const HardwareHandle& handle, std::span<const uint8_t> bytes) {
  log_hardware_command(handle, fmt::format("print_receipt bytes={}", bytes.size()));
  HardwareConfig config = current_hardware_config(handle);
  if (config.printer_connection_type == "Network") {
    return status_of(platform::print_over_network(
        config.printer_ip_address.value_or(kDefaultPrinterAddress), config.printer_tcp_port, bytes,
        handle.sleep, handle.error_line));
  }
  NoSpooler none;
  // The fallback matches the queue by the port text without its surrounding white space.
  return status_of(platform::print_over_serial(config.printer_port,
                                               std::string(trim_unicode(config.printer_port)), bytes,
                                               handle.spooler != nullptr ? *handle.spooler : none,
                                               handle.serial_write_limit));
}

}  // namespace pos
