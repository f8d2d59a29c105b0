/*
 * Sends receipt bytes by one of three roads: TCP to a network printer, a serial line, or the print
 * spooler when the serial port cannot be opened. Each test saves a config that selects the road,
 * sends a job, and looks at what arrived at the loopback printer, the pseudo-terminal or the fake
 * spooler. An enumerate_calls of 0 is the proof that no fallback was tried. The cash drawer pulse
 * travels the same way as a receipt.
 */
#include "core/hardware/receipt_printing.h"

#include <gtest/gtest.h>

#include "core/hardware/cash_drawer.h"
#include "core/hardware/hardware_commands.h"
#include "tests/hardware/hardware_fixture.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::closed_loopback_port;
using testing_support::HardwareTest;
using testing_support::LoopbackPrinter;
using testing_support::PtyPair;

// The job holds bytes that a careless layer would change: a line feed, a 0xFF and zeros. Code
// treating it as a C string would stop at the sixth byte.
const std::vector<uint8_t> kJob = {0x1B, 0x40, 'H', 'i', '\n', 0x00, 0xFF, 0x1D, 0x56, 0x00};

// The port goes in as a bare JSON number, not as a text.
std::string network_config(uint16_t port) {
  return R"({"printerConnectionType":"Network","printerIpAddress":"127.0.0.1","printerTcpPort":)" +
         std::to_string(port) + "}";
}

class ReceiptPrintingTest : public HardwareTest {
 protected:
  // Nothing exists at this path, so opening it fails with "No such file or directory", which the
  // fallback message quotes.
  std::string missing_port() const { return (env_.root() / "no-such-tty").string(); }
  // Any connection other than the exact word Network leads to the serial road, so the default
  // "USB" is enough for the serial tests.
  void use_serial_port(const std::string& port, const std::string& connection = "USB") {
    Json config = {{"printerConnectionType", connection}, {"printerPort", port}};
    save_config(config.dump());
  }
};

TEST_F(ReceiptPrintingTest, ANetworkPrinterReceivesExactlyTheBytes) {
  LoopbackPrinter printer;
  save_config(network_config(printer.port()));
  Status sent = print_receipt_command(handle_, kJob);
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ(printer.received(), kJob);
  EXPECT_TRUE(error_lines_.empty());
  EXPECT_EQ(spooler_.enumerate_calls, 0);
}

TEST_F(ReceiptPrintingTest, AnEmptyJobStillConnectsAndIsLogged) {
  LoopbackPrinter printer;
  save_config(network_config(printer.port()));
  // The command wrapper is bypassed here, which shows that send_receipt_to_printer writes the
  // print_receipt log line itself, even for zero bytes.
  ASSERT_TRUE(send_receipt_to_printer(handle_, {}).ok());
  EXPECT_TRUE(printer.received().empty());
  auto lines = testing_support::log_lines(env_.app_data_dir());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("[INFO] [command] print_receipt bytes=0"), std::string::npos);
}

TEST_F(ReceiptPrintingTest, AnUnreachablePrinterIsTriedThreeTimesWithGrowingPauses) {
  uint16_t port = closed_loopback_port();
  save_config(network_config(port));
  // A usable queue is on offer, so the zero enumerate calls below mean the network road does not
  // fall back, not that there was nothing to fall back to.
  spooler_.queues = {{"Receipt", "usb://EPSON/TM-T20"}};
  Status sent = send_receipt_to_printer(handle_, kJob);
  ASSERT_FALSE(sent.ok());
  std::string address = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(sent.error().message, "Could not reach network printer at " + address +
                                      " after 3 attempts: Connection refused");
  ASSERT_EQ(error_lines_.size(), 3u);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_EQ(error_lines_[attempt - 1],
              "[pos-desktop] print_receipt: Network printer at " + address + " failed on attempt " +
                  std::to_string(attempt) + "/3: Connection refused");
  }
  // Pauses lie between attempts: 250 ms after the first failure and 500 ms after the second. The
  // third failure ends the job at once, so three attempts give two pauses.
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250),
                                                             std::chrono::milliseconds(500)}));
  EXPECT_EQ(spooler_.enumerate_calls, 0);
  EXPECT_TRUE(spooler_.jobs.empty());
}

TEST_F(ReceiptPrintingTest, OnlyTheExactWordNetworkSelectsTheNetworkRoad) {
  // The word is compared without trimming or case folding. Each variant takes the serial road,
  // fails to open the missing port and ends in the spooler, so one spooled job proves that the
  // network settings were ignored.
  for (const char* connection : {"network", " Network", "Network ", "NETWORK"}) {
    // The list is emptied each round because the size check below expects exactly one job.
    spooler_.jobs.clear();
    spooler_.queues = {{"Receipt", "usb://EPSON/TM-T20"}};
    Json config = {{"printerConnectionType", connection},
                   {"printerIpAddress", "127.0.0.1"},
                   {"printerTcpPort", closed_loopback_port()},
                   {"printerPort", missing_port()}};
    save_config(config.dump());
    ASSERT_TRUE(send_receipt_to_printer(handle_, kJob).ok()) << connection;
    ASSERT_EQ(spooler_.jobs.size(), 1u) << connection;
  }
  EXPECT_TRUE(error_lines_.empty());
}

TEST_F(ReceiptPrintingTest, TheCashDrawerPulseIsTheStandardFiveBytesWhateverThePin) {
  LoopbackPrinter printer;
  Json config = Json::parse(network_config(printer.port()));
  // The third byte of the pulse stays 0x00 although the config names pin 5.
  config["drawerPin"] = 5;
  save_config(config.dump());
  Status opened = open_cash_drawer_command(handle_);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(printer.received(), (std::vector<uint8_t>{0x1B, 0x70, 0x00, 0x19, 0xFA}));
  auto lines = testing_support::log_lines(env_.app_data_dir());
  ASSERT_GE(lines.size(), 2u);
  // The command logs its own line before it hands the five bytes to the receipt path, so its line
  // is the last but one.
  EXPECT_NE(lines[lines.size() - 2].find("[INFO] [command] open_cash_drawer"), std::string::npos);
  EXPECT_NE(lines.back().find("[INFO] [command] print_receipt bytes=5"), std::string::npos);
}

TEST_F(ReceiptPrintingTest, TheCashDrawerFailsLikeAReceipt) {
  save_config(network_config(closed_loopback_port()));
  Status opened = open_cash_drawer_command(handle_);
  ASSERT_FALSE(opened.ok());
  // rfind with position 0 tests for a prefix; the port number after the colon differs from run to
  // run.
  EXPECT_EQ(opened.error().message.rfind("Could not reach network printer at 127.0.0.1:", 0), 0u);
  EXPECT_EQ(error_lines_.size(), 3u);
}

TEST_F(ReceiptPrintingTest, APseudoTerminalNamedAsThePortReceivesTheBytesUnchanged) {
  PtyPair pty;
  // The slave path plays the serial port, and reading the master shows what a device on the line
  // would receive.
  use_serial_port(pty.slave_path());
  Status sent = send_receipt_to_printer(handle_, kJob);
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  // Raw line: the line feed is not turned into CR LF, 0xFF is not doubled.
  EXPECT_EQ(pty.read_master(kJob.size()), kJob);
  EXPECT_EQ(spooler_.enumerate_calls, 0);
}

TEST_F(ReceiptPrintingTest, AMissingSerialPortFallsBackToTheSpooler) {
  struct Case {
    const char* name;
    std::vector<SpoolerQueue> queues;
    std::string wanted;  // printerPort; the missing serial path when empty
    std::string chosen;
  };
  // The wanted text is trimmed and matched against queue names and ports; next comes the server's
  // default, then the first eligible queue. Excluded queues, such as PDF or Fax, lose even when
  // named exactly: wanting "PDF" still gives Front. A queue with an empty name is passed over too,
  // even if its port matches.
  const std::vector<Case> cases = {
      {"by name, spaces around", {{"Kitchen", "usb://A"}, {"Front", "usb://B"}}, "  Front ", "Front"},
      {"by port", {{"Kitchen", "usb://A"}, {"Front", "socket://10.0.0.9"}}, "socket://10.0.0.9", "Front"},
      {"first eligible", {{"Kitchen", "usb://A"}, {"Front", "usb://B"}}, "", "Kitchen"},
      {"the server's default before the first",
       {{"Kitchen", "usb://A"}, {"Front", "usb://B", "idle", true, true}}, "", "Front"},
      {"a named queue before the default",
       {{"Kitchen", "usb://A"}, {"Front", "usb://B", "idle", true, true}}, "Kitchen", "Kitchen"},
      {"skips a PDF queue listed first", {{"PDF", "cups-pdf:/"}, {"Front", "usb://B"}}, "", "Front"},
      {"PDF queue named exactly", {{"PDF", "cups-pdf:/"}, {"Front", "usb://B"}}, "PDF", "Front"},
      {"excluded name named exactly",
       {{"Fax", "usb://F"}, {"OneNote (Desktop)", "x"}, {"Front", "usb://B"}}, "Fax", "Front"},
      {"empty names never chosen", {{"", "usb://A"}, {"Front", "usb://B"}}, "usb://A", "Front"},
  };
  for (const Case& c : cases) {
    spooler_.jobs.clear();
    spooler_.queues = c.queues;
    // None of the wanted texts opens as a serial line, so a queue name in printerPort reaches the
    // spooler just as a missing device does.
    use_serial_port(c.wanted.empty() ? missing_port() : c.wanted);
    Status sent = send_receipt_to_printer(handle_, kJob);
    ASSERT_TRUE(sent.ok()) << c.name << ": " << sent.error().message;
    ASSERT_EQ(spooler_.jobs.size(), 1u) << c.name;
    EXPECT_EQ(spooler_.jobs[0].printer_name, c.chosen) << c.name;
    EXPECT_EQ(spooler_.jobs[0].document_name, "Quorvel POS Receipt") << c.name;
    EXPECT_EQ(spooler_.jobs[0].bytes, kJob) << c.name;
  }
}

TEST_F(ReceiptPrintingTest, AFailedFallbackNamesThePortTheOpenErrorAndTheReason) {
  struct Case {
    const char* name;
    std::vector<SpoolerQueue> queues;
    std::optional<std::string> enumerate_error;
    std::optional<size_t> accept_at_most;
    std::string reason;
  };
  // In the short write case the spooler takes 3 of the 5 bytes, and this counts as a failure
  // although part of the receipt was accepted.
  const std::vector<Case> cases = {
      {"no physical printer",
       {{"Microsoft Print to PDF", "PORTPROMPT:"}, {"Fax", "SHRFAX:"}}, {}, {}, "No ready physical printer detected."},
      {"no queues at all", {}, {}, {}, "No ready physical printer detected."},
      {"server unreachable", {}, "Could not connect to the print server", {}, "Could not connect to the print server"},
      {"short write", {{"Front", "usb://B"}}, {}, 3, "Only wrote 3 of 5 receipt bytes."},
  };
  for (const Case& c : cases) {
    // All three spooler settings are assigned on each round, so that an error or limit from one
    // case cannot leak into the next.
    spooler_.queues = c.queues;
    spooler_.enumerate_error = c.enumerate_error;
    spooler_.accept_at_most = c.accept_at_most;
    use_serial_port(missing_port());
    Status sent = send_receipt_to_printer(handle_, std::vector<uint8_t>{1, 2, 3, 4, 5});
    ASSERT_FALSE(sent.ok()) << c.name;
    EXPECT_EQ(sent.error().message, "Could not open " + missing_port() +
                                        " (No such file or directory). Windows printer fallback "
                                        "failed: " + c.reason)
        << c.name;
  }
}

TEST_F(ReceiptPrintingTest, APortThatOpensButCannotTakeTheJobNeverFallsBack) {
  PtyPair pty;  // nobody reads the master, so the line fills up
  use_serial_port(pty.slave_path());
  spooler_.queues = {{"Front", "usb://B"}};
  // A zero limit spares the test a real wait; the job of 1,048,576 bytes is far more than the line
  // can buffer.
  handle_.serial_write_limit = std::chrono::milliseconds(0);
  Status sent = send_receipt_to_printer(handle_, std::vector<uint8_t>(1 << 20, 'x'));
  ASSERT_FALSE(sent.ok());
  // The timeout is returned as it is. Some bytes may already be out, so a second try through the
  // spooler could print the start of the receipt twice.
  EXPECT_EQ(sent.error().message, "Operation timed out");
  EXPECT_EQ(spooler_.enumerate_calls, 0);
}

TEST_F(ReceiptPrintingTest, AWriteToALineWhoseOtherEndClosedFails) {
  PtyPair pty;
  auto line = SerialLine::open(pty.slave_path());
  ASSERT_TRUE(line.ok()) << line.error().message;
  // The line must be open before the master closes; otherwise the open, not the write, would meet
  // the error.
  pty.close_master();
  Status written = line->write_all(kJob);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "Input/output error");
}

TEST_F(ReceiptPrintingTest, AFileThatIsNoTerminalIsNeverWrittenAsAPort) {
  // An ordinary file bearing a port's name opens without trouble as a file, so the terminal check
  // is what protects its content. The job goes to the spooler instead.
  fs::path planted = env_.root() / "COM3";
  testing_support::write_whole_file(planted, "keep me");
  spooler_.queues = {{"Front", "usb://B"}};
  use_serial_port(planted.string());
  ASSERT_TRUE(send_receipt_to_printer(handle_, kJob).ok());
  EXPECT_EQ(testing_support::read_whole_file(planted), "keep me");
  EXPECT_EQ(spooler_.jobs.size(), 1u);
}

TEST_F(ReceiptPrintingTest, ReceiptBytesArgumentIsAnArrayOfBytes) {
  auto bytes = read_receipt_bytes(Json::parse("[0, 27, 255]"));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, (std::vector<uint8_t>{0, 27, 255}));
  // Values out of range are refused, not narrowed: cast to uint8_t, 256 would become 0 and -1
  // would become 255. A base64 text is no substitute for the array.
  for (const char* bad : {"[256]", "[-1]", "[1.5]", "[\"1\"]", "\"AAE=\"", "null"}) {
    EXPECT_FALSE(read_receipt_bytes(Json::parse(bad)).ok()) << bad;
  }
}

}  // namespace
}  // namespace pos
