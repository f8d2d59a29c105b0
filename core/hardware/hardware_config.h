#pragma once
// The till's printer, cash-drawer and barcode-scanner settings: one record, stored as the
// document "hardware_config" of the active store scope and cached process-wide once read or
// saved, so a print job never touches the store for its settings.
#include <cstdint>
#include <optional>
#include <string>

#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"
#include "core/hardware/hardware_handle.h"

namespace pos {

struct HardwareConfig {
  std::string printer_connection_type = "USB";  // exactly "Network" selects the network road
  std::string printer_port = "COM3";
  std::optional<std::string> printer_ip_address;
  uint16_t printer_tcp_port = 9100;
  uint32_t printer_paper_width_mm = 80;
  uint16_t printer_dpi = 203;
  uint8_t printer_print_density = 0;
  std::string printer_image_mode = "sharp";
  bool printer_auto_print_receipt = false;
  uint8_t drawer_pin = 2;
  uint8_t barcode_min_length = 4;
  uint32_t barcode_max_key_delay_ms = 50;

  bool operator==(const HardwareConfig&) const = default;
};

// The twelve camelCase keys in their fixed order, `printerIpAddress` null when absent.
OrderedJson hardware_config_json(const HardwareConfig& config);

// The strict reader, for the stored document and the save command's argument alike: an object
// (missing keys take defaults, unknown keys are ignored) or an array of at most twelve values in
// key order. Integers must be JSON integers that fit their field, the flag a boolean; any
// violation fails the whole record with a message naming the field.
Result<HardwareConfig> read_hardware_config(const Json& value);
Result<HardwareConfig> read_hardware_config(const OrderedJson& value);

// The cached record, else the stored one, else the defaults; fills the cache. Never fails and
// never writes the store.
HardwareConfig current_hardware_config(const HardwareHandle& handle);

// Prepares the scope's store, writes the record and then replaces the cache; on failure the store's
// error text, with store and cache as they were.
Status save_hardware_config_state(const HardwareHandle& handle, const HardwareConfig& config);

// The printer fields of a register's settings (the `hardware` section of its POS settings:
// `printerConnectionType`, `printerPort`, `printerIpAddress`, `printerPort_Value`,
// `printerPaperWidth`, `printerAutoPrintReceipt`) laid over `config`; a member that is missing or
// unusable keeps the record's value.
HardwareConfig with_register_printer_settings(HardwareConfig config, const Json& hardware);

// Saves the current record with the register's printer fields laid over it, so the print path
// prints where the last saved settings say, whether the settings routes or the shell's command
// saved them. The store's error text on failure, store and cache as they were.
Status adopt_register_printer_settings(const Json& hardware);

// Empties the cache, as a restart of the process does; the next read goes to the store.
void forget_cached_hardware_config();

}  // namespace pos
