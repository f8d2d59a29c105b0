/*
 * Takes the drawer pulse out of print jobs unless the signed-in user may open the drawer or the
 * job is the first for a paid cash sale. Jobs come as JSON sections or as raw ESC/POS bytes;
 * guarded_printer_args and guarded_receipt_bytes first look for a pulse and only then ask
 * may_pulse_drawer, because a yes given for a cash sale uses up that order's one pulse. The used
 * orders sit in a set shared by the whole process, behind a mutex. After a failed print,
 * release_drawer_pulse takes the order out again.
 */
#include "desktop/drawer_pulse_guard.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "core/api_runtime/auth_settings/identity/access_guards.h"
#include "core/api_runtime/local_api_server.h"
#include "core/app/active_industry.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

constexpr const char* kDrawerKey = "cash.drawer.open";

// The receipt's drawer text as the page writes it: ESC "p" NUL U+00FA.
constexpr std::string_view kDrawerText{"\x1Bp\0\xC3\xBA", 5};

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kGs = 0x1D;
constexpr uint8_t kDle = 0x10;
constexpr uint8_t kDc4 = 0x14;

// The orders whose pulse has been given once, by store folder and order id.
struct PulsedOrders {
  // Held for every insert into and erase from `keys`.
  std::mutex mutex;
  // Each key is the store folder, a newline and the order id, so equal order ids in two stores
  // count separately.
  std::set<std::string> keys;
};
PulsedOrders& pulsed_orders() {
  static PulsedOrders orders;
  return orders;
}

// An unknown order gives no row and so false. One matching payment is enough, so a sale split over
// several tenders still counts.
Result<bool> is_paid_cash_sale(const ApiState& state, const std::string& order_id) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT 1 AS found FROM orders o WHERE o.id = ?1 AND o.status = 1 AND EXISTS (SELECT 1 "
      "FROM payments p WHERE p.order_id = o.id AND p.method = 1 AND p.amount > 0 AND p.status = "
      "'captured')",
      {order_id});
  if (!rows.ok()) return std::move(rows).error();
  return !rows->empty();
}

// The length of the command at `at` whose data is counted by its own header and must be passed
// over whole, or 0 for any other byte.
size_t sized_command_length(std::span<const uint8_t> bytes, size_t at) {
  // `at` must lie inside `bytes`: the subtraction is unsigned and would wrap past the end.
  const size_t left = bytes.size() - at;
  // Widened to size_t so that the shifts and products below are not done in int, where a high
  // length byte shifted by 24 would overflow.
  auto byte = [&](size_t offset) -> size_t { return bytes[at + offset]; };
  // Each length test covers the whole header before it is read; a header cut short is treated as
  // ordinary bytes. For example 1D 76 30 00 30 00 64 00 gives 8 + 48 × 100 = 4808 bytes.
  if (bytes[at] == kGs && left >= 8 && byte(1) == 'v' && byte(2) == '0') {
    // GS v 0 m xL xH yL yH: a raster image of (xL + xH·256) × (yL + yH·256) bytes.
    return 8 + (byte(4) + byte(5) * 256) * (byte(6) + byte(7) * 256);
  }
  if (bytes[at] == kGs && left >= 5 && byte(1) == '(') {
    // GS ( fn pL pH: graphics, symbols and the like with pL + pH·256 bytes of data.
    return 5 + byte(3) + byte(4) * 256;
  }
  if (bytes[at] == kGs && left >= 7 && byte(1) == '8' && byte(2) == 'L') {
    // GS 8 L p1 p2 p3 p4: graphics data with a four-byte length.
    return 7 + byte(3) + (byte(4) << 8) + (byte(5) << 16) + (byte(6) << 24);
  }
  if (bytes[at] == kEsc && left >= 5 && byte(1) == '*') {
    // ESC * m nL nH: a bit image of nL + nH·256 columns, three bytes each in the 24-dot modes.
    const size_t columns = byte(3) + byte(4) * 256;
    // With 200 columns, m = 33 gives 5 + 600 = 605 bytes and m = 0 gives 205.
    return 5 + columns * (byte(2) >= 32 ? 3 : 1);
  }
  return 0;
}

// The opening bytes decide, so an ESC p cut off before its parameters still counts as a pulse. DLE
// DC4 needs its third byte to be 1, since other values there select other functions.
bool is_pulse(std::span<const uint8_t> bytes, size_t at) {
  const size_t left = bytes.size() - at;
  if (bytes[at] == kEsc && left >= 2 && bytes[at + 1] == 'p') return true;
  return bytes[at] == kDle && left >= 3 && bytes[at + 1] == kDc4 && bytes[at + 2] == 1;
}

bool is_drawer_section(const Json& section) {
  if (!section.is_object() || section.size() != 1) return false;
  auto only = section.begin();
  if (only.key() != "Text" && only.key() != "Title") return false;
  const Json& body = only.value();
  if (!body.is_object()) return false;
  auto text = body.find("text");
  // The comparison goes by length, so the NUL inside the text takes part, and a longer text that
  // merely contains the sequence does not match.
  return text != body.end() && text->is_string() && text->get_ref<const std::string&>() == kDrawerText;
}

}  // namespace

Result<ApiState> active_scope_state() {
  const int64_t industry = active_industry_code();
  Result<std::filesystem::path> scope = industry_scope_dir(industry);
  if (!scope.ok()) return std::move(scope).error();
  ApiState state;
  state.data_dir = std::move(*scope);
  state.industry_code = static_cast<uint8_t>(industry);
  return state;
}

Result<bool> may_pulse_drawer(const ApiState& state, const std::optional<std::string>& order_id) {
  Status allowed = require_permission(state, kDrawerKey);
  if (allowed.ok()) return true;
  const Error& refusal = allowed.error();
  // These two codes only say that the user does not hold the key, which leaves the cash sale
  // exception to try. Any other error goes back to the caller.
  if (refusal.code != "permission_required" && refusal.code != "invalid_session") {
    return std::move(allowed).error();
  }
  if (!order_id || order_id->empty()) return false;
  Result<bool> cash_sale = is_paid_cash_sale(state, *order_id);
  if (!cash_sale.ok() || !*cash_sale) return cash_sale;
  PulsedOrders& pulsed = pulsed_orders();
  std::lock_guard lock(pulsed.mutex);
  // Test and mark are one step under the lock, so two jobs of one order cannot both get true: the
  // first insert answers true, a second false until release_drawer_pulse. A holder of the key has
  // returned earlier and marks nothing.
  return pulsed.keys.insert(state.data_dir.string() + '\n' + *order_id).second;
}

std::vector<uint8_t> without_drawer_pulses(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> kept;
  kept.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    // Tested only where a command or a plain byte starts, because sized commands are stepped over
    // whole.
    if (is_pulse(bytes, at)) {
      // A pulse is five bytes, fewer if the data ends early. 41 1B 70 00 19 FA 42 becomes 41 42.
      at += std::min<size_t>(5, bytes.size() - at);
      continue;
    }
    // A header may announce more data than is there; the copy then stops at the end of the bytes.
    const size_t sized = std::min(sized_command_length(bytes, at), bytes.size() - at);
    // A length of 0 means an ordinary byte, which moves on by one so that the loop ends.
    const size_t step = sized > 0 ? sized : 1;
    kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + step));
    at += step;
  }
  return kept;
}

bool has_drawer_sections(const Json& job) {
  if (!job.is_object()) return false;
  auto sections = job.find("sections");
  if (sections == job.end() || !sections->is_array()) return false;
  for (const Json& section : *sections) {
    if (is_drawer_section(section)) return true;
  }
  return false;
}

Json without_drawer_sections(Json job) {
  // Past this check `sections` is known to be an array, so the lookup below cannot add a missing
  // key.
  if (!has_drawer_sections(job)) return job;
  Json kept = Json::array();
  for (Json& section : job["sections"]) {
    if (!is_drawer_section(section)) kept.push_back(std::move(section));
  }
  job["sections"] = std::move(kept);
  return job;
}

namespace {

// Whether the signed-in user of the active store may send the pulse with a job for `order_id`.
Result<bool> may_pulse_in_active_scope(const std::optional<std::string>& order_id) {
  Result<ApiState> state = active_scope_state();
  if (!state.ok()) return false;
  return may_pulse_drawer(*state, order_id);
}

}  // namespace

std::optional<std::string> printed_order_id(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  auto found = args.find("orderId");
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void release_drawer_pulse(const std::optional<std::string>& order_id) {
  if (!order_id) return;
  Result<ApiState> state = active_scope_state();
  if (!state.ok()) return;
  PulsedOrders& pulsed = pulsed_orders();
  std::lock_guard lock(pulsed.mutex);
  pulsed.keys.erase(state->data_dir.string() + '\n' + *order_id);
}

Result<Json> guarded_printer_args(std::string_view command, Json args) {
  if (!args.is_object()) return args;
  Json* job = nullptr;
  std::optional<std::string> order_id;
  // contains comes before the index because indexing a missing key would insert a null into the
  // arguments.
  if (command == "print_thermal_printer" && args.contains("printJobRequest")) {
    job = &args["printJobRequest"];
    order_id = printed_order_id(args);
  } else if (command == "test_thermal_printer" && args.contains("printTestRequest") &&
             args["printTestRequest"].is_object() &&
             args["printTestRequest"].contains("printer_info")) {
    job = &args["printTestRequest"]["printer_info"];
  }
  // Asking about a job without a drawer section would spend the order's pulse for nothing, or fail
  // the print over a permission read it does not need.
  if (job == nullptr || !has_drawer_sections(*job)) return args;
  Result<bool> may = may_pulse_in_active_scope(order_id);
  if (!may.ok()) return std::move(may).error();
  // `job` points into `args`, so this assignment changes the arguments that are returned.
  if (!*may) *job = without_drawer_sections(std::move(*job));
  return args;
}

Result<std::vector<uint8_t>> guarded_receipt_bytes(std::vector<uint8_t> bytes,
                                                   const std::optional<std::string>& order_id) {
  std::vector<uint8_t> without = without_drawer_pulses(bytes);
  // Stripping only removes bytes, so an equal size means there was no pulse and nobody needs to be
  // asked.
  if (without.size() == bytes.size()) return bytes;
  Result<bool> may = may_pulse_in_active_scope(order_id);
  if (!may.ok()) return std::move(may).error();
  // The moves are written out because a conditional expression would otherwise copy the chosen
  // vector.
  return *may ? std::move(bytes) : std::move(without);
}

}  // namespace pos
