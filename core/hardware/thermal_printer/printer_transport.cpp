/*
 * Routes finished bytes to a printer by its name, or tells whether that printer is reachable. A
 * name starting with the socket scheme is parsed and used directly, without consulting the printer
 * list. Other names must equal the name of an entry in a freshly made list, and the entry's source
 * picks the road. The first matching entry decides, and its result is returned without trying
 * another.
 */
#include "core/hardware/thermal_printer/printer_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/hardware/printing.h"
#include "core/hardware/receipt_printing.h"
#include "core/hardware/serial_ports.h"
#include "core/hardware/thermal_printer/printer_list.h"

namespace pos::thermal_printer {
namespace {

constexpr std::string_view kSocketScheme = "socket://";

struct NetworkAddress {
  std::string host;
  uint16_t port = kDefaultNetworkPrinterPort;
};

// host, host:port, [v6] or [v6]:port, with an optional trailing "/".
std::optional<NetworkAddress> parse_socket_name(std::string_view name) {
  std::string_view rest = name.substr(kSocketScheme.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  NetworkAddress address;
  std::string_view port_text;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    address.host = std::string(rest.substr(1, close - 1));
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      // After the closing bracket only a colon and a port may follow.
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
      if (port_text.empty()) return std::nullopt;
    }
  } else {
    // The first colon starts the port, so an IPv6 literal without brackets is refused: its further
    // colons fail the digit test or its host is empty.
    size_t colon = rest.find(':');
    address.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = rest.substr(colon + 1);
      if (port_text.empty()) return std::nullopt;
    }
  }
  // One trailing slash is already gone, so a slash still here means a path, which a raw socket
  // address cannot carry.
  if (address.host.empty() ||
      address.host.find_first_of("/?#@ \t") != std::string::npos) {
    return std::nullopt;
  }
  if (!port_text.empty()) {
    // Five digits at most keep std::stoi within int, since the largest value is 99999; the range
    // test below then refuses anything above 65535.
    if (port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      return std::nullopt;
    }
    int port = std::stoi(std::string(port_text));
    if (port < 1 || port > 65535) return std::nullopt;
    address.port = static_cast<uint16_t>(port);
  }
  return address;
}

Status write_device_file(const std::string& path, std::span<const uint8_t> bytes, int limit_ms) {
  // O_NONBLOCK keeps the open from waiting on the device and leaves the waiting to
  // write_all_within, which gets the limit. O_CLOEXEC keeps the descriptor out of programs the
  // process starts.
  int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("Could not open " + path + ": " + std::strerror(errno));
  Status written = write_all_within(fd, bytes, limit_ms);
  ::close(fd);
  if (!written) return fail("Could not write to " + path + ": " + written.error().message);
  return {};
}

// Uses the same open flags as write_device_file, so the check meets the same permission or
// missing-device errors as a print, but sends no bytes.
bool device_file_opens(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

PrinterCheck check_printer(const PrinterDevices& devices, const std::string& printer) {
  if (printer.compare(0, kSocketScheme.size(), kSocketScheme) == 0) {
    auto address = parse_socket_name(printer);
    // A malformed address counts as not found, while a well-formed one that does not answer is
    // found but not ready.
    if (!address) return {};
    return {true, static_cast<bool>(reach_network_printer(address->host, address->port))};
  }
  for (const auto& entry : list_printers(devices)) {
    if (entry.name != printer) continue;
    switch (entry.source) {
      case PrinterSource::Queue:
        return {true, entry.accepting && entry.status != "stopped"};
      case PrinterSource::SerialPort:
        return {true, static_cast<bool>(SerialLine::open(entry.name))};
      case PrinterSource::DeviceFile:
        return {true, device_file_opens(entry.name)};
    }
  }
  return {};
}

Status send_to_printer(const PrinterDevices& devices, const std::string& printer,
                     std::span<const uint8_t> bytes) {
  // Shared by a malformed socket address and a name missing from the list, so both read the same
  // to the caller.
  const std::string not_found = "Printer " + printer + " was not found";
  if (printer.compare(0, kSocketScheme.size(), kSocketScheme) == 0) {
    auto address = parse_socket_name(printer);
    if (!address) return fail(not_found);
    return print_over_network(address->host, address->port, bytes, devices.hardware.sleep,
                              devices.hardware.error_line);
  }
  // One limit bounds both the serial write and the device file write.
  auto limit = static_cast<int>(devices.hardware.serial_write_limit.count());
  for (const auto& entry : list_printers(devices)) {
    if (entry.name != printer) continue;
    switch (entry.source) {
      // The queue's state is not consulted here, unlike in check_printer; the caller gets whatever
      // print_to_queue returns.
      case PrinterSource::Queue:
        return print_to_queue(*devices.hardware.spooler, entry.name, bytes);
      case PrinterSource::SerialPort: {
        // A serial printer that does not open fails: its job never goes to another printer.
        auto line = SerialLine::open(entry.name);
        if (!line) return fail("Could not open the serial printer " + entry.name + ": " + line.error().message);
        return line->write_all(bytes, limit);
      }
      case PrinterSource::DeviceFile:
        return write_device_file(entry.name, bytes, limit);
    }
  }
  return fail(not_found);
}

}  // namespace pos::thermal_printer
