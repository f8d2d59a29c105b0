#pragma once
// A read print job as ESC/POS bytes. The job opens with ESC @ and ESC t <code page>; every
// section sets the alignment, bold, double size and font B it wants and resets them after
// itself, so no section inherits another's style.
#include <cstdint>
#include <vector>

#include "core/base/result.h"
#include "core/hardware/thermal_printer/print_job.h"
#include "core/hardware/thermal_printer/raster_image.h"

namespace pos::thermal_printer {

// The most rows one GS v 0 command carries; a taller image goes as several bands.
inline constexpr int kRasterBandRows = 255;

// Refused ("Invalid print job: section <n> (Image): …") only when an image does not decode.
Result<std::vector<uint8_t>> encode_print_job(const PrintJob& job);

// GS v 0 commands for `raster`, band after band.
void append_raster(std::vector<uint8_t>& out, const Raster& raster);

}  // namespace pos::thermal_printer
