/*
 * Keeps the hardware settings as one cached record backed by a JSON document in the active
 * industry's store. A read tries the cache, then the store, then the defaults; a write goes to the
 * store first and replaces the cache only when that succeeded. Records from callers and from the
 * store pass the same field checks. Register settings are laid over the current record and saved
 * only if they change it. The cache does not remember which scope it came from, so after a change
 * of industry forget_cached_hardware_config must run before a read reaches the other store.
 */
#include "core/hardware/hardware_config.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <mutex>
#include <string_view>

#include "core/api_runtime/local_api_server.h"
#include "core/app/active_industry.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/store_init.h"

namespace pos {
namespace {

constexpr const char* kDocumentKey = "hardware_config";

// The keys in the order of the JSON form; an array form holds the values in this order too.
constexpr std::array<std::string_view, 12> kKeys = {
    "printerConnectionType", "printerPort",          "printerIpAddress",
    "printerTcpPort",        "printerPaperWidthMm",  "printerDpi",
    "printerPrintDensity",   "printerImageMode",     "printerAutoPrintReceipt",
    "drawerPin",             "barcodeMinLength",     "barcodeMaxKeyDelayMs"};

// One lock guards the slot and is never held while the store is read or written.
std::mutex cache_mutex;
// Empty until the first read or save fills it.
std::optional<HardwareConfig> cached_config;

// Builds the store's form and the callers' ordered form from one list of assignments. A new field
// has to be added here, in kKeys and in read_field, or it is lost between a save and the next
// load.
template <typename J>
J to_json_form(const HardwareConfig& config) {
  J out = J::object();
  out["printerConnectionType"] = config.printer_connection_type;
  out["printerPort"] = config.printer_port;
  out["printerIpAddress"] =
      config.printer_ip_address ? J(*config.printer_ip_address) : J(nullptr);
  out["printerTcpPort"] = config.printer_tcp_port;
  out["printerPaperWidthMm"] = config.printer_paper_width_mm;
  out["printerDpi"] = config.printer_dpi;
  out["printerPrintDensity"] = config.printer_print_density;
  out["printerImageMode"] = config.printer_image_mode;
  out["printerAutoPrintReceipt"] = config.printer_auto_print_receipt;
  out["drawerPin"] = config.drawer_pin;
  out["barcodeMinLength"] = config.barcode_min_length;
  out["barcodeMaxKeyDelayMs"] = config.barcode_max_key_delay_ms;
  return out;
}

template <typename J>
std::string shown(const J& value) {
  std::string text = value.dump(-1, ' ', false, J::error_handler_t::replace);
  return text.size() > 40 ? text.substr(0, 40) + "…" : text;
}

template <typename J>
Status read_text(std::string_view key, const J& value, std::string& out) {
  if (!value.is_string()) return fail(fmt::format("{}: expected a string, found {}", key, shown(value)));
  out = value.template get<std::string>();
  return {};
}

// Only JSON integers count: 80.0 and 8e1 are refused like 80.5, so a value is never rounded.
template <typename Unsigned, typename J>
Status read_unsigned(std::string_view key, const J& value, Unsigned& out) {
  // The limit follows the type of the target field: a 16-bit field takes 65535 and refuses 65536.
  constexpr uint64_t kMax = std::numeric_limits<Unsigned>::max();
  // The parser types a non-negative literal as unsigned, the store's integers come back signed.
  std::optional<uint64_t> number;
  if (value.is_number_unsigned()) {
    number = value.template get<uint64_t>();
  } else if (value.is_number_integer() && value.template get<int64_t>() >= 0) {
    number = static_cast<uint64_t>(value.template get<int64_t>());
  }
  if (!number || *number > kMax) {
    return fail(fmt::format("{}: expected an integer from 0 to {}, found {}", key, kMax, shown(value)));
  }
  out = static_cast<Unsigned>(*number);
  return {};
}

template <typename J>
Status read_field(size_t index, const J& value, HardwareConfig& out) {
  std::string_view key = kKeys[index];
  // The case numbers are positions in kKeys, so the two must change together or values land in the
  // wrong fields. The default case is position 11, the last key.
  switch (index) {
    case 0: return read_text(key, value, out.printer_connection_type);
    case 1: return read_text(key, value, out.printer_port);
    case 2: {
      // Null clears the address; the other text fields refuse it.
      if (value.is_null()) {
        out.printer_ip_address.reset();
        return {};
      }
      std::string text;
      if (Status read = read_text(key, value, text); !read) return read;
      out.printer_ip_address = std::move(text);
      return {};
    }
    case 3: return read_unsigned(key, value, out.printer_tcp_port);
    case 4: return read_unsigned(key, value, out.printer_paper_width_mm);
    case 5: return read_unsigned(key, value, out.printer_dpi);
    case 6: return read_unsigned(key, value, out.printer_print_density);
    case 7: return read_text(key, value, out.printer_image_mode);
    case 8:
      if (!value.is_boolean()) {
        return fail(fmt::format("{}: expected true or false, found {}", key, shown(value)));
      }
      out.printer_auto_print_receipt = value.template get<bool>();
      return {};
    case 9: return read_unsigned(key, value, out.drawer_pin);
    case 10: return read_unsigned(key, value, out.barcode_min_length);
    default: return read_unsigned(key, value, out.barcode_max_key_delay_ms);
  }
}

template <typename J>
Result<HardwareConfig> read_config(const J& value) {
  HardwareConfig config;
  if (value.is_object()) {
    // A missing key keeps its default and an unknown key is ignored, but one bad value fails the
    // whole record.
    for (size_t i = 0; i < kKeys.size(); ++i) {
      auto found = value.find(std::string(kKeys[i]));
      if (found == value.end()) continue;
      if (Status read = read_field(i, *found, config); !read) return std::move(read).error();
    }
    return config;
  }
  if (value.is_array()) {
    // A shorter array is fine: two values set the connection type and the port, and the rest keep
    // their defaults.
    if (value.size() > kKeys.size()) {
      return fail(fmt::format("expected at most {} values, found {}", kKeys.size(), value.size()));
    }
    for (size_t i = 0; i < value.size(); ++i) {
      if (Status read = read_field(i, value[i], config); !read) return std::move(read).error();
    }
    return config;
  }
  return fail(fmt::format("expected a hardware configuration object, found {}", shown(value)));
}

Result<std::filesystem::path> hardware_scope_dir() {
  int64_t code = active_industry_code();
  // While no industry is set, the record is kept in the scope of industry 1.
  return industry_scope_dir(code == kIndustryUnset ? 1 : code);
}

// Never reports a failure. A missing scope, an unreadable store, an absent or null document and a
// record with a single bad field all give the complete set of defaults.
HardwareConfig stored_or_default_config() {
  auto scope = hardware_scope_dir();
  if (!scope) return HardwareConfig{};
  std::optional<Json> stored = read_document(*scope, kDocumentKey).value_or(std::nullopt);
  if (!stored || stored->is_null()) return HardwareConfig{};
  return read_hardware_config(*stored).value_or(HardwareConfig{});
}

// Writes the record into the active scope's store, then replaces the cache.
Status store_config(const HardwareConfig& config) {
  auto scope = hardware_scope_dir();
  if (!scope) return std::move(scope).error();
  // The store is prepared before the write, and a failure here ends the save with both document
  // and cache untouched.
  if (auto prepared = initialize_local_store(*scope); !prepared) return std::move(prepared).error();
  if (Status written = write_document(*scope, kDocumentKey, to_json_form<Json>(config)); !written) {
    return written;
  }
  // Reached only after a successful write, so the cache never takes a record that the store
  // refused.
  std::lock_guard lock(cache_mutex);
  cached_config = config;
  return {};
}

// Tells two cases apart: nothing for a missing or non-text value, an empty string for a blank one.
// Other text loses its outer blanks, so " COM3 " gives "COM3".
std::optional<std::string> settings_text(const Json& section, const char* key) {
  auto it = section.find(key);
  if (it == section.end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A whole number within [low, high]: an integer, or a float without a fraction.
std::optional<uint64_t> settings_whole(const Json& section, const char* key, uint64_t low, uint64_t high) {
  auto it = section.find(key);
  if (it == section.end() || !it->is_number()) return std::nullopt;
  double value = it->get<double>();
  // The range is tested before the cast, because casting a double that does not fit is undefined,
  // and the negated form also turns NaN away. For 1 to 65535, 9100.0 gives 9100, while 9100.5 and
  // 0 give nothing.
  if (!(value >= static_cast<double>(low) && value <= static_cast<double>(high)) || value != static_cast<double>(static_cast<uint64_t>(value))) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(value);
}

}  // namespace

// Lays the register's settings over `config`. A value that is missing, blank, of the wrong type or
// out of range leaves the existing one in place, except for the address.
HardwareConfig with_register_printer_settings(HardwareConfig config, const Json& hardware) {
  if (!hardware.is_object()) return config;
  if (auto type = settings_text(hardware, "printerConnectionType"); type && !type->empty()) {
    config.printer_connection_type = *type;
  }
  if (auto port = settings_text(hardware, "printerPort"); port && !port->empty()) config.printer_port = *port;
  // For the address the presence of the key decides: a blank, null or non-text value clears it,
  // and only a missing key keeps the old one.
  if (hardware.contains("printerIpAddress")) {
    auto address = settings_text(hardware, "printerIpAddress");
    config.printer_ip_address = address && !address->empty() ? address : std::nullopt;
  }
  // printerPort is read as text above, so the TCP number has its own key, printerPort_Value.
  if (auto tcp = settings_whole(hardware, "printerPort_Value", 1, 65535)) {
    config.printer_tcp_port = static_cast<uint16_t>(*tcp);
  }
  if (auto width = settings_whole(hardware, "printerPaperWidth", 1, std::numeric_limits<uint32_t>::max())) {
    config.printer_paper_width_mm = static_cast<uint32_t>(*width);
  }
  if (auto it = hardware.find("printerAutoPrintReceipt"); it != hardware.end() && it->is_boolean()) {
    config.printer_auto_print_receipt = it->get<bool>();
  }
  return config;
}

Status adopt_register_printer_settings(const Json& hardware) {
  // An empty handle will do, since current_hardware_config does not use it.
  HardwareConfig current = current_hardware_config(HardwareHandle{});
  HardwareConfig adopted = with_register_printer_settings(current, hardware);
  // Settings that change nothing cause no write, so the same ones can be adopted repeatedly at no
  // cost to the store.
  if (adopted == current) return {};
  return store_config(adopted);
}

OrderedJson hardware_config_json(const HardwareConfig& config) {
  return to_json_form<OrderedJson>(config);
}

Result<HardwareConfig> read_hardware_config(const Json& value) { return read_config(value); }
Result<HardwareConfig> read_hardware_config(const OrderedJson& value) { return read_config(value); }

HardwareConfig current_hardware_config(const HardwareHandle&) {
  {
    std::lock_guard lock(cache_mutex);
    if (cached_config) return *cached_config;
  }
  // Two first callers may both get this far; whichever locks first fills the slot, and both return
  // that record.
  HardwareConfig read = stored_or_default_config();
  std::lock_guard lock(cache_mutex);
  // A save that finished while the store was being read has put the newer record here: it wins
  // over what this read found.
  if (!cached_config) cached_config = read;
  return *cached_config;
}

Status save_hardware_config_state(const HardwareHandle& handle, const HardwareConfig& config) {
  // Logged before the store is touched, so a save that fails leaves its trace too.
  log_hardware_command(handle, fmt::format("save_hardware_config connection={} port={}",
                                           config.printer_connection_type, config.printer_port));
  return store_config(config);
}

// Makes the next read go back to the store, which is needed once the document or the active scope
// has changed by a way other than store_config.
void forget_cached_hardware_config() {
  std::lock_guard lock(cache_mutex);
  cached_config.reset();
}

}  // namespace pos
