/*
 * Files one order with the revenue authority and records what came of it. A call first claims the
 * order id in a set shared by the whole process; an id already claimed is turned away at once,
 * without waiting. The claimed call resolves the register's configuration, reads the fiscal row
 * and the order, builds the payload and checks its totals before sending. The outcome then goes to
 * the fiscal row and to an exchange log entry, and a success also leads to the fee step. The
 * fiscal row must exist beforehand, since nothing here creates it.
 */
#include "core/desktop_fbr/submission/fbr_submission.h"

#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/api_runtime/orders/order_detail.h"
#include "core/app/file_log.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/desktop_fbr/fbr_invoice_documents.h"
#include "core/desktop_fbr/fbr_invoice_records.h"
#include "core/desktop_fbr/fiscal_config.h"
#include "core/desktop_fbr/fiscal_exchange.h"
#include "core/desktop_fbr/fiscal_invoice_payload.h"
#include "core/desktop_fbr/pos_settings.h"
#include "core/local_db/sql_helpers.h"
#include "core/sync/cloud_reachability.h"

namespace pos {
namespace {

// Fifteen columns take fourteen parameters, because runtime is a literal: ?5 is the attempt and ?6
// already the revenue authority. The list in record_exchange must keep this order.
constexpr const char* kInsertExchange =
    "INSERT INTO fiscal_exchange_logs (id, tenant_id, order_id, invoice_record_id, attempt, runtime, "
    "revenue_authority, pos_id, endpoint, request_payload, response_payload, http_status, success, "
    "error_message, created_at) VALUES (?1,?2,?3,?4,?5,'desktop',?6,?7,?8,?9,?10,?11,?12,?13,?14)";

// fbr_in_flight_orders: the orders a call is filing right now.
std::mutex in_flight_mutex;
// Call this only with in_flight_mutex held; the set has no lock of its own.
std::set<std::string>& in_flight_orders() {
  static auto* orders = new std::set<std::string>();  // outlives every submitting thread
  return *orders;
}

// Holds the order's place in the in-flight set from the first step to the call's return, whichever
// way it returns.
class InFlightGuard {
 public:
  // The insert tests and claims in one step under the lock: it reports false when the id was
  // already there. It uses the member because the parameter has been moved from.
  explicit InFlightGuard(std::string order_id) : order_id_(std::move(order_id)) {
    std::lock_guard lock(in_flight_mutex);
    held_ = in_flight_orders().insert(order_id_).second;
  }
  // Only the guard that made the claim may remove it; otherwise a refused second call would free
  // the order while the first is still filing it. The mutex is taken just for the set, so
  // different orders can be filed at the same time.
  ~InFlightGuard() {
    if (!held_) return;
    std::lock_guard lock(in_flight_mutex);
    in_flight_orders().erase(order_id_);
  }
  // A copy would erase the same id a second time, possibly after another call had claimed it.
  InFlightGuard(const InFlightGuard&) = delete;
  InFlightGuard& operator=(const InFlightGuard&) = delete;
  bool held() const { return held_; }

 private:
  std::string order_id_;
  bool held_ = false;
};

void log_fbr(const ApiState& state, const char* level, const std::string& message) {
  append_log_line(state.data_dir, level, "fbr", message);
}

// A stored amount read by the one amount reader; 0 when absent, not a number or not finite.
double amount_of(const Json& record, const char* key) {
  // Two layers are unwrapped: the read may fail, and a read that succeeds may still hold no
  // amount.
  Result<std::optional<double>> value = read_amount(record, key, key);
  return value && *value ? **value : 0;
}

// A status that is missing or stored as anything but an integer matches no value, so such a row
// counts as not yet submitted.
bool status_is(const Json& record, int64_t status) {
  auto found = record.find("status");
  return found != record.end() && found->is_number_integer() && *found == status;
}

// The frozen lines of the row when its snapshot is a desktop one; none otherwise.
std::optional<Json> snapshot_lines(const Json& record) {
  // Parsing is told not to throw; broken text yields a discarded value, which fails the object
  // test below and gives none.
  std::optional<std::string_view> text = json_field_str(record, "lineSnapshot");
  if (!text) return std::nullopt;
  Json snapshot = Json::parse(*text, nullptr, false);
  if (!snapshot.is_object()) return std::nullopt;
  auto origin = snapshot.find("origin");
  auto lines = snapshot.find("lines");
  if (origin == snapshot.end() || *origin != "desktop" || lines == snapshot.end() || !lines->is_array()) {
    return std::nullopt;
  }
  return std::move(*lines);
}

// Trimming only decides whether the receipt number is blank. A number such as " A7 " is used with
// its spaces, while "  " gives way to the order id.
std::string usin_of(const Json& order, const std::string& order_id) {
  std::optional<std::string_view> receipt = json_field_str(order, "receiptNumber");
  if (receipt && !trim_unicode(*receipt).empty()) return std::string(*receipt);
  return order_id;
}

WriteParam text_param(const Json& record, const char* key) {
  std::optional<std::string_view> text = json_field_str(record, key);
  return text ? WriteParam(std::string(*text)) : std::nullopt;
}

// Expects the row after apply_submission_outcome, so the logged attempt is the row's updated
// count, or 1 when it has none. A failed insert is only logged and leaves the result of the
// submission unchanged.
void record_exchange(const ApiState& state, const Json& record, const FiscalSubmissionConfig& config,
                     const FiscalSubmissionOutcome& outcome, const std::string& now, const std::string& order_id) {
  std::optional<int64_t> attempt = json_field_i64(record, "attempts");
  WriteParams params = {
      new_clock_uuid_text(),
      text_param(record, "tenantId"),
      text_param(record, "orderId"),
      text_param(record, "id"),
      std::to_string(attempt.value_or(1)),
      std::to_string(static_cast<uint64_t>(config.revenue_authority)),
      config.pos_id,
      config.post_url,
      outcome.request_payload,
      outcome.response_payload,
      outcome.http_status ? WriteParam(std::to_string(*outcome.http_status)) : std::nullopt,
      outcome.success ? "1" : "0",
      outcome.error_message,
      now,
  };
  auto stored = execute_sql(state.data_dir, kInsertExchange, params);
  if (!stored.ok()) {
    log_fbr(state, "WARN",
            fmt::format("fiscal exchange payload could not be recorded order_id={} error={}", order_id,
                        stored.error().message));
  }
}

bool submit_claimed_order(const ApiState& state, const std::string& register_id, const std::string& order_id) {
  // The pointer is held for the whole call because settings refers into the document, which the
  // cache may replace meanwhile after a commit.
  const std::shared_ptr<const Json> kept = kept_pos_settings_or_builtin(state, register_id);
  const Json& settings = *kept;
  const RevenueAuthority authority = tenant_revenue_authority(state);
  std::optional<FiscalSubmissionConfig> config = resolve_fiscal_config(settings, authority);
  // Leaving here, or for a missing row below, changes neither the fiscal row nor the exchange log,
  // so it does not count as an attempt.
  if (!config) {
    log_fbr(state, "WARN",
            fmt::format("submit skipped order_id={} register_id={} reason=config_unavailable {}", order_id,
                        register_id, fiscal_config_problem(settings, authority)));
    return false;
  }
  std::optional<Json> record = find_fbr_invoice_for_order(state.data_dir, order_id);
  if (!record) {
    log_fbr(state, "WARN",
            fmt::format("submit skipped order_id={} register_id={} reason=invoice_record_not_found", order_id,
                        register_id));
    return false;
  }
  // Status 2 is a row already filed: it is reported as success and not sent again. The fee step is
  // called here too, so an order whose earlier call ended between storing the row and that step
  // still reaches it.
  if (status_is(*record, 2)) {
    add_fbr_pos_fee(state, order_id, amount_of(*record, "totalAmount"));
    log_fbr(state, "INFO",
            fmt::format("submit skipped order_id={} register_id={} reason=already_submitted {}", order_id,
                        register_id, describe_fbr_invoice_record(*record)));
    return true;
  }
  log_fbr(state, "INFO",
          fmt::format("submit begin order_id={} register_id={} {}", order_id, register_id,
                      describe_fbr_invoice_record(*record)));
  // A type that is missing or not an integer is taken as 1.
  auto invoice_type = record->find("invoiceType");
  const int64_t type = invoice_type != record->end() && invoice_type->is_number_integer()
                           ? invoice_type->get<int64_t>()
                           : 1;
  // The payload's date, the row's update and the exchange entry all take this one reading of the
  // clock.
  const std::string now = now_iso8601();
  // An order that cannot be loaded becomes an empty object; the snapshot can still supply its
  // lines, and the order id then serves as its number.
  Json order = load_order_detail(state, order_id).value_or(Json::object());
  // Frozen lines replace the live ones, so an order edited after the snapshot is still filed with
  // the lines it had then. Only the items are replaced; the other fields come from the order as
  // loaded now.
  if (std::optional<Json> lines = snapshot_lines(*record)) {
    order["items"] = std::move(*lines);
  } else {
    log_fbr(state, "WARN", fmt::format("submit without line snapshot order_id={}; using live order_items", order_id));
  }
  const FiscalInvoicePayload payload =
      build_fiscal_invoice_payload(*config, order, usin_of(order, order_id), fiscal_datetime_text(now), type);

  FiscalSubmissionOutcome outcome;
  // Totals that fail the check keep the payload from being sent. The refusal still passes through
  // the steps below, with the payload text, so the row and the exchange log show why nothing was
  // filed.
  if (std::optional<std::string> refusal = check_fiscal_totals(payload, fiscal_order_charges(order))) {
    log_fbr(state, "ERROR", fmt::format("submit blocked order_id={} register_id={} {}", order_id, register_id, *refusal));
    outcome.error_message = std::move(*refusal);
    outcome.request_payload = fiscal_payload_record_text(payload);
  } else {
    outcome = submit_payload_on_thread(state.data_dir, *config, order_id, payload);
  }

  // The outcome is applied to the row in memory first, since the stored update, the exchange entry
  // and the log lines below all read from it.
  apply_submission_outcome(*record, *config, outcome, now);
  (void)update_fbr_invoice(state.data_dir, *record);
  record_exchange(state, *record, *config, outcome, now, order_id);
  if (outcome.success) {
    add_fbr_pos_fee(state, order_id, amount_of(*record, "totalAmount"));
    log_fbr(state, "INFO",
            fmt::format("submit finished order_id={} register_id={} success=true {}", order_id, register_id,
                        describe_fbr_invoice_record(*record)));
  } else {
    log_fbr(state, "WARN",
            fmt::format("submit finished order_id={} register_id={} success=false error={} {}", order_id,
                        register_id, outcome.error_message.value_or("<none>"), describe_fbr_invoice_record(*record)));
  }
  return outcome.success;
}

}  // namespace

// The claim comes before any read, so the status check and the sending of one order cannot overlap
// in two calls. If the background pass is filing an order when a manual retry arrives, the retry
// gets false at once.
bool submit_order_to_authority(const ApiState& state, const std::string& register_id,
                               const std::string& order_id) {
  InFlightGuard guard(order_id);
  if (!guard.held()) {
    log_fbr(state, "INFO", fmt::format("submit skipped order_id={} reason=already_in_flight", order_id));
    return false;
  }
  return submit_claimed_order(state, register_id, order_id);
}

// The services receive the claiming function, not submit_claimed_order, so a submission made
// through them is also held to one call per order at a time.
FiscalOrderServices fiscal_order_services() {
  FiscalOrderServices services;
  services.load_order_detail = [](const ApiState& state, const std::string& order_id) {
    return load_order_detail(state, order_id);
  };
  services.terminal_is_offline = cloud_known_unreachable;
  services.submit_order_to_authority = submit_order_to_authority;
  return services;
}

}  // namespace pos
