/*
 * Builds the list of printer choices from two sources, serial ports and print server queues.
 * probe_printers asks each source in turn, makes port and description pairs of its entries, then
 * sorts and thins the merged list; detected_printers_json renders the result. The queue side
 * arrives as JSON text and is read leniently: an unusable entry is dropped and the rest are kept.
 */
#include "core/hardware/printer_detection.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/lossy_text.h"
#include "core/base/text_helpers.h"

namespace pos {
namespace {

bool starts_with_three(const std::string& upper, std::string_view prefix) {
  return upper.size() >= 3 && upper.compare(0, prefix.size(), prefix) == 0;
}

// The kind is decided on the port text; a device URI (socket://, ipp://, lpd://) holds a colon
// and so counts as a network printer.
std::string printer_kind(std::string_view port) {
  std::string upper(port);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (starts_with_three(upper, "USB")) return "Windows USB printer";
  if (starts_with_three(upper, "WSD")) return "Windows WSD printer";
  if (starts_with_three(upper, "IP_")) return "Windows network printer";
  if (upper.find(':') != std::string::npos) return "Windows network printer";
  return "Windows printer";
}

std::optional<std::string> trimmed_text(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  std::string text(trim_unicode(found->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string serial_port_description(const SerialPortInfo& port) {
  switch (port.kind) {
    case SerialPortKind::Usb:
      // Ids are padded to four hex digits, so vendor 0x403 reads `0403`; the product part is left
      // out when the port names none.
      return fmt::format("USB (VID:{:04x} PID:{:04x}{})", port.vendor_id, port.product_id,
                         port.product ? " \u2014 " + *port.product : std::string());
    case SerialPortKind::Pci: return "PCI Serial";
    case SerialPortKind::Bluetooth: return "Bluetooth";
    default: return "Serial port";
  }
}

std::vector<DetectedPrinter> printers_from_query_output(std::string_view output) {
  // Invalid UTF-8 would fail the whole parse, so the text passes through lossy_utf8 first. The
  // `false` below makes bad JSON a discarded value instead of an exception.
  std::string text = lossy_utf8(output);
  Json parsed = Json::parse(trim_unicode(text), nullptr, false);
  if (parsed.is_discarded() || parsed.is_null()) return {};
  std::vector<Json> elements;
  if (parsed.is_array()) {
    elements.assign(parsed.begin(), parsed.end());
  } else {
    // A lone object is read as a list of one.
    elements.push_back(std::move(parsed));
  }
  std::vector<DetectedPrinter> printers;
  for (const Json& element : elements) {
    if (!element.is_object()) continue;
    std::optional<std::string> name = trimmed_text(element, "Name");
    if (!name) continue;
    // A queue without a usable port is offered under its own name, which print_through_spooler
    // accepts as well.
    std::string port = trimmed_text(element, "PortName").value_or(*name);
    auto is_default = element.find("Default");
    bool default_printer = is_default != element.end() && is_default->is_boolean() &&
                           is_default->get<bool>();
    // For a default queue `Till` on `USB001` this gives `Windows USB printer - Till (USB001,
    // default)`. It must be built before `port` is moved away below.
    std::string description = fmt::format("{} - {} ({}{})", printer_kind(port), *name, port,
                                          default_printer ? ", default" : "");
    printers.push_back({std::move(port), std::move(description)});
  }
  return printers;
}

std::vector<DetectedPrinter> probe_printers(const HardwareHandle& handle) {
  log_hardware_command(handle, "detect_printers");
  std::vector<DetectedPrinter> found;
  if (handle.serial_ports != nullptr) {
    if (auto ports = handle.serial_ports->list_ports()) {
      for (const auto& port : *ports) found.push_back({port.name, serial_port_description(port)});
    }
  }
  if (handle.printer_query != nullptr) {
    if (auto output = handle.printer_query->list_printers_json()) {
      for (auto& printer : printers_from_query_output(*output)) found.push_back(std::move(printer));
    }
  }
  // std::string orders by unsigned bytes, so "COM10" < "COM3" and upper case before lower.
  std::stable_sort(found.begin(), found.end(),
                   [](const DetectedPrinter& a, const DetectedPrinter& b) { return a.port < b.port; });
  // Both fields must match: one port listed with two descriptions stays as two entries.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

OrderedJson detected_printers_json(const std::vector<DetectedPrinter>& printers) {
  // Starting from an array makes an empty result `[]` rather than null.
  OrderedJson list = OrderedJson::array();
  for (const auto& printer : printers) {
    list.push_back({{"port", printer.port}, {"description", printer.description}});
  }
  return list;
}

}  // namespace pos
