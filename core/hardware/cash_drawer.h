#pragma once
// The cash drawer, wired to the receipt printer, opens on the ESC/POS drawer-kick pulse.
#include <array>
#include <cstdint>

#include "core/base/result.h"
#include "core/hardware/hardware_handle.h"

namespace pos {

// ESC p 0 25 250: connector pin 2, 50 ms on, 500 ms off. The same pulse whatever drawerPin holds:
// the setting is the front end's, and the standard pulse is what drawers of this kind expect.
inline constexpr std::array<uint8_t, 5> kDrawerPulse = {0x1B, 0x70, 0x00, 0x19, 0xFA};

// Logs "open_cash_drawer" and sends the pulse exactly like a receipt (same road, same errors).
// Blocks: run it on a worker thread.
Status open_cash_drawer(const HardwareHandle& handle);

}  // namespace pos
