/*
 * Merges two sources into one list of printers: the serial ports found on the machine and the JSON
 * text of a Windows printer query. The tests put canned answers into the fixture's serial_ and
 * query_ members, call probe_printers and compare the whole vector, so order, wording and
 * duplicates all count. The last test goes through detect_printers_command, which gives the same
 * entries as JSON text and leaves a log line.
 */
#include "core/hardware/printer_detection.h"

#include <gtest/gtest.h>

#include "core/hardware/hardware_commands.h"
#include "tests/hardware/hardware_fixture.h"

namespace pos {
namespace {

using testing_support::HardwareTest;

class PrinterDetectionTest : public HardwareTest {};

// The ids appear in descriptions as lower-case hex without 0x, so 0x1A86 becomes VID:1a86. Without
// a product text, the dash and what follows it are left out.
SerialPortInfo usb_port(std::string name, std::optional<std::string> product) {
  SerialPortInfo port;
  port.name = std::move(name);
  port.kind = SerialPortKind::Usb;
  port.vendor_id = 0x1A86;
  port.product_id = 0x7523;
  port.product = std::move(product);
  return port;
}

SerialPortInfo plain_port(std::string name, SerialPortKind kind) {
  SerialPortInfo port;
  port.name = std::move(name);
  port.kind = kind;
  return port;
}

TEST_F(PrinterDetectionTest, SerialPortsAndPrintersAreDescribedSortedAndDeduplicated) {
  // Sorting compares characters, not numbers or letters without case: COM10 comes before COM3
  // because '1' sorts before '3', and com1 lands after USB001.
  serial_.ports = std::vector<SerialPortInfo>{
      plain_port("COM3", SerialPortKind::Other),
      usb_port("COM5", "USB-SERIAL CH340 (COM5)"),
      plain_port("COM10", SerialPortKind::Pci),
      plain_port("COM7", SerialPortKind::Bluetooth),
      usb_port("COM6", std::nullopt),
      plain_port("com1", SerialPortKind::Other),
  };
  // Of these twelve rows eight survive. A blank or absent Name and a row that is no object are
  // skipped, and the exact repeat of Kitchen is dropped. Kitchen 2 shares the port but stays,
  // since its description differs. A blank PortName is replaced by the Name, and the text "true"
  // does not count as default.
  query_.output = std::string(R"(  [
    {"Name":"EPSON TM-T20","PortName":"USB001","Default":true,"PrinterStatus":3},
    {"Name":"Back office","PortName":"LPT1:","Default":false},
    {"Name":"Plain","PortName":"192.168.1.50","Default":"true"},
    {"Name":"Blank port","PortName":"   "},
    {"Name":"WSD one","PortName":"wsd-1234"},
    {"Name":"Raw IP","PortName":"IP_10.0.0.9"},
    {"Name":"  ","PortName":"USB009"},
    {"PortName":"USB008"},
    "not an object",
    {"Name":"Kitchen","PortName":"socket://10.0.0.5:9100"},
    {"Name":"Kitchen","PortName":"socket://10.0.0.5:9100"},
    {"Name":"Kitchen 2","PortName":"socket://10.0.0.5:9100"}
  ]
  )");
  std::vector<DetectedPrinter> expected = {
      {"192.168.1.50", "Windows printer - Plain (192.168.1.50)"},
      {"Blank port", "Windows printer - Blank port (Blank port)"},
      {"COM10", "PCI Serial"},
      {"COM3", "Serial port"},
      {"COM5", "USB (VID:1a86 PID:7523 \u2014 USB-SERIAL CH340 (COM5))"},
      {"COM6", "USB (VID:1a86 PID:7523)"},
      {"COM7", "Bluetooth"},
      {"IP_10.0.0.9", "Windows network printer - Raw IP (IP_10.0.0.9)"},
      {"LPT1:", "Windows network printer - Back office (LPT1:)"},
      {"USB001", "Windows USB printer - EPSON TM-T20 (USB001, default)"},
      {"com1", "Serial port"},
      {"socket://10.0.0.5:9100", "Windows network printer - Kitchen (socket://10.0.0.5:9100)"},
      {"socket://10.0.0.5:9100", "Windows network printer - Kitchen 2 (socket://10.0.0.5:9100)"},
      {"wsd-1234", "Windows WSD printer - WSD one (wsd-1234)"},
  };
  EXPECT_EQ(probe_printers(handle_), expected);
}

TEST_F(PrinterDetectionTest, TheQueryOutputsShapesAndFailures) {
  // Whatever the query returns, the serial port must still be listed. A bare object counts as a
  // list of one.
  serial_.ports = std::vector<SerialPortInfo>{plain_port("/dev/ttyS0", SerialPortKind::Other)};
  const DetectedPrinter serial{"/dev/ttyS0", "Serial port"};
  const DetectedPrinter single{"USB001", "Windows USB printer - One (USB001)"};
  struct Case {
    const char* name;
    Result<std::string> output;
    std::vector<DetectedPrinter> expected;
  };
  const std::vector<Case> cases = {
      {"single object", std::string(R"({"Name":"One","PortName":"USB001"})"), {serial, single}},
      {"null", std::string("null"), {serial}},
      {"empty array", std::string("[]"), {serial}},
      {"not JSON", std::string("Get-CimInstance : access denied"), {serial}},
      {"empty output", std::string(""), {serial}},
      {"query failed", fail("print server unreachable"), {serial}},
  };
  for (const Case& c : cases) {
    query_.output = c.output;
    EXPECT_EQ(probe_printers(handle_), c.expected) << c.name;
  }
  // A failed enumeration yields an empty list here, not an error.
  serial_.ports = fail("enumeration failed");
  query_.output = std::string("[]");
  EXPECT_TRUE(probe_printers(handle_).empty());
}

TEST_F(PrinterDetectionTest, TheCommandAnswersPortAndDescriptionObjectsAndLogs) {
  serial_.ports = std::vector<SerialPortInfo>{usb_port("/dev/ttyUSB0", "CH340")};
  auto answered = detect_printers_command(handle_);
  ASSERT_TRUE(answered.ok());
  // Comparing the dumped text also fixes the member order, port before description.
  EXPECT_EQ(answered->dump(),
            "[{\"port\":\"/dev/ttyUSB0\",\"description\":\"USB (VID:1a86 PID:7523 \u2014 CH340)\"}]");
  auto lines = testing_support::log_lines(env_.app_data_dir());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("[INFO] [command] detect_printers"), std::string::npos);
}

}  // namespace
}  // namespace pos
