// Encoding a receipt job for an 80 mm printer whose logo is dithered across the full 576 dots:
// the plug-in's heaviest step before the bytes leave the till.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

#include "core/hardware/thermal_printer/escpos_encoder.h"
#include "core/hardware/thermal_printer/print_job.h"

namespace {

using nlohmann::json;
namespace thermal = pos::thermal_printer;

// An 800 × 300 photo-like logo (soft gradients and rings), so the dithering has work everywhere.
std::string logo_data_url() {
  // The image is wider than the 576 dots the job allows, so it cannot be used at its own size.
  constexpr int kWidth = 800, kHeight = 300;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kWidth, kHeight);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Rows may be padded, so the row offset uses the stride and not width times 4. The 4 is the
      // bytes per pixel with alpha.
      guchar* pixel = pixels + y * stride + x * 4;
      // The sine of the distance from the centre, shifted into 0 to 1, gives a ring about every 75
      // pixels (2π × 12). At the centre the sine is 0, so the ring is 0.5 and red becomes 127.
      double ring = 0.5 + 0.5 * std::sin(std::hypot(x - 400.0, y - 150.0) / 12.0);
      pixel[0] = static_cast<guchar>(255 * ring);
      pixel[1] = static_cast<guchar>(255.0 * x / kWidth);
      pixel[2] = static_cast<guchar>(255.0 * y / kHeight);
      // The leftmost 40 columns are fully transparent, so the logo also carries pixels without ink
      // of their own.
      pixel[3] = static_cast<guchar>(x < 40 ? 0 : 255);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
  // The text is copied into the string before both GLib buffers are freed.
  std::string url = std::string("data:image/png;base64,") + base64;
  g_free(base64);
  g_free(buffer);
  return url;
}

// Builds a job of 96 sections: logo, title and rule, 30 groups of three, then QR code, barcode and
// cut.
json receipt_job() {
  json sections = json::array();
  sections.push_back({{"Image", {{"data", logo_data_url()}, {"max_width", 576}, {"align", "center"},
                                 {"dithering", true}, {"size", "normal"}}}});
  sections.push_back({{"Title", {{"text", "Bismillah Traders"}}}});
  sections.push_back({{"Line", {{"character", "="}}}});
  for (int i = 0; i < 30; ++i) {
    sections.push_back({{"Text", {{"text", "Chai doodh patti              2     Rs 234.00"}}}});
    sections.push_back({{"Text", {{"text", "[CH-1] Rs 100.00  +17% Rs 117.00"}, {"styles", {{"font", "B"}}}}}});
    sections.push_back({{"Line", {{"character", "-"}}}});
  }
  sections.push_back({{"Qr", {{"data", "123456789012345678901234"}, {"size", 5}, {"error_correction", "M"},
                              {"model", 2}, {"align", "center"}}}});
  sections.push_back({{"Barcode", {{"data", "R-000123"}, {"barcode_type", "CODE128"}, {"width", 2},
                                   {"height", 50}, {"text_position", "below"}, {"align", "center"}}}});
  sections.push_back({{"Cut", {{"mode", "full"}, {"feed", 4}}}});
  return {{"printer", "socket://127.0.0.1:9100"},
          {"paper_size", "Mm80"},
          {"options", {{"code_page", 0}, {"encode", "UTF_8"}, {"use_gbk", false}}},
          {"sections", std::move(sections)}};
}

void BM_EncodeReceiptWithDitheredLogo(benchmark::State& state) {
  // The job is made once, so drawing the logo and writing its PNG are not timed. Each iteration
  // starts again from the JSON, so reading the job counts as well as encoding it.
  const json job = receipt_job();
  size_t bytes = 0;
  for (auto _ : state) {
    auto read = thermal::read_print_job(job);
    auto encoded = thermal::encode_print_job(*read);
    bytes = encoded->size();
    benchmark::DoNotOptimize(bytes);
  }
  // Reports the encoded size from the last iteration; the job does not change between iterations.
  state.counters["job_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeReceiptWithDitheredLogo)->Unit(benchmark::kMillisecond);

}  // namespace
