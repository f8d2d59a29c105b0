#pragma once
// Serial ports: what the machine has (for the printer detection list) and a raw line to a port
// for receipt bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace pos {

enum class SerialPortKind { Usb, Pci, Bluetooth, Other };

struct SerialPortInfo {
  std::string name;  // the path to open, e.g. /dev/ttyUSB0
  SerialPortKind kind = SerialPortKind::Other;
  // Only for Usb: a USB port without both ids is reported as Other.
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::optional<std::string> product;
};

class SerialPortEnumerator {
 public:
  virtual ~SerialPortEnumerator() = default;
  virtual Result<std::vector<SerialPortInfo>> list_ports() = 0;
};

// The ports libserialport finds on this machine (it never reports a PCI kind).
SerialPortEnumerator& system_serial_ports();

inline constexpr int kSerialTimeoutMs = 3000;

// Writes every byte to the non-blocking descriptor `fd`, the whole write bounded by `timeout_ms`,
// or fails with the system's error text. Serial lines and printer device files write through it.
Status write_all_within(int fd, std::span<const uint8_t> bytes, int timeout_ms);

// An open serial line at 9600 baud, 8N1, raw, no flow control. Closed when destroyed.
class SerialLine {
 public:
  // Fails with the system's error text, or when `path` is not a terminal device (a regular file
  // named like a port is never written to).
  static Result<SerialLine> open(const std::string& path);

  SerialLine(SerialLine&& other) noexcept;
  SerialLine& operator=(SerialLine&& other) noexcept;
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;
  ~SerialLine();

  // Writes every byte or fails with the system's error text; the whole write is bounded by
  // `timeout_ms`.
  Status write_all(std::span<const uint8_t> bytes, int timeout_ms = kSerialTimeoutMs);

 private:
  explicit SerialLine(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace pos
