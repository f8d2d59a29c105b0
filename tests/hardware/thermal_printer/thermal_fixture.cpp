/*
 * Builds the inputs and expected bytes for the thermal-printer tests and wires the fixture's
 * doubles into the devices under test. Jobs are made as JSON, either from given sections or from
 * the stored receipt, and encoded() runs them through the real reader and encoder to get the bytes
 * a printer should receive. The text and byte helpers let a test state or search for sequences in
 * readable form. Bad test data is reported as a test failure, after which a usable fallback value
 * is returned.
 */
#include "tests/hardware/thermal_printer/thermal_fixture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cctype>
#include <cstdio>
#include <fstream>

#include "core/hardware/thermal_printer/escpos_encoder.h"
#include "core/hardware/thermal_printer/print_job.h"

namespace pos::testing_support {

using nlohmann::json;

// The text "1B 61 01 'Hi' 0A" gives the bytes 1B 61 01 48 69 0A. Each byte needs exactly two
// hexadecimal digits and each opening quote a closing one; quoted text cannot itself contain a
// quote.
std::vector<uint8_t> golden(std::string_view text) {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
    } else if (text[at] == '\'') {
      size_t close = text.find('\'', at + 1);
      bytes.insert(bytes.end(), text.begin() + static_cast<ptrdiff_t>(at + 1),
                   text.begin() + static_cast<ptrdiff_t>(close));
      at = close + 1;
    } else {
      bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(at, 2)), nullptr, 16)));
      at += 2;
    }
  }
  return bytes;
}

std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t byte : bytes) {
    // Room for two digits, the blank and the terminating zero.
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X ", byte);
    out += cell;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Overlapping matches count separately, so AA AA is found twice in AA AA AA. Adding the needle's
// size on the left of the comparison, instead of subtracting it on the right, keeps a haystack
// shorter than the needle from wrapping around.
size_t count_of(std::span<const uint8_t> haystack, std::span<const uint8_t> needle) {
  size_t count = 0;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (std::equal(needle.begin(), needle.end(), haystack.begin() + static_cast<ptrdiff_t>(i))) ++count;
  }
  return count;
}

std::string image_data_url(int width, int height, const std::function<uint8_t(int, int)>& level,
                           const char* format) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows may be padded, so the row offset must use the stride and not width * 3.
      guchar* pixel = pixels + y * stride + x * 3;
      pixel[0] = pixel[1] = pixel[2] = level(x, y);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  // The trailing nullptr ends the variable list of save options. The encoded buffer is separate
  // from the pixbuf, which can therefore be released at once, but the buffer must be freed with
  // g_free.
  bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, &error, nullptr);
  g_object_unref(pixbuf);
  EXPECT_TRUE(saved) << (error != nullptr ? error->message : "");
  if (error != nullptr) g_error_free(error);
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
  std::string url = std::string("data:image/") + format + ";base64," + base64;
  g_free(base64);
  g_free(buffer);
  return url;
}

json make_job(const std::string& printer, const std::string& paper, json sections,
              const std::string& encode) {
  return {{"printer", printer},
          {"paper_size", paper},
          {"options", {{"code_page", 0}, {"encode", encode}, {"use_gbk", false}}},
          {"sections", std::move(sections)}};
}

// ASSERT macros cannot be used in a function that returns a value, so a refused job is recorded
// with ADD_FAILURE and yields no bytes.
std::vector<uint8_t> encoded(const json& job) {
  namespace thermal = pos::thermal_printer;
  auto read = thermal::read_print_job(job);
  if (!read) {
    ADD_FAILURE() << read.error().message;
    return {};
  }
  auto bytes = thermal::encode_print_job(*read);
  if (!bytes) {
    ADD_FAILURE() << bytes.error().message;
    return {};
  }
  return *bytes;
}

json receipt_job(const std::string& printer) {
  std::ifstream file(POS_TEST_SOURCE_DIR "/tests/hardware/thermal_printer/receipt_job.json");
  // With exceptions off, a missing or malformed file gives a discarded value, which the object
  // check below catches.
  json job = json::parse(file, nullptr, false);
  EXPECT_TRUE(job.is_object()) << "receipt_job.json is missing or not JSON";
  if (!job.is_object()) return make_job(printer, "Mm80", json::array());
  job["printer"] = printer;
  return job;
}

std::string error_of(const Result<Json>& answer) {
  return answer ? "answered " + answer->dump() : answer.error().message;
}

// devices_ holds pointers to this fixture's members, and its callbacks capture the fixture. Pauses
// are only recorded, so retry tests do not wait. A derived SetUp must call this before it replaces
// any device.
void ThermalPrinterTest::SetUp() {
  usb_dir_ = env_.root() / "usb";
  std::filesystem::create_directories(usb_dir_);
  devices_.hardware.spooler = &spooler_;
  devices_.hardware.serial_ports = &serial_;
  devices_.hardware.sleep = [this](std::chrono::milliseconds pause) { sleeps_.push_back(pause); };
  devices_.hardware.error_line = [this](const std::string& line) { error_lines_.push_back(line); };
  devices_.usb_device_dir = usb_dir_;
}

}  // namespace pos::testing_support
