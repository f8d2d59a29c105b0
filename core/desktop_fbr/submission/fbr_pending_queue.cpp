#include "core/desktop_fbr/submission/fbr_pending_queue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/request_context.h"
#include "core/app/file_log.h"
#include "core/base/time_ids.h"
#include "core/desktop_fbr/submission/fbr_submission.h"
#include "core/local_db/sql_helpers.h"
#include "core/onboarding/runtime_config.h"
#include "core/sync/sync_runtime.h"

namespace pos {
namespace {

constexpr uint64_t kBackgroundPassSize = 20;
// A row never attempted waits this long after its creation, so a pass never races the per-sale
// thread that created it.
constexpr int64_t kFirstAttemptDelayMs = 120000;

// The limit is written into the statement; the numbers are the queue's own, never the caller's text.
// The invoices lead the join (CROSS JOIN keeps that order): led by the register's orders, the pass
// read every order of the register to find a handful of unfiled invoices, holding the store for
// seconds on a large one (the first sign-in after start waited for it).
std::string due_rows_statement(uint64_t limit) {
  return fmt::format(
      "SELECT f.order_id AS orderId, o.register_id AS registerId FROM fbr_invoices f CROSS JOIN orders o ON "
      "o.id = f.order_id WHERE f.status IN ({}, {}) AND o.register_id = ?1 AND ((f.next_retry_at IS NOT "
      "NULL AND f.next_retry_at <= ?2) OR (f.next_retry_at IS NULL AND f.created_at <= ?3)) ORDER BY "
      "f.created_at LIMIT {}",
      1, 3, limit);
}

std::optional<std::string> queue_register_id(const ApiState& state) {
  if (std::optional<std::string> own = current_register_id(state)) return own;
  Result<CloudContext> context = build_cloud_context(state);
  if (!context.ok()) return std::nullopt;
  return context->register_id;
}

// An optional "+" and digits only, fitting 64 bits; anything else is none.
std::optional<uint64_t> unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

uint64_t pass_size(const ApiRequest& request, const char* name, uint64_t fallback, uint64_t cap) {
  std::optional<std::string> text = query_param(request, name);
  std::optional<uint64_t> value = text ? unsigned_decimal(*text) : std::nullopt;
  return std::clamp<uint64_t>(value.value_or(fallback), 1, cap);
}

uint64_t count_of(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) return static_cast<uint64_t>(std::max<int64_t>(value.get<int64_t>(), 0));
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!(number > 0)) return 0;
    if (number >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(number);
  }
  if (value.is_string()) return unsigned_decimal(value.get<std::string>()).value_or(0);
  return 0;
}

uint64_t remaining_unsubmitted(const ApiState& state) {
  auto rows = query_rows_json(state.data_dir, fmt::format("SELECT COUNT(*) as cnt FROM fbr_invoices WHERE status != {}", 2), {});
  if (!rows.ok() || rows->empty()) return 0;
  auto cnt = rows->front().find("cnt");
  return cnt == rows->front().end() ? 0 : count_of(*cnt);
}

}  // namespace

uint64_t process_pending_fbr_invoices(const ApiState& state, uint64_t limit) {
  std::optional<std::string> register_id = queue_register_id(state);
  if (!register_id || register_id->empty()) return 0;
  const int64_t now_ms = now_unix_ms() / 1000 * 1000;
  const std::string due_now = iso8601_from_unix_ms(now_ms);
  const std::string created_by = iso8601_from_unix_ms(std::max<int64_t>(now_ms - kFirstAttemptDelayMs, 0));
  auto rows = query_rows_json(state.data_dir, due_rows_statement(limit), {*register_id, due_now, created_by});
  if (!rows.ok()) return 0;
  uint64_t handed_over = 0;
  for (const Json& row : *rows) {
    std::optional<std::string_view> order_id = json_field_str(row, "orderId");
    std::optional<std::string_view> row_register = json_field_str(row, "registerId");
    if (!order_id || !row_register) continue;
    (void)submit_order_to_authority(state, std::string(*row_register), std::string(*order_id));
    ++handed_over;
  }
  return handed_over;
}

void fbr_retry_thread(const ApiState& state) {
  // Cleared however the pass ends: a flag left set would stop every later retry of the process.
  struct InFlightRelease {
    const ApiState& state;
    ~InFlightRelease() {
      if (state.sync) state.sync->fbr_retry_in_flight.store(false);
    }
  } release{state};
  const uint64_t attempted = process_pending_fbr_invoices(state, kBackgroundPassSize);
  if (attempted != 0) {
    append_log_line(state.data_dir, "INFO", "fbr", fmt::format("background retry attempted={}", attempted));
  }
}

ApiResponse retry_pending_fbr_route(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  const uint64_t limit = pass_size(request, "maxBatches", 10, 50) * pass_size(request, "batchSize", 20, 200);
  const uint64_t attempted = process_pending_fbr_invoices(state, limit);
  OrderedJson body = OrderedJson::object();
  body["attempted"] = attempted;
  body["remaining"] = remaining_unsubmitted(state);
  return json_response(200, body);
}

}  // namespace pos
