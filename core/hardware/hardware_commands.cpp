/*
 * Carries out the shell's hardware commands by passing each one to the service behind it. An error
 * that a service returns goes back unchanged, while an exception from the printing, drawer and
 * detection services is caught here and becomes a failure text. Receipt bytes are checked on their
 * own by read_receipt_bytes, before there is anything to print.
 */
#include "core/hardware/hardware_commands.h"

#include <fmt/format.h>

#include <exception>

#include "core/hardware/cash_drawer.h"
#include "core/hardware/html_receipt.h"
#include "core/hardware/printer_detection.h"
#include "core/hardware/receipt_printing.h"

namespace pos {
namespace {

// Rethrows the exception being handled to get at its text, so call it only from a catch block:
// with no active exception, the bare throw ends the program.
std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

OrderedJson get_hardware_config_command(const HardwareHandle& handle) {
  return hardware_config_json(current_hardware_config(handle));
}

Status save_hardware_config_command(const HardwareHandle& handle, const HardwareConfig& config) {
  return save_hardware_config_state(handle, config);
}

Status print_receipt_command(const HardwareHandle& handle, std::span<const uint8_t> bytes) {
  try {
    return send_receipt_to_printer(handle, bytes);
  } catch (...) {
    return fail(fmt::format("print task failed: {}", current_exception_text()));
  }
}

Status open_cash_drawer_command(const HardwareHandle& handle) {
  try {
    return open_cash_drawer(handle);
  } catch (...) {
    return fail(fmt::format("cash drawer task failed: {}", current_exception_text()));
  }
}

Status print_html_receipt_command(const HardwareHandle& handle, const std::string& html,
                                  const std::string& title) {
  try {
    return print_html_receipt(handle, html, title);
  } catch (...) {
    return fail(current_exception_text());
  }
}

Result<OrderedJson> detect_printers_command(const HardwareHandle& handle) {
  try {
    return detected_printers_json(probe_printers(handle));
  } catch (...) {
    return fail(current_exception_text());
  }
}

Result<std::vector<uint8_t>> read_receipt_bytes(const Json& value) {
  if (!value.is_array()) return fail("bytes: expected an array of integers from 0 to 255");
  std::vector<uint8_t> bytes;
  bytes.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const Json& item = value[i];
    // An integer is accepted in either form the JSON library holds it, signed or unsigned. 0 and
    // 255 pass; 256, -1 and the float 27.0 do not.
    bool fits = (item.is_number_unsigned() && item.get<uint64_t>() <= 255) ||
                (item.is_number_integer() && item.get<int64_t>() >= 0 && item.get<int64_t>() <= 255);
    if (!fits) {
      // The first bad item fails the whole list and is named by its zero-based index, so a receipt
      // is never cut short at that point.
      return fail(fmt::format("bytes[{}]: expected an integer from 0 to 255, found {}", i,
                              item.dump(-1, ' ', false, Json::error_handler_t::replace)));
    }
    bytes.push_back(static_cast<uint8_t>(item.get<int64_t>()));
  }
  return bytes;
}

}  // namespace pos
