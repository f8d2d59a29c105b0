/*
 * Builds one list of printers from three sources, asked in turn: print server queues, serial ports
 * and USB device files. Each source is read on its own, so one that fails adds nothing and the
 * others are still asked. A queue gets its interface and identifier from its device URI, while a
 * port or device file uses its own name or path as both name and identifier. The list is built
 * afresh on each call.
 */
#include "core/hardware/thermal_printer/printer_list.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/hardware/printing.h"
#include "core/hardware/receipt_printing.h"
#include "core/hardware/serial_ports.h"

namespace pos::thermal_printer {
namespace {

constexpr const char* kDeviceStatus = "available";

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

// The host of scheme://[user@]host[:port][/path]; an IPv6 literal loses its brackets.
std::string uri_host(std::string_view uri) {
  size_t start = uri.find("://");
  if (start == std::string_view::npos) return std::string(uri);
  std::string_view authority = uri.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    // The opening bracket sits at 0, so close - 1 is the length between the brackets; with no
    // closing bracket the rest is taken.
    return std::string(authority.substr(1, close == std::string_view::npos ? close : close - 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

bool is_device_file_name(const std::string& name) {
  // The size test keeps out a bare "lp", which all_of would accept because its range is empty.
  return name.size() > 2 && name.compare(0, 2, "lp") == 0 &&
         std::all_of(name.begin() + 2, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

QueueLink classify_device_uri(std::string_view uri) {
  std::string scheme = lower_ascii(uri.substr(0, uri.find(':')));
  if (scheme == "usb") return {"USB", std::string(uri)};
  if (scheme == "socket" || scheme == "ipp" || scheme == "ipps" || scheme == "lpd") {
    return {"NETWORK", uri_host(uri)};
  }
  // A bare "serial" without a colon has no path to cut out, so it falls through to CUPS.
  if (scheme == "serial" && uri.find(':') != std::string_view::npos) {
    std::string_view path = uri.substr(uri.find(':') + 1);
    return {"SERIAL", std::string(path.substr(0, path.find('?')))};
  }
  return {"CUPS", std::string(uri)};
}

std::vector<PrinterEntry> list_printers(const PrinterDevices& devices) {
  std::vector<PrinterEntry> entries;
  if (auto queues = devices.hardware.spooler->enumerate()) {
    for (const auto& queue : *queues) {
      if (!is_receipt_queue(queue)) continue;
      QueueLink link = classify_device_uri(queue.port_name);
      PrinterEntry entry{queue.printer_name, std::move(link.interface_type), std::move(link.identifier),
                         queue.state.empty() ? "unknown" : queue.state, PrinterSource::Queue, queue.accepting};
      // Only queues are in the list at this point, so inserting at the front puts the default
      // ahead of everything added later.
      if (queue.is_default) {
        entries.insert(entries.begin(), std::move(entry));
      } else {
        entries.push_back(std::move(entry));
      }
    }
  }
  if (auto ports = devices.hardware.serial_ports->list_ports()) {
    for (const auto& port : *ports) {
      if (port.name.empty()) continue;
      entries.push_back({port.name, "SERIAL", port.name, kDeviceStatus, PrinterSource::SerialPort});
    }
  }
  std::vector<std::string> files;
  std::error_code error;
  std::filesystem::directory_iterator at(devices.usb_device_dir, error), end;
  // An error while opening the folder or stepping through it ends the loop; names gathered before
  // it are kept.
  for (; !error && at != end; at.increment(error)) {
    if (is_device_file_name(at->path().filename().string())) files.push_back(at->path().string());
  }
  // Directory order is unspecified, so sorting makes the list repeatable. The order is that of
  // text, which puts lp10 before lp2.
  std::sort(files.begin(), files.end());
  for (auto& path : files) entries.push_back({path, "USB", path, kDeviceStatus, PrinterSource::DeviceFile});
  return entries;
}

}  // namespace pos::thermal_printer
