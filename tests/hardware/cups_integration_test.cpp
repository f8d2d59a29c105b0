// The CUPS layer against the private cupsd of the test support, whose raw queue sends to a
// loopback listener of the test, so nothing reaches a real printer.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include "core/hardware/hardware_commands.h"
#include "core/hardware/printer_detection.h"
#include "tests/hardware/hardware_fixture.h"
#include "tests/support/private_cupsd.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::HardwareTest;
using testing_support::LoopbackPrinter;
using testing_support::PrivateCupsd;
using testing_support::kReceiptQueue;

// Swaps the base fixture's fake spooler and printer query for the system ones, so the commands
// talk to the private cupsd while the serial ports and windows stay fake.
class CupsIntegration : public HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    if (!testing_support::private_cupsd_available()) {
      GTEST_SKIP() << "cupsd or the CUPS socket backend is not installed (scripts/setup.sh "
                      "installs cups-daemon and cups)";
    }
    // The listener is a member and exists before SetUp runs, so its port can be given to the cupsd
    // here.
    cupsd_.emplace(env_.root() / "cups", printer_.port());
    ASSERT_TRUE(cupsd_->wait_until_listening()) << cupsd_->log();
    ::setenv("CUPS_SERVER", cupsd_->socket().c_str(), 1);
    cupsSetServer(nullptr);  // forget a server an earlier test of this process used
    handle_.spooler = &system_spooler();
    handle_.printer_query = &system_printer_query();
  }

  void TearDown() override {
    // TearDown also runs after a skipped SetUp; the optional is then empty and the reset does
    // nothing.
    cupsd_.reset();
    ::unsetenv("CUPS_SERVER");
    // Comes after the variable is unset, so that libcups does not pick the stopped server up
    // again.
    cupsSetServer(nullptr);
    HardwareTest::TearDown();
  }

  std::string device_uri() const { return "socket://127.0.0.1:" + std::to_string(printer_.port()); }

  LoopbackPrinter printer_;
  std::optional<PrivateCupsd> cupsd_;
};

TEST_F(CupsIntegration, AJobWithoutItsSerialPortReachesTheRawQueueByteForByte) {
  Json config = {{"printerConnectionType", "USB"}, {"printerPort", kReceiptQueue}};
  save_config(config.dump());
  // The zero at index 8 would cut the job to 8 of its 14 bytes if it were handled as C text, and
  // 0xFF is no valid UTF-8.
  std::vector<uint8_t> job = {0x1B, 0x40, 'T', 'o', 't', 'a', 'l', '\n', 0x00, 0xFF, 0x0D, 0x1D, 0x56, 0x00};
  Status sent = print_receipt_command(handle_, job);
  ASSERT_TRUE(sent.ok()) << sent.error().message << "\n" << cupsd_->log();
  EXPECT_EQ(printer_.received(), job) << cupsd_->log();
}

TEST_F(CupsIntegration, DetectionListsTheRawDefaultQueueOnly) {
  auto detected = detect_printers_command(handle_);
  ASSERT_TRUE(detected.ok());
  // The cupsd also has a Closed queue and may list a PDF one; the whole array is compared, so
  // either of them showing up here fails the test.
  OrderedJson expected = OrderedJson::array();
  expected.push_back({{"port", device_uri()},
                      {"description", "Windows network printer - " + std::string(kReceiptQueue) +
                                          " (" + device_uri() + ", default)"}});
  EXPECT_EQ(*detected, expected) << cupsd_->log();
}

TEST_F(CupsIntegration, TheServerListsEveryQueueInItsOrder) {
  auto queues = system_spooler().enumerate();
  ASSERT_TRUE(queues.ok()) << queues.error().message;
  std::vector<std::string> names;
  for (const auto& queue : *queues) names.push_back(queue.printer_name);
  if (std::find(names.begin(), names.end(), "PDF") == names.end()) {
    GTEST_SKIP() << "this cupsd does not list a queue whose backend is missing, so the PDF queue "
                    "cannot be shown left out";
  }
  // The receipt queue comes last in this order, which is why back() below is the entry whose port
  // must be the listener's address.
  EXPECT_EQ(names, (std::vector<std::string>{"Closed", "PDF", kReceiptQueue}));
  EXPECT_EQ(queues->back().port_name, device_uri());
}

}  // namespace
}  // namespace pos
