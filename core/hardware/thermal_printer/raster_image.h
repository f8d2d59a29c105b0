#pragma once
// A job's image made printable: decoded (PNG or JPEG only), scaled down to the dots it may take,
// laid over white and turned into black and white dots by a threshold or by Floyd–Steinberg.
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/result.h"
#include "core/hardware/thermal_printer/print_job.h"

namespace pos::thermal_printer {

// Grey levels, 0 black to 255 white, row after row.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> levels;
};

// One bit a dot, 1 printing black, the first dot in the high bit; rows of bytes_per_row bytes.
struct Raster {
  int width = 0;
  int height = 0;
  int bytes_per_row = 0;
  std::vector<uint8_t> bits;
};

// The image no wider than `max_width` dots (never enlarged), its height kept in proportion.
// Refuses an image that does not decode, and one of more than 6000 × 6000 pixels before decoding.
Result<GreyImage> decode_grey_image(ImageKind kind, std::span<const uint8_t> bytes, int max_width);

// Black where the grey level is below 128.
Raster threshold_raster(const GreyImage& image);
// The same threshold with each dot's error spread to its neighbours (7/16 right, 3/16 below left,
// 5/16 below, 1/16 below right).
Raster dithered_raster(const GreyImage& image);

}  // namespace pos::thermal_printer
