#pragma once
// Raw receipt bytes (ESC/POS, built by the caller) to the till's printer, passed on unchanged:
// over TCP to a network printer, or to a serial port with the print server as fallback. Every
// function here blocks on the network or a device: call it from a worker thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/base/result.h"
#include "core/hardware/hardware_handle.h"

namespace pos {

inline constexpr const char* kDefaultPrinterAddress = "192.168.1.100";
inline constexpr const char* kReceiptDocumentName = "Quorvel POS Receipt";
inline constexpr int kNetworkPrintAttempts = 3;
inline constexpr std::chrono::milliseconds kNetworkConnectLimit{3000};
inline constexpr std::chrono::milliseconds kFirstNetworkRetryPause{250};

// Logs "print_receipt bytes=<n>", reads the current configuration and takes its road:
// exactly "Network" selects the network printer, any other connection type the serial port.
Status send_receipt_to_printer(const HardwareHandle& handle, std::span<const uint8_t> bytes);

// Up to three attempts to connect to host:port (3 s each) and write every byte, pausing 250 ms
// and then 500 ms between them through `sleep`; each failure is reported on `error_line`.
// Fails with "Could not reach network printer at host:port after 3 attempts: <last error>".
Status print_over_network(const std::string& host, uint16_t port, std::span<const uint8_t> bytes,
                          const std::function<void(std::chrono::milliseconds)>& sleep,
                          const std::function<void(const std::string&)>& error_line);

// One connection to host:port within the connect limit, closed again at once without writing.
Status reach_network_printer(const std::string& host, uint16_t port);

// Writes to the serial port `port`; when it does not open, hands the job to the print server's
// queue named by `port` (trimmed), else the default or first eligible one. A port that opened is never followed
// by the fallback, whatever its write gave (for instance not done within `write_limit`).
Status print_over_serial(const std::string& port, std::span<const uint8_t> bytes,
                         Spooler& spooler,
                         std::chrono::milliseconds write_limit =
                             std::chrono::milliseconds(kSerialTimeoutMs));

// One raw job "Quorvel POS Receipt" on the queue `printer_name`; fails unless the server took
// every byte.
Status print_to_queue(Spooler& spooler, const std::string& printer_name,
                      std::span<const uint8_t> bytes);

// A queue that may take a receipt: named, and no fax, XPS, OneNote or PDF queue.
bool is_receipt_queue(const SpoolerQueue& queue);

// The fallback alone: one raw job "Quorvel POS Receipt" on the queue whose name or port equals
// `wanted`, else on the server's default queue when eligible, else on the first eligible queue;
// never on a fax, XPS, OneNote or PDF queue.
Status print_through_spooler(Spooler& spooler, const std::string& wanted,
                             std::span<const uint8_t> bytes);

}  // namespace pos
