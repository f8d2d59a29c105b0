/*
 * Runs the print, test, list and check commands end to end and compares what arrives at the
 * printer with the encoded job. The first group uses the fixture's doubles, loopback sockets, a
 * pseudo-terminal and plain files to cover each route and its refusals. The second sends a job
 * through a private CUPS server, and the third starts the command-line tool as a separate process.
 * The CUPS library keeps its server choice as process-wide state, so fixtures that change
 * CUPS_SERVER also reset the library before and after each test.
 */
#include "core/hardware/thermal_printer/thermal_printer.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "core/hardware/printing.h"
#include "tests/hardware/thermal_printer/thermal_fixture.h"
#include "tests/support/private_cupsd.h"

namespace pos {
namespace {

using nlohmann::json;
using testing_support::error_of;
using testing_support::count_of;
using testing_support::encoded;
using testing_support::golden;
using testing_support::hex;
using testing_support::LoopbackPrinter;
using testing_support::make_job;
using testing_support::receipt_job;
namespace thermal = pos::thermal_printer;

std::string loopback_name(uint16_t port) { return "socket://127.0.0.1:" + std::to_string(port); }

// The print command expects its job under this key; an object without it is refused.
json print_args(const json& job) { return {{"printJobRequest", job}}; }

// A fully valid request, from which the flag tests spoil or remove one entry at a time.
json test_request(const json& job) {
  return {{"printTestRequest",
           {{"printer_info", job},
            {"include_text", true},
            {"include_text_styles", true},
            {"include_alignment", true},
            {"include_separators", true},
            {"include_qr", false},
            {"cut_paper", true},
            {"test_feed", true}}}};
}

// The page's printer test job.
json printer_test_job(const std::string& printer) {
  // Each section is an object with a single key that names its kind, and the array order is the
  // print order.
  json sections = json::array({
      {{"Title", {{"text", "POS Printer Test"}, {"styles", {{"align", "center"}, {"bold", true}, {"size", "double"}}}}}},
      {{"Line", {{"character", "="}}}},
      {{"Text", {{"text", "Printer: " + printer}}}},
      {{"Text", {{"text", "Paper: 80mm"}}}},
      {{"Line", {{"character", "-"}}}},
      {{"Text", {{"text", "Thermal printer plugin is configured."}, {"styles", {{"align", "center"}, {"bold", true}}}}}},
      {{"Feed", {{"feed_type", "lines"}, {"value", 4}}}},
      {{"Cut", {{"mode", "full"}, {"feed", 4}}}},
  });
  return make_job(printer, "Mm80", std::move(sections), "ACCENT_REMOVER");
}

// Commands against the doubles, with CUPS pointed at a socket path inside the test's own folder.
class ThermalPrinterCommands : public testing_support::ThermalPrinterTest {
 protected:
  void SetUp() override {
    ThermalPrinterTest::SetUp();
    // Nothing here may reach the machine's own print server.
    ::setenv("CUPS_SERVER", (env_.root() / "no-cupsd.sock").c_str(), 1);
    // Passing null makes the library forget the server it has chosen and read the environment
    // again. Without it, the new CUPS_SERVER value could be ignored.
    cupsSetServer(nullptr);
  }
  void TearDown() override {
    ::unsetenv("CUPS_SERVER");
    // Must follow the unsetenv, or the library could pick up the test's socket path again for
    // later tests.
    cupsSetServer(nullptr);
  }

  // The check does not stop the test: if the job is accepted after all, the returned text starts
  // with "answered", and the caller's comparison shows it.
  std::string refusal(const json& job) {
    Result<Json> answer = thermal::print_thermal_printer(devices_, print_args(job));
    EXPECT_FALSE(answer.ok());
    return error_of(answer);
  }
};

TEST_F(ThermalPrinterCommands, AReceiptReachesANetworkPrinter) {
  LoopbackPrinter printer;
  json job = receipt_job(loopback_name(printer.port()));
  Result<Json> answer = thermal::print_thermal_printer(devices_, print_args(job));
  ASSERT_TRUE(answer.ok()) << error_of(answer);
  EXPECT_TRUE(answer.value().is_null());
  std::vector<uint8_t> bytes = printer.received();
  // The slices below read the first two and last three bytes, so a shorter answer has to stop the
  // test here.
  ASSERT_GE(bytes.size(), 5u);
  // ESC @ resets the printer, so it has to come before anything else in the job. The cut checked
  // further down must be the very last command.
  EXPECT_EQ(hex({bytes.data(), 2}), "1B 40");
  EXPECT_EQ(count_of(bytes, golden("'Bismillah Traders'")), 1u);
  EXPECT_EQ(count_of(bytes, golden("1B 70 00 19 FA")), 1u);
  EXPECT_EQ(hex({bytes.data() + bytes.size() - 3, 3}), "1D 56 00");
  // The expected bytes come from the program's own encoder, so this comparison proves delivery and
  // not encoding. The fixed sequences above are what tie the content down.
  EXPECT_EQ(bytes, encoded(job));
  EXPECT_TRUE(error_lines_.empty());
}

TEST_F(ThermalPrinterCommands, AFaultyJobIsRefusedBeforeAnythingIsSent) {
  testing_support::SilentListener listener;
  json job = receipt_job(loopback_name(listener.port()));
  // Replaces the section at index 2 with an unknown kind. The message counts from one, hence
  // "section 3".
  job["sections"][2] = {{"Receipt", {{"text", "x"}}}};
  std::string error = refusal(job);
  EXPECT_NE(error.find("section 3"), std::string::npos) << error;
  // The address is reachable, so a connection would have shown up here. The whole job must be
  // validated before the printer is contacted.
  EXPECT_FALSE(listener.has_pending_connection());
}

// All of these get the same message, whatever the reason. PDF exists in the spooler but is not
// listed as a printer, and "kitchen" fails because names are case-sensitive. The socket names lack
// a host, have a port outside 1 to 65535 or one with a letter in it, or leave a bracket open.
// /etc/passwd shows that an arbitrary path is not taken for a device file.
TEST_F(ThermalPrinterCommands, NamesThatAreNoListedPrinterAreNotFound) {
  spooler_.queues = {{"PDF", "cups-pdf:/", "idle"}, {"Kitchen", "socket://10.1.2.3:9100", "idle"}};
  for (const char* name : {"Nope", "PDF", "kitchen", "socket://", "socket://:9100", "socket://127.0.0.1:0",
                           "socket://127.0.0.1:65536", "socket://127.0.0.1:91a", "socket://[::1", "/etc/passwd"}) {
    EXPECT_EQ(refusal(make_job(name, "Mm58", json::array())), std::string("Printer ") + name + " was not found");
  }
  EXPECT_TRUE(spooler_.jobs.empty());
}

TEST_F(ThermalPrinterCommands, AnUnreachableNetworkPrinterIsTriedThreeTimes) {
  // A port with no listener, so that connecting fails.
  uint16_t port = testing_support::closed_loopback_port();
  std::string error = refusal(make_job(loopback_name(port), "Mm58", json::array()));
  std::string address = "127.0.0.1:" + std::to_string(port);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // system's own reason follows and is left unchecked.
  EXPECT_EQ(error.rfind("Could not reach network printer at " + address + " after 3 attempts: ", 0), 0u) << error;
  // Three attempts have two pauses between them, the second twice as long as the first, and none
  // after the last failure. Each attempt also writes one error line.
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250),
                                                             std::chrono::milliseconds(500)}));
  EXPECT_EQ(error_lines_.size(), 3u);
}

TEST_F(ThermalPrinterCommands, AListedQueueTakesARawJob) {
  // The wanted queue is second, so a job sent simply to the first one would be noticed.
  spooler_.queues = {{"Kitchen", "socket://10.1.2.3:9100", "idle"}, {"TM-T20", "usb://EPSON/TM-T20", "idle"}};
  json job = printer_test_job("TM-T20");
  Result<Json> answer = thermal::print_thermal_printer(devices_, print_args(job));
  ASSERT_TRUE(answer.ok()) << error_of(answer);
  ASSERT_EQ(spooler_.jobs.size(), 1u);
  EXPECT_EQ(spooler_.jobs[0].printer_name, "TM-T20");
  EXPECT_EQ(spooler_.jobs[0].document_name, "Quorvel POS Receipt");
  EXPECT_EQ(spooler_.jobs[0].bytes, encoded(job));

  // The spooler now takes only 10 bytes. A short write must be reported with both counts and not
  // pass as success.
  spooler_.accept_at_most = 10;
  EXPECT_EQ(refusal(job), "Only wrote 10 of " + std::to_string(encoded(job).size()) + " receipt bytes.");
}

TEST_F(ThermalPrinterCommands, AListedSerialPortTakesTheJob) {
  // A pseudo-terminal stands in for the serial line: the command opens the slave end by its path,
  // and the test reads the master end.
  testing_support::PtyPair pty;
  SerialPortInfo port;
  port.name = pty.slave_path();
  serial_.ports = std::vector<SerialPortInfo>{port};
  json job = printer_test_job(pty.slave_path());
  Result<Json> answer = thermal::print_thermal_printer(devices_, print_args(job));
  ASSERT_TRUE(answer.ok()) << error_of(answer);
  std::vector<uint8_t> expected = encoded(job);
  // Equality requires the terminal to be set to pass bytes through unchanged, with no newline
  // translation.
  EXPECT_EQ(pty.read_master(expected.size()), expected);
  EXPECT_EQ(spooler_.enumerate_calls, 1);  // the list, never the fallback
  EXPECT_TRUE(spooler_.jobs.empty());
}

TEST_F(ThermalPrinterCommands, AListedSerialPortThatDoesNotOpenFailsAndNoQueueGetsTheJob) {
  SerialPortInfo port;
  port.name = "/nonexistent/ttyPOS0";
  serial_.ports = std::vector<SerialPortInfo>{port};
  // Front is an idle default queue that could take the job. It is there to show that a named
  // serial printer that fails is an error and not a reason to print somewhere else.
  spooler_.queues = {{"Front", "usb://B", "idle", true, true}};
  Result<Json> answer = thermal::print_thermal_printer(devices_, print_args(printer_test_job(port.name)));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(error_of(answer).rfind("Could not open the serial printer /nonexistent/ttyPOS0: ", 0), 0u) << error_of(answer);
  EXPECT_TRUE(spooler_.jobs.empty());
}

TEST_F(ThermalPrinterCommands, AUsbDeviceFileIsWrittenDirectly) {
  std::string device = (usb_dir_ / "lp0").string();
  // The file must exist beforehand, since device files are found by listing the folder.
  std::ofstream(device).close();
  json job = printer_test_job(device);
  Result<Json> answer = thermal::print_thermal_printer(devices_, print_args(job));
  ASSERT_TRUE(answer.ok()) << error_of(answer);
  std::string written = testing_support::read_whole_file(device);
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), encoded(job));
}

TEST_F(ThermalPrinterCommands, TheTestPrintsItsPrinterInfoJobAndChecksItsFlags) {
  LoopbackPrinter printer;
  json job = printer_test_job(loopback_name(printer.port()));
  Result<Json> answer = thermal::test_thermal_printer(devices_, test_request(job));
  ASSERT_TRUE(answer.ok()) << error_of(answer);
  EXPECT_TRUE(answer.value().is_null());
  // The output is exactly the printer_info job. The request's flags add and remove nothing,
  // although they are still checked below.
  EXPECT_EQ(printer.received(), encoded(job));

  // A reachable printer for the bad requests, so that any job sent by mistake would leave a
  // connection behind.
  testing_support::SilentListener listener;
  json untouched = printer_test_job(loopback_name(listener.port()));
  for (const char* flag : {"include_text", "include_text_styles", "include_alignment", "include_separators",
                           "include_qr", "cut_paper", "test_feed"}) {
    // Flags are not converted: the string "true", the number 1 and null are each refused, with a
    // message naming the flag.
    for (json bad : {json("true"), json(1), json(nullptr)}) {
      json request = test_request(untouched);
      request["printTestRequest"][flag] = bad;
      Result<Json> refused = thermal::test_thermal_printer(devices_, request);
      EXPECT_FALSE(refused.ok());
      EXPECT_EQ(error_of(refused), std::string("invalid args `printTestRequest` for command `test_thermal_printer`: `") +
                                   flag + "` must be true or false");
    }
    json request = test_request(untouched);
    // Leaving a flag out is refused as well; there is no default value.
    request["printTestRequest"].erase(flag);
    EXPECT_FALSE(thermal::test_thermal_printer(devices_, request).ok()) << flag;
  }
  json request = test_request(untouched);
  request["printTestRequest"]["printer_info"] = "job";
  EXPECT_EQ(error_of(thermal::test_thermal_printer(devices_, request)),
            "invalid args `printTestRequest` for command `test_thermal_printer`: `printer_info` must be a print "
            "job object");
  // Covers every bad request above: 7 flags with 3 wrong values each, 7 missing flags and the
  // wrong printer_info.
  EXPECT_FALSE(listener.has_pending_connection());
}

// A missing key and a value of the wrong type give different messages. The last case passes the
// print command's key to the test command, which must still report its own key as missing.
TEST_F(ThermalPrinterCommands, ArgumentErrorsNameTheCommandAndTheKey) {
  EXPECT_EQ(error_of(thermal::print_thermal_printer(devices_, json::object())),
            "invalid args `printJobRequest` for command `print_thermal_printer`: command print_thermal_printer "
            "missing required key printJobRequest");
  EXPECT_EQ(error_of(thermal::print_thermal_printer(devices_, {{"printJobRequest", json::array()}})),
            "invalid args `printJobRequest` for command `print_thermal_printer`: expected an object");
  EXPECT_EQ(error_of(thermal::test_thermal_printer(devices_, {{"printJobRequest", json::object()}})),
            "invalid args `printTestRequest` for command `test_thermal_printer`: command test_thermal_printer "
            "missing required key printTestRequest");
}

// Compares the exact names in order, so a command that is added, renamed or moved has to be
// changed here too.
TEST(ThermalPrinterPlugin, ItsCommandsAreTheFourGrantedOnes) {
  std::vector<std::string> names;
  for (const auto& command : thermal::plugin_commands()) names.emplace_back(command.name);
  EXPECT_EQ(thermal::kPluginName, "thermal-printer");
  EXPECT_EQ(names, (std::vector<std::string>{"check_thermal_printer", "list_thermal_printers",
                                             "print_thermal_printer", "test_thermal_printer"}));
}

// The print server's own queue, through the private cupsd: the job reaches the queue's printer
// byte for byte, and the list shows the raw queue but no PDF queue.
class ThermalPrinterCups : public testing_support::ThermalPrinterTest {
 protected:
  // The order matters: the base SetUp installs the fake spooler, the server must be listening
  // before the library is pointed at it, and only then does the system spooler replace the fake.
  void SetUp() override {
    ThermalPrinterTest::SetUp();
    // A skip ends SetUp and leaves out the test body, but TearDown still runs, with cupsd_ empty.
    if (!testing_support::private_cupsd_available()) {
      GTEST_SKIP() << "cupsd or the CUPS socket backend is not installed (scripts/setup.sh installs "
                      "cups-daemon and cups)";
    }
    cupsd_.emplace(env_.root() / "cups", printer_.port());
    ASSERT_TRUE(cupsd_->wait_until_listening()) << cupsd_->log();
    ::setenv("CUPS_SERVER", cupsd_->socket().c_str(), 1);
    cupsSetServer(nullptr);
    devices_.hardware.spooler = &system_spooler();
  }
  void TearDown() override {
    // The server goes first, while its folder and the printer its queue points to still exist.
    cupsd_.reset();
    ::unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
  }

  // Declared before cupsd_ because the server is given this printer's port. Members are destroyed
  // in reverse order, so the printer also outlives the server.
  LoopbackPrinter printer_;
  std::optional<testing_support::PrivateCupsd> cupsd_;
};

TEST_F(ThermalPrinterCups, AJobToTheRawQueueReachesItsPrinterByteForByte) {
  Result<Json> listed = thermal::list_thermal_printers(devices_, json::object());
  ASSERT_TRUE(listed.ok());
  // The queue's device is the loopback printer, so it is classified as a network printer and its
  // identifier is the host without the port.
  json raw_queue = {{"name", testing_support::kReceiptQueue}, {"interface_type", "NETWORK"},
                    {"identifier", "127.0.0.1"}, {"status", "idle"}};
  EXPECT_NE(std::find(listed.value().begin(), listed.value().end(), raw_queue), listed.value().end()) << listed.value().dump();
  for (const auto& entry : listed.value()) EXPECT_NE(entry["name"], "PDF");
  // The server's default destination is what a till with no printer chosen prints to.
  EXPECT_EQ(listed.value().at(0)["name"], testing_support::kReceiptQueue) << listed.value().dump();
  EXPECT_EQ(thermal::check_thermal_printer(devices_, {{"printer", testing_support::kReceiptQueue}}).value(),
            (json{{"found", true}, {"ready", true}}));
  // This queue also exists on the private server, and shows that a real queue can be found and yet
  // not be ready.
  EXPECT_EQ(thermal::check_thermal_printer(devices_, {{"printer", "Closed"}}).value(),
            (json{{"found", true}, {"ready", false}}));

  json job = receipt_job(testing_support::kReceiptQueue);
  Result<Json> answer = thermal::print_thermal_printer(devices_, print_args(job));
  ASSERT_TRUE(answer.ok()) << error_of(answer) << "\n" << cupsd_->log();
  // Any filtering or conversion by the print server would change these bytes; the server's log is
  // shown if they differ.
  EXPECT_EQ(printer_.received(), encoded(job)) << cupsd_->log();
}

// The test tool runs one command as the shell would, for the browser harness.
class ThermalPrinterTool : public testing_support::ThermalPrinterTest {
 protected:
  // Passes the call to the tool on standard input and reads its answer from a file. Output that is
  // not JSON comes back as a discarded value instead of an exception.
  json run(const json& call, int& exit_code) {
    std::filesystem::path in = env_.root() / "call.json", out = env_.root() / "answer.json";
    // The temporary stream is closed at the end of this statement, so the call is completely on
    // disk before the tool starts.
    std::ofstream(in) << call.dump();
    // The environment settings apply to this one process only. Single quotes keep paths with
    // blanks whole, so the paths themselves must not contain a single quote.
    std::string command = "CUPS_SERVER='" + (env_.root() / "no-cupsd.sock").string() +
                          "' THERMAL_PRINTER_USB_DIR='" + usb_dir_.string() + "' '" POS_TEST_BINARY_DIR
                          "/thermal_printer_tool' < '" + in.string() + "' > '" + out.string() + "'";
    int status = std::system(command.c_str());
    // system() returns a wait status and not the exit code; -1 stands for a tool that did not exit
    // normally.
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return json::parse(testing_support::read_whole_file(out), nullptr, false);
  }
};

TEST_F(ThermalPrinterTool, ListsPrintsAndRefusesAsThePlugInDoes) {
  std::ofstream(usb_dir_ / "lp0").close();
  int code = -1;
  // The command may carry the plugin prefix, as here, or be given by its bare name, as in the
  // print calls below.
  json listed = run({{"command", "plugin:thermal-printer|list_thermal_printers"}}, code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  json lp0 = {{"name", (usb_dir_ / "lp0").string()}, {"interface_type", "USB"},
              {"identifier", (usb_dir_ / "lp0").string()}, {"status", "available"}};
  EXPECT_NE(std::find(listed["value"].begin(), listed["value"].end(), lp0), listed["value"].end()) << listed.dump();

  LoopbackPrinter printer;
  json job = receipt_job(loopback_name(printer.port()));
  // A success without a result still carries a "value" key, set to null, and exits with 0.
  json printed = run({{"command", "print_thermal_printer"}, {"args", print_args(job)}}, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(printed, (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(printer.received(), encoded(job));

  json refused = run({{"command", "print_thermal_printer"}, {"args", print_args(make_job("Nope", "Mm58", json::array()))}}, code);
  // A refusal exits with 1 and puts the message under "error" instead of "value".
  EXPECT_EQ(code, 1);
  EXPECT_EQ(refused, (json{{"ok", false}, {"error", "Printer Nope was not found"}}));
  // A command the tool does not know is answered in the same JSON form, with ok set to false.
  EXPECT_EQ(run({{"command", "ping"}}, code)["ok"], false);
}

}  // namespace
}  // namespace pos
