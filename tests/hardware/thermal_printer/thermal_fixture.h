#pragma once
// Helpers for the thermal-printer tests: golden byte texts, image data URLs made with
// gdk-pixbuf, jobs of a few sections, and a fixture whose devices are the printer doubles with
// recorded sleeps and error lines and a private folder of USB device files.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/hardware/thermal_printer/printer_devices.h"
#include "tests/support/printer_doubles.h"
#include "tests/support/temp_store_env.h"

namespace pos::testing_support {

// "1B 61 01 'Hi' 0A": hexadecimal bytes and quoted ASCII text, separated by blanks.
std::vector<uint8_t> golden(std::string_view text);
std::string hex(std::span<const uint8_t> bytes);
size_t count_of(std::span<const uint8_t> haystack, std::span<const uint8_t> needle);

// A width × height RGB image whose grey level at (x, y) is level(x, y), as a data URL.
std::string image_data_url(int width, int height, const std::function<uint8_t(int, int)>& level,
                           const char* format = "png");

// A job for `printer` with these sections; options code page 0, `encode`, GBK off.
nlohmann::json make_job(const std::string& printer, const std::string& paper,
                        nlohmann::json sections, const std::string& encode = "UTF_8");

// A command's rejection text, or "answered <value>" when it did not reject.
std::string error_of(const Result<Json>& answer);

// The job's bytes (read and encoded), failing the test when it is refused.
std::vector<uint8_t> encoded(const nlohmann::json& job);

// The page's own receipt job for the example sale (its golden, written by the front end's tests):
// logo, header, title, rows, fiscal block with a QR code, barcode, drawer text, feed and cut.
nlohmann::json receipt_job(const std::string& printer);

class ThermalPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override;

  TempStoreEnv env_;
  FakeSpooler spooler_;
  FakeSerialPorts serial_;
  std::filesystem::path usb_dir_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::string> error_lines_;
  thermal_printer::PrinterDevices devices_;
};

}  // namespace pos::testing_support
