#pragma once
// The roads a raw printer job travels, with the bytes passed on unchanged: over TCP to a network
// printer, to a serial port (with the print server as fallback), or as a raw job on a print
// server's queue. Every function here blocks on the network or a device: call it from a worker
// thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/printing.h"
#include "platform/serial_ports.h"

namespace pos::platform {

inline constexpr const char* kReceiptDocumentName = "Quorvel POS Receipt";
inline constexpr int kNetworkPrintAttempts = 3;
inline constexpr std::chrono::milliseconds kNetworkConnectLimit{3000};
inline constexpr std::chrono::milliseconds kFirstNetworkRetryPause{250};

// Up to three attempts to connect to host:port (3 s each) and write every byte, pausing 250 ms
// and then 500 ms between them through `sleep`; each failure is reported on `error_line`.
// Fails with "Could not reach network printer at host:port after 3 attempts: <last error>".
Done print_over_network(const std::string& host, uint16_t port, std::span<const uint8_t> bytes,
                          const std::function<void(std::chrono::milliseconds)>& sleep,
                          const std::function<void(const std::string&)>& error_line);

// Writes to the serial port `port`; when it does not open, hands the job to the print server's
// queue named `fallback_queue` or the first eligible one. A port that opened is never followed by
// the fallback, whatever its write gave (for instance not done within `write_limit`).
Done print_over_serial(const std::string& port, const std::string& fallback_queue,
                         std::span<const uint8_t> bytes, Spooler& spooler,
                         std::chrono::milliseconds write_limit =
                             std::chrono::milliseconds(kSerialTimeoutMs));

// The fallback alone: one raw job on the queue whose name or port equals `wanted`, else on the
// first eligible queue.
Done print_through_spooler(Spooler& spooler, const std::string& wanted,
                             std::span<const uint8_t> bytes);

// One raw job "Quorvel POS Receipt" on the queue `printer_name`; fails unless the server took
// every byte.
Done print_to_queue(Spooler& spooler, const std::string& printer_name,
                      std::span<const uint8_t> bytes);

// A queue that may take a receipt: named, and no fax, XPS, OneNote or PDF queue.
bool is_receipt_queue(const SpoolerQueue& queue);

}  // namespace pos::platform
