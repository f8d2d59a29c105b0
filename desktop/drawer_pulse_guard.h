#pragma once
// The drawer pulse inside a print job opens the drawer as surely as the drawer command does, so it
// asks the same question: a user without `cash.drawer.open` gets their receipts printed without
// it, except a cash sale's own first receipt, which opens the drawer for the change. The shell's
// print commands pass every job through here before it reaches the printer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// The active store scope as the shell's own commands read it: its folder and industry.
Result<ApiState> active_scope_state();

// Whether a job printed for `order_id` (none for a job of no sale) may carry the drawer pulse for
// the signed-in user of `state`. A holder of the key may always; anyone else only for a paid
// order with a cash tender, and only once per order for the life of the process (a reprint, or a
// second job of the same sale, opens nothing). A failed read of the permissions is answered.
Result<bool> may_pulse_drawer(const ApiState& state, const std::optional<std::string>& order_id);

// The raw ESC/POS bytes without their drawer pulses (ESC p m t1 t2 and DLE DC4 1 m t). Raster and
// bit images are passed over whole, so image data that happens to hold the same bytes stays.
std::vector<uint8_t> without_drawer_pulses(std::span<const uint8_t> bytes);

// A thermal-printer job (the `sections` of a print job request) without its drawer sections,
// and whether it had any. Anything that is not a job is left as it is.
bool has_drawer_sections(const Json& job);
Json without_drawer_sections(Json job);

// The arguments of a thermal-printer plug-in command as they may reach the printer: the job of
// "print_thermal_printer" (`printJobRequest`, printed for the text `orderId` beside it) and of
// "test_thermal_printer" (`printTestRequest.printer_info`, no sale's) keep their drawer sections
// only where may_pulse_drawer allows; other commands' arguments pass unchanged. Without a store
// to ask (a till not yet set up) the pulse is dropped.
Result<Json> guarded_printer_args(std::string_view command, Json args);

// The bytes of the shell's `print_receipt` command, printed for `order_id`, the same way.
Result<std::vector<uint8_t>> guarded_receipt_bytes(std::vector<uint8_t> bytes,
                                                   const std::optional<std::string>& order_id);

// After a print of `order_id` failed: its pulse opened nothing, so the next try may send it.
void release_drawer_pulse(const std::optional<std::string>& order_id);
// The `orderId` text of a plug-in command's arguments.
std::optional<std::string> printed_order_id(const Json& args);

}  // namespace pos
