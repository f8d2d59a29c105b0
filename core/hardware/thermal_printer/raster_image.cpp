/*
 * Turns PNG or JPEG bytes into grey levels and those into one-bit rows for the printer. The size
 * is read from the header first, so an oversized image is refused before a decoder runs. The
 * decoder is then asked to scale while loading, and the pixels are blended over white into a
 * GreyImage. Either raster function takes that image and starts from an all-white raster, setting
 * only the black dots.
 */
#include "core/hardware/thermal_printer/raster_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace pos::thermal_printer {
namespace {

constexpr int64_t kMaxSourcePixels = 6000LL * 6000LL;

struct Size {
  int width;
  int height;
};

// The caller must have checked that at + count lies within the bytes. Four bytes is the most a
// result can hold; further ones would push the first out.
uint32_t big_endian(std::span<const uint8_t> bytes, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = (value << 8) | bytes[at + i];
  return value;
}

// The size from the file's own header, read before any decoder allocates pixels for it.
std::optional<Size> declared_size(ImageKind kind, std::span<const uint8_t> bytes) {
  if (kind == ImageKind::Png) {
    // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then width at 16 and height at 20.
    if (bytes.size() < 24 || big_endian(bytes, 12, 4) != 0x49484452) return std::nullopt;  // IHDR
    // Clamping to INT32_MAX keeps a huge declared size from turning negative in the cast, so the
    // pixel limit still catches it.
    return Size{static_cast<int>(std::min<uint32_t>(big_endian(bytes, 16, 4), INT32_MAX)),
                static_cast<int>(std::min<uint32_t>(big_endian(bytes, 20, 4), INT32_MAX))};
  }
  // Skips the two-byte start marker, then walks the segments until a frame header gives the size.
  size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xFF) return std::nullopt;
    uint8_t marker = bytes[at + 1];
    // A marker may be preceded by extra 0xFF fill bytes, so only one byte is skipped.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // These markers stand alone; reading a length after them would misplace the walk.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
      at += 2;
      continue;
    }
    uint32_t length = big_endian(bytes, at + 2, 2);
    // C4, C8 and CC lie in the frame range but are not frame headers: they are Huffman tables, a
    // reserved code and arithmetic coding conditions.
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > bytes.size()) return std::nullopt;
      // After the marker and length comes one precision byte, then height at 5 and width at 7, the
      // reverse of the PNG order.
      return Size{static_cast<int>(big_endian(bytes, at + 7, 2)),
                  static_cast<int>(big_endian(bytes, at + 5, 2))};
    }
    // The length counts its own two bytes but not the marker's, hence the 2. The step is at least
    // 2 even for a zero length, so the walk ends.
    at += 2 + length;
  }
  return std::nullopt;
}

struct LoaderTarget {
  int max_width;
};

// Runs inside the loader once the size is known. Leaving the size unset keeps the original. With a
// limit of 576, an image of 1152 × 300 loads as 576 × 150; one of 5000 × 2 rounds to height 0 and
// is raised to 1.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  const auto* target = static_cast<const LoaderTarget*>(data);
  if (width <= target->max_width || width <= 0) return;
  int scaled_height = std::max(1, static_cast<int>(std::lround(
                                      static_cast<double>(height) * target->max_width / width)));
  gdk_pixbuf_loader_set_size(loader, target->max_width, scaled_height);
}

// Owns one reference and drops it on every return path. It must not be copied, because each copy
// would release the same object.
template <typename T, void (*Release)(gpointer)>
struct GObjectRef {
  T* object = nullptr;
  ~GObjectRef() {
    if (object != nullptr) Release(object);
  }
};

// Takes over the error: the message is copied before the error is freed, so the caller must not
// use it afterwards.
std::string error_text(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

// The pixel's grey level over a white background, by the Rec. 601 luma weights.
uint8_t grey_level(const guchar* pixel, bool alpha) {
  // The weights add up to 1000, and the 500 rounds to the nearest level.
  int luma = (299 * pixel[0] + 587 * pixel[1] + 114 * pixel[2] + 500) / 1000;
  if (!alpha) return static_cast<uint8_t>(luma);
  int a = pixel[3];
  // Black at alpha 128 gives (0 + 255 × 127 + 127) / 255 = 127, still black under the threshold;
  // at alpha 127 it gives 128 and stays white.
  return static_cast<uint8_t>((luma * a + 255 * (255 - a) + 127) / 255);
}

Raster empty_raster(const GreyImage& image) {
  Raster raster;
  raster.width = image.width;
  raster.height = image.height;
  // Rounds up to whole bytes: 576 dots take 72 bytes, 577 take 73, with the unused low bits left
  // white.
  raster.bytes_per_row = (image.width + 7) / 8;
  raster.bits.assign(static_cast<size_t>(raster.bytes_per_row) * static_cast<size_t>(image.height), 0);
  return raster;
}

void set_black(Raster& raster, int x, int y) {
  // Dot 10 falls in byte 1 with mask 0x80 >> 2, which is 0x20.
  raster.bits[static_cast<size_t>(y) * raster.bytes_per_row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

}  // namespace

Result<GreyImage> decode_grey_image(ImageKind kind, std::span<const uint8_t> bytes, int max_width) {
  auto size = declared_size(kind, bytes);
  if (!size || size->width <= 0 || size->height <= 0) return fail("the image cannot be read");
  // Widened to 64 bits before multiplying, since two int sides can overflow.
  if (static_cast<int64_t>(size->width) * size->height > kMaxSourcePixels) {
    return fail("the image is larger than 6000 × 6000 pixels");
  }
  GError* error = nullptr;
  GObjectRef<GdkPixbufLoader, g_object_unref> loader{
      gdk_pixbuf_loader_new_with_type(kind == ImageKind::Png ? "png" : "jpeg", &error)};
  if (loader.object == nullptr) return fail(error_text(error, "no image decoder"));
  LoaderTarget target{std::max(1, max_width)};
  g_signal_connect(loader.object, "size-prepared", G_CALLBACK(on_size_prepared), &target);
  bool written = gdk_pixbuf_loader_write(loader.object, bytes.data(), bytes.size(), &error);
  // The loader is closed in every case: a loader finalised while open complains on stderr.
  GError* close_error = nullptr;
  // After a failed write the close gets no error slot, so the decoder's first message in error is
  // the one reported.
  bool closed = gdk_pixbuf_loader_close(loader.object, written ? &close_error : nullptr);
  if (!written) return fail("the image cannot be read: " + error_text(error, "decoder error"));
  if (!closed) return fail("the image cannot be read: " + error_text(close_error, "decoder error"));
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.object);  // owned by the loader
  if (decoded == nullptr) return fail("the image cannot be read");

  GObjectRef<GdkPixbuf, g_object_unref> scaled;
  GdkPixbuf* pixbuf = decoded;
  int width = gdk_pixbuf_get_width(decoded);
  // Scales here if the decoder delivered a wider image than was asked for.
  if (width > max_width) {
    int height = std::max(1, static_cast<int>(std::lround(
                                 static_cast<double>(gdk_pixbuf_get_height(decoded)) * max_width / width)));
    scaled.object = gdk_pixbuf_scale_simple(decoded, max_width, height, GDK_INTERP_BILINEAR);
    if (scaled.object == nullptr) return fail("the image cannot be scaled");
    pixbuf = scaled.object;
  }
  // grey_level reads three colour bytes and perhaps a fourth for alpha, so any other layout is
  // refused.
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3) {
    return fail("the image has an unsupported pixel format");
  }
  GreyImage grey;
  grey.width = gdk_pixbuf_get_width(pixbuf);
  grey.height = gdk_pixbuf_get_height(pixbuf);
  grey.levels.resize(static_cast<size_t>(grey.width) * static_cast<size_t>(grey.height));
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  for (int y = 0; y < grey.height; ++y) {
    // Rows can carry padding, so each is found by the stride and not by width times channels.
    const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < grey.width; ++x) {
      grey.levels[static_cast<size_t>(y) * grey.width + x] = grey_level(row + x * channels, alpha);
    }
  }
  return grey;
}

// Each dot is judged alone, so an even grey of 127 prints solid black and one of 128 prints
// nothing.
Raster threshold_raster(const GreyImage& image) {
  Raster raster = empty_raster(image);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.levels[static_cast<size_t>(y) * image.width + x] < 128) set_black(raster, x, y);
    }
  }
  return raster;
}

Raster dithered_raster(const GreyImage& image) {
  Raster raster = empty_raster(image);
  // This row and the next, one spare cell each side so the shares never need a bounds test.
  std::vector<int> current(static_cast<size_t>(image.width) + 2), next(current.size());
  auto load = [&](std::vector<int>& row, int y) {
    std::fill(row.begin(), row.end(), 0);
    // Below the last row the cells stay 0; the shares pushed there are never read.
    if (y >= image.height) return;
    for (int x = 0; x < image.width; ++x) row[x + 1] = image.levels[static_cast<size_t>(y) * image.width + x];
  };
  load(current, 0);
  for (int y = 0; y < image.height; ++y) {
    // Must come before the dots of this row are handled, because loading overwrites the cells that
    // collect their shares.
    load(next, y + 1);
    for (int x = 0; x < image.width; ++x) {
      int level = current[x + 1];
      bool black = level < 128;
      if (black) set_black(raster, x, y);
      // Level 100 prints black with error 100, sending 43 right, 18 below left, 31 below and 6
      // below right; truncation drops the last 2. Level 200 stays white with error -55, which
      // darkens its neighbours. Cells are int because sums can leave 0 to 255.
      int error = level - (black ? 0 : 255);
      current[x + 2] += error * 7 / 16;
      next[x] += error * 3 / 16;
      next[x + 1] += error * 5 / 16;
      next[x + 2] += error / 16;
    }
    std::swap(current, next);
  }
  return raster;
}

}  // namespace pos::thermal_printer
