// Printing through CUPS. Queues are read with one IPP CUPS-Get-Printers request to the server
// itself: the destination helpers of libcups also browse the network for printers by DNS-SD,
// which would offer (and print to) devices that are no queue of this till.
#include <cups/cups.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/hardware/printing.h"

namespace pos {
namespace {

constexpr int kConnectTimeoutMs = 30000;

// One queue as the server's reply describes it. An attribute the reply leaves out keeps its
// default, so a queue without printer-is-accepting-jobs counts as not accepting.
struct QueueState {
  std::string name;
  std::string device_uri;
  bool accepting = false;
  int state = 0;  // IPP printer-state: 3 idle, 4 processing, 5 stopped
};

// Gives the text of the latest CUPS call, so it must run before another request on this thread
// replaces it.
std::string last_cups_error() {
  const char* text = cupsLastErrorString();
  return text != nullptr && *text != '\0' ? text : "print server error";
}

// One connection per call: libcups keeps its errors per thread, and the server may be restarted
// between two receipts.
class Connection {
 public:
  Connection()
      : http_(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                           kConnectTimeoutMs, nullptr)),
        error_(errno) {}
  ~Connection() {
    if (http_ != nullptr) httpClose(http_);
  }
  // Two copies would close the same connection twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  http_t* get() const { return http_; }
  std::string failure() const {
    // An errno of 0 is shown as a refused connection, so the message never reads like a success.
    return std::string("Could not connect to the print server ") + cupsServer() + ": " +
           std::strerror(error_ != 0 ? error_ : ECONNREFUSED);
  }

 private:
  // Declared before error_ on purpose: members are initialised in this order, and errno has to be
  // read right after the connect.
  http_t* http_;
  int error_;
};

// Gives an empty list when the server answers "not found" and an error for every other failed
// request. The connection stays the caller's.
Result<std::vector<QueueState>> read_queues(http_t* http) {
  static const char* const kAttributes[] = {"printer-name", "device-uri",
                                            "printer-is-accepting-jobs", "printer-state"};
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
  // cupsDoRequest frees the request whatever the outcome, so only the response is deleted here.
  ipp_t* response = cupsDoRequest(http, request, "/");
  ipp_status_t status = cupsLastError();
  // IPP's successful statuses run up to OK_CONFLICTING, so a reply with ignored or conflicting
  // attributes is still read.
  if (response == nullptr || status > IPP_STATUS_OK_CONFLICTING) {
    if (response != nullptr) ippDelete(response);
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<QueueState>{};  // no queues
    return fail(last_cups_error());
  }
  std::vector<QueueState> queues;
  ipp_attribute_t* attr = ippFirstAttribute(response);
  // The reply is one flat attribute list in which each unbroken run of printer-group attributes is
  // one queue. The loop skips to the next run and the inner loop consumes it. Two queues arrive as
  // operation attributes, a printer run, a separator outside the printer group, and a second
  // printer run, which gives two entries.
  while (attr != nullptr) {
    while (attr != nullptr && ippGetGroupTag(attr) != IPP_TAG_PRINTER) attr = ippNextAttribute(response);
    if (attr == nullptr) break;
    QueueState queue;
    for (; attr != nullptr && ippGetGroupTag(attr) == IPP_TAG_PRINTER;
         attr = ippNextAttribute(response)) {
      const char* name = ippGetName(attr);
      // A null name must not reach the string_view constructor below.
      if (name == nullptr) continue;
      std::string_view key(name);
      if (key == "printer-name") {
        if (const char* text = ippGetString(attr, 0, nullptr)) queue.name = text;
      } else if (key == "device-uri") {
        if (const char* text = ippGetString(attr, 0, nullptr)) queue.device_uri = text;
      } else if (key == "printer-is-accepting-jobs") {
        queue.accepting = ippGetBoolean(attr, 0) != 0;
      } else if (key == "printer-state") {
        queue.state = ippGetInteger(attr, 0);
      }
    }
    // Without a name no job could be sent to the queue, so it is left out.
    if (!queue.name.empty()) queues.push_back(std::move(queue));
  }
  ippDelete(response);
  return queues;
}

// A missing reply, a failed status and a reply without a name all give nothing, so a listing still
// succeeds with no queue marked as default.
std::optional<std::string> read_default_queue(http_t* http) {
  static const char* const kAttributes[] = {"printer-name"};
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                kAttributes);
  ipp_t* response = cupsDoRequest(http, request, "/");
  if (response == nullptr) return std::nullopt;
  std::optional<std::string> name;
  if (cupsLastError() <= IPP_STATUS_OK_CONFLICTING) {
    ipp_attribute_t* attr = ippFindAttribute(response, "printer-name", IPP_TAG_NAME);
    if (attr != nullptr && ippGetString(attr, 0, nullptr) != nullptr) {
      // The text belongs to the response, so it is copied before ippDelete frees it.
      name = ippGetString(attr, 0, nullptr);
    }
  }
  ippDelete(response);
  return name;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // Taking the byte as unsigned char matters: tolower is undefined for the negative values that
  // bytes above 127 can have as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The detection list's name test: 'Microsoft Print to PDF|Microsoft XPS|OneNote|Fax' matched
// case-insensitively anywhere in the name.
bool is_excluded_from_detection(const std::string& name) {
  std::string lowered = lower_ascii(name);
  // Only the name is lowered, so the patterns themselves must stay in lower case. "Office-FAX-2"
  // is excluded through "fax".
  for (std::string_view pattern : {"microsoft print to pdf", "microsoft xps", "onenote", "fax"}) {
    if (lowered.find(pattern) != std::string::npos) return true;
  }
  return false;
}

// The closest Win32_Printer status: 3 idle, 4 printing, 6 stopped printing, 2 unknown.
int printer_status_code(int ipp_state) {
  // A queue whose state was missing from the reply still has 0 and so becomes 2.
  switch (ipp_state) {
    case IPP_PSTATE_IDLE: return 3;
    case IPP_PSTATE_PROCESSING: return 4;
    case IPP_PSTATE_STOPPED: return 6;
    default: return 2;
  }
}

// The queue's state as the printer list shows it.
std::string state_text(int ipp_state) {
  switch (ipp_state) {
    case IPP_PSTATE_IDLE: return "idle";
    case IPP_PSTATE_PROCESSING: return "printing";
    case IPP_PSTATE_STOPPED: return "stopped";
    default: return "";
  }
}

class CupsSpooler final : public Spooler {
 public:
  // Lists every named queue together with its accepting flag, without the filters that
  // list_printers_json applies.
  Result<std::vector<SpoolerQueue>> enumerate() override {
    Connection connection;
    if (connection.get() == nullptr) return fail(connection.failure());
    auto queues = read_queues(connection.get());
    if (!queues) return std::move(queues).error();
    std::optional<std::string> default_name = read_default_queue(connection.get());
    std::vector<SpoolerQueue> listed;
    for (auto& queue : *queues) {
      // Compared before the next statement moves the name out of the queue.
      bool is_default = default_name && *default_name == queue.name;
      listed.push_back({std::move(queue.name), std::move(queue.device_uri), state_text(queue.state),
                        queue.accepting, is_default});
    }
    return listed;
  }

  // Creates a job, starts its one document, writes the bytes and finishes it, in that order on one
  // connection. The raw format keeps CUPS from filtering the bytes, so printer commands arrive
  // unchanged. The byte count returned means that the server took the document, not that it has
  // been printed.
  Result<size_t> print_raw(const std::string& printer_name, const std::string& document_name,
                           std::span<const uint8_t> bytes) override {
    Connection connection;
    http_t* http = connection.get();
    if (http == nullptr) return fail(connection.failure());
    int job = cupsCreateJob(http, printer_name.c_str(), document_name.c_str(), 0, nullptr);
    // Job number 0 is how cupsCreateJob reports a failure.
    if (job == 0) return fail(last_cups_error());
    if (cupsStartDocument(http, printer_name.c_str(), job, document_name.c_str(), CUPS_FORMAT_RAW,
                          1) != HTTP_STATUS_CONTINUE) {
      // The job exists by now, so it is cancelled and not left waiting for a document. The error
      // text is taken first because the cancel makes a request of its own.
      std::string error = last_cups_error();
      cupsCancelJob2(http, printer_name.c_str(), job, 0);
      return fail(std::move(error));
    }
    // Empty input skips the write and counts as written; the document is then finished without
    // content.
    bool written = bytes.empty() ||
                   cupsWriteRequestData(http, reinterpret_cast<const char*>(bytes.data()),
                                        bytes.size()) == HTTP_STATUS_CONTINUE;
    // The document is finished whatever the write gave, so the request is never left open.
    ipp_status_t finished = cupsFinishDocument(http, printer_name.c_str());
    if (!written || finished > IPP_STATUS_OK_CONFLICTING) return fail(last_cups_error());
    return bytes.size();
  }
};

class CupsPrinterQuery final : public PrinterQuery {
 public:
  Result<std::string> list_printers_json() override {
    Connection connection;
    if (connection.get() == nullptr) return fail(connection.failure());
    auto queues = read_queues(connection.get());
    if (!queues) return std::move(queues).error();
    std::optional<std::string> default_name = read_default_queue(connection.get());
    nlohmann::ordered_json printers = nlohmann::ordered_json::array();
    for (const auto& queue : *queues) {
      // Detection offers only queues that accept jobs, are not on the excluded names and do not
      // print to a PDF file through cups-pdf.
      if (!queue.accepting || is_excluded_from_detection(queue.name) ||
          is_pdf_queue_uri(queue.device_uri)) {
        continue;
      }
      printers.push_back({{"Name", queue.name},
                          {"PortName", queue.device_uri},
                          {"Default", default_name && *default_name == queue.name},
                          {"PrinterStatus", printer_status_code(queue.state)}});
    }
    // Invalid UTF-8 in a name is replaced, where the default handler would throw. With no queue
    // left the text is an empty array.
    return printers.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
};

}  // namespace

bool is_pdf_queue_uri(std::string_view device_uri) {
  // Searching backwards from position 0 tests the prefix alone: "CUPS-PDF:/" matches, a URI with
  // that text further in does not.
  return lower_ascii(device_uri).rfind("cups-pdf:", 0) == 0;
}

Spooler& system_spooler() {
  // Built on the first call and shared from then on. The class holds no data and each call opens
  // its own connection, so callers on several threads share no state through it.
  static CupsSpooler spooler;
  return spooler;
}

PrinterQuery& system_printer_query() {
  static CupsPrinterQuery query;
  return query;
}

}  // namespace pos
