/*
 * Checks how print queues, serial ports and USB device files become one printer list, and how a
 * named printer is looked up and probed. The cases fill the fixture's fake spooler, fake serial
 * ports and private USB folder, then call the list or check command through devices_ and compare
 * the whole answer. Queues come first, then serial ports, then device files, so the expected
 * arrays are sensitive to order. The last test leaves the devices out and feeds device URIs
 * straight to the classifier that gives a queue its link type and identifier.
 */
#include "core/hardware/thermal_printer/printer_list.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/hardware/thermal_printer/thermal_printer.h"
#include "tests/hardware/thermal_printer/thermal_fixture.h"

namespace pos {
namespace {

using nlohmann::json;
using testing_support::error_of;
namespace thermal = pos::thermal_printer;

class PrinterListTest : public testing_support::ThermalPrinterTest {};

// PDF and Fax are missing from the expected list. Fax has a network URI much like Kitchen's, so
// the scheme alone does not decide what is listed. Old shows two fallbacks: an empty status
// becomes "unknown", and a parallel URI is reported as CUPS with the whole URI as its identifier.
TEST_F(PrinterListTest, QueuesSerialPortsAndDeviceFilesWithTypeIdentifierAndStatus) {
  spooler_.queues = {
      {"TM-T20", "usb://EPSON/TM-T20?serial=ABC", "idle"},
      {"Kitchen", "socket://10.1.2.3:9100", "printing"},
      {"Bar", "serial:/dev/ttyS1?baud=9600+bits=8", "stopped"},
      {"PDF", "cups-pdf:/", "idle"},
      {"Fax", "socket://10.1.2.9", "idle"},
      {"Old", "parallel:/dev/lp0", ""},
  };
  SerialPortInfo port;
  port.name = "/dev/ttyUSB0";
  serial_.ports = std::vector<SerialPortInfo>{port};
  // lp1 is created before lp0, yet lp0 is expected first, so the result must be sorted and not
  // follow directory order. notlp and lpx must be skipped: only lp followed by a number counts
  // here.
  for (const char* name : {"lp1", "lp0", "notlp", "lpx"}) std::ofstream(usb_dir_ / name).put('\0');

  Result<Json> listed = thermal::list_thermal_printers(devices_, json::object());
  ASSERT_TRUE(listed.ok()) << error_of(listed);
  std::string lp0 = (usb_dir_ / "lp0").string(), lp1 = (usb_dir_ / "lp1").string();
  json expected = json::array({
      {{"name", "TM-T20"}, {"interface_type", "USB"}, {"identifier", "usb://EPSON/TM-T20?serial=ABC"}, {"status", "idle"}},
      {{"name", "Kitchen"}, {"interface_type", "NETWORK"}, {"identifier", "10.1.2.3"}, {"status", "printing"}},
      {{"name", "Bar"}, {"interface_type", "SERIAL"}, {"identifier", "/dev/ttyS1"}, {"status", "stopped"}},
      {{"name", "Old"}, {"interface_type", "CUPS"}, {"identifier", "parallel:/dev/lp0"}, {"status", "unknown"}},
      {{"name", "/dev/ttyUSB0"}, {"interface_type", "SERIAL"}, {"identifier", "/dev/ttyUSB0"}, {"status", "available"}},
      {{"name", lp0}, {"interface_type", "USB"}, {"identifier", lp0}, {"status", "available"}},
      {{"name", lp1}, {"interface_type", "USB"}, {"identifier", lp1}, {"status", "available"}},
  });
  EXPECT_EQ(listed.value(), expected) << listed.value().dump(2);
}

TEST_F(PrinterListTest, TheServersDefaultQueueComesFirst) {
  // The last flag marks Front as the server's default, which moves it ahead of Kitchen although it
  // was enumerated second.
  spooler_.queues = {{"Kitchen", "usb://A", "idle"}, {"Front", "usb://B", "idle", true, true}};
  SerialPortInfo port;
  port.name = "/dev/ttyUSB0";
  serial_.ports = std::vector<SerialPortInfo>{port};
  std::vector<std::string> names;
  for (const auto& entry : thermal::list_printers(devices_)) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Front", "Kitchen", "/dev/ttyUSB0"}));
}

// Found and ready, by the road each printer takes; nothing is printed on any of them.
TEST_F(PrinterListTest, ACheckFindsThePrinterAndAsksWhetherItWouldTakeAJob) {
  testing_support::PtyPair pty;
  testing_support::SilentListener listener;
  spooler_.queues = {{"Idle", "usb://A", "idle"},
                     {"Closed", "usb://B", "idle", false},
                     {"Stopped", "usb://C", "stopped"}};
  // Both ports are listed, but only the first has a device behind it. This separates found, which
  // comes from the list, from ready, which needs the device itself.
  SerialPortInfo there, gone;
  there.name = pty.slave_path();
  gone.name = (env_.root() / "ttyGONE").string();
  serial_.ports = std::vector<SerialPortInfo>{there, gone};
  std::ofstream(usb_dir_ / "lp0").put('\0');
  struct Case {
    std::string printer;
    bool found;
    bool ready;
  };
  // The two socket names are in no list and still count as found, because the address itself names
  // the printer; ready then depends on whether the port answers. COM3 matches nothing and still
  // gets a normal answer with both values false, not an error.
  const std::vector<Case> cases = {
      {"Idle", true, true},
      {"Closed", true, false},
      {"Stopped", true, false},
      {pty.slave_path(), true, true},
      {gone.name, true, false},
      {(usb_dir_ / "lp0").string(), true, true},
      {"socket://127.0.0.1:" + std::to_string(listener.port()), true, true},
      {"socket://127.0.0.1:" + std::to_string(testing_support::closed_loopback_port()), true, false},
      {"COM3", false, false},
  };
  for (const Case& c : cases) {
    Result<Json> checked = thermal::check_thermal_printer(devices_, {{"printer", c.printer}});
    ASSERT_TRUE(checked.ok()) << c.printer << ": " << error_of(checked);
    EXPECT_EQ(checked.value(), (json{{"found", c.found}, {"ready", c.ready}})) << c.printer;
  }
  EXPECT_TRUE(spooler_.jobs.empty());
  // A missing name, unlike an unknown one, is an argument error.
  EXPECT_EQ(error_of(thermal::check_thermal_printer(devices_, json::object())),
            "invalid args `printer` for command `check_thermal_printer`: expected the printer's name");
}

// All three sources fail at once: the spooler reports an error, the port scan fails and the USB
// folder does not exist. The command must still succeed with an empty array, so one broken source
// cannot hide the printers of the others.
TEST_F(PrinterListTest, ASourceThatCannotBeReadOnlyShortensTheList) {
  spooler_.enumerate_error = "Could not connect to the print server";
  serial_.ports = fail("no serial ports");
  devices_.usb_device_dir = usb_dir_ / "missing";
  Result<Json> listed = thermal::list_thermal_printers(devices_, json::object());
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value(), json::array());
}

TEST(DeviceUri, TheLinkAndIdentifierOfAQueue) {
  struct Case {
    const char* uri;
    const char* type;
    const char* identifier;
  };
  for (const Case& c : std::vector<Case>{
           {"usb://Star/TSP100", "USB", "usb://Star/TSP100"},
           {"socket://10.1.2.3:9100", "NETWORK", "10.1.2.3"},
           {"socket://printer.local", "NETWORK", "printer.local"},
           {"ipp://admin@192.168.0.7:631/ipp/print", "NETWORK", "192.168.0.7"},
           {"ipps://[fe80::1]:443/printers/x", "NETWORK", "fe80::1"},
           {"lpd://10.0.0.2/queue", "NETWORK", "10.0.0.2"},
           {"SOCKET://10.0.0.3", "NETWORK", "10.0.0.3"},
           {"serial:/dev/ttyS0?baud=115200", "SERIAL", "/dev/ttyS0"},
           {"serial:/dev/ttyUSB1", "SERIAL", "/dev/ttyUSB1"},
           {"file:/dev/usb/lp0", "CUPS", "file:/dev/usb/lp0"},
       }) {
    thermal::QueueLink link = thermal::classify_device_uri(c.uri);
    EXPECT_EQ(link.interface_type, c.type) << c.uri;
    EXPECT_EQ(link.identifier, c.identifier) << c.uri;
  }
}

}  // namespace
}  // namespace pos
