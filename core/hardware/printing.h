#pragma once
// The till's view of the machine's printing system: the queues it may hand a raw receipt to and
// the printer list a settings screen offers. Each is a small interface so that tests run against
// fakes and never reach the printers of the machine they run on.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pos {

struct SpoolerQueue {
  std::string printer_name;
  std::string port_name;  // the queue's device URI ("socket://10.0.0.5:9100", "usb://…")
  std::string state = {};  // "idle", "printing" or "stopped"; empty when the server did not say
  bool accepting = true;   // the server takes new jobs for it
  bool is_default = false;  // the server's default destination
};

class Spooler {
 public:
  virtual ~Spooler() = default;
  // The print server's own queues, in the server's order.
  virtual Result<std::vector<SpoolerQueue>> enumerate() = 0;
  // Sends `bytes` unchanged as one raw job; the number of bytes the server took, or the
  // system's error text.
  virtual Result<size_t> print_raw(const std::string& printer_name, const std::string& document_name,
                                   std::span<const uint8_t> bytes) = 0;
};

class PrinterQuery {
 public:
  virtual ~PrinterQuery() = default;
  // A compact JSON array of {"Name", "PortName", "Default", "PrinterStatus"} objects: the queues
  // that accept jobs, without fax, XPS, OneNote and PDF queues. An error when the print server
  // cannot be asked.
  virtual Result<std::string> list_printers_json() = 0;
};

// A queue that makes PDF files rather than receipts (device URI "cups-pdf:…", any case).
bool is_pdf_queue_uri(std::string_view device_uri);

// The print server named by CUPS_SERVER / the client configuration (CUPS on this platform).
Spooler& system_spooler();
PrinterQuery& system_printer_query();

}  // namespace pos
