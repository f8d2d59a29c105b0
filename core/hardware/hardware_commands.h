#pragma once
// The bodies of the shell's six hardware commands, with their arguments already decoded. The
// bridge runs get/save on its command thread and the four others on the blocking pool, never on
// the main thread; those four turn a body that throws into the command's own failure text.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"
#include "core/hardware/hardware_config.h"
#include "core/hardware/hardware_handle.h"

namespace pos {

// `get_hardware_config`: the current record's JSON form; never fails.
OrderedJson get_hardware_config_command(const HardwareHandle& handle);
// `save_hardware_config`: the `config` argument after read_hardware_config accepted it.
Status save_hardware_config_command(const HardwareHandle& handle, const HardwareConfig& config);
// `print_receipt`: "print task failed: <why>" when the body throws.
Status print_receipt_command(const HardwareHandle& handle, std::span<const uint8_t> bytes);
// `open_cash_drawer`: "cash drawer task failed: <why>" when the body throws.
Status open_cash_drawer_command(const HardwareHandle& handle);
// `print_html_receipt`.
Status print_html_receipt_command(const HardwareHandle& handle, const std::string& html,
                                  const std::string& title);
// `detect_printers`: the list's JSON form, or the failure text of a body that throws.
Result<OrderedJson> detect_printers_command(const HardwareHandle& handle);

// The `bytes` argument of `print_receipt`: an array of integers 0 to 255.
Result<std::vector<uint8_t>> read_receipt_bytes(const Json& value);

}  // namespace pos
