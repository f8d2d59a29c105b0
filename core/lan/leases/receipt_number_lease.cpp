/*
 * Keeps this till's leases in the local lan_leases table and turns receipt-number leases into
 * printed numbers. store_receipt_lease_grant adds an active row with next_unused at the range
 * start; each sale moves next_unused on by one and writes a row to lan_lease_spends under its
 * spend id, so a repeated sale gets its first number back. When no live lease has a number left,
 * take_receipt_number refills once and tries again, while the background refill aims to act before
 * that point. Lease age is measured on the monotonic clock. Stock shares use the same two tables,
 * with the amount sold as the spend's value.
 */
#include "core/lan/leases/receipt_number_lease.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/receipt_numbers.h"
#include "core/api_runtime/request_context.h"
#include "core/onboarding/runtime_config.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/lan/leases/cloud_receipt_leases.h"
#include "core/lan/leases/leader_actions.h"
#include "core/lan/leases/lease_planning.h"
#include "core/lan/transport/lan_log.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// Stored as the scope of every receipt lease and used to find them again; the kind is spelled out
// separately in the SQL, so changing this name alone hides the rows already stored.
constexpr const char* kSequenceName = "receipt_number";
constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();

// Background refills never overlap (one per process, as the worker is).
std::atomic<bool> receipt_lease_refill_running{false};

// Only the exact text "true" enables it; an unset value or "TRUE" does not.
bool receipt_sequence_enabled(const ApiState& state) {
  return read_tenant_setting(state, "lan.receiptSequence.enabled") == std::optional<std::string>("true");
}

// The monotonic clock as a signed number, so that differences may go below zero.
int64_t mono_now() {
  const uint64_t now = monotonic_now_ms();
  return now > static_cast<uint64_t>(kMaxI64) ? kMaxI64 : static_cast<int64_t>(now);
}

// Only JSON integers count: the text "5" or the real 5.0 gives none, and an unsigned value too
// large for int64_t gives none instead of wrapping to a negative.
std::optional<int64_t> row_i64(const Json& row, const char* key) {
  auto member = row.find(key);
  if (member == row.end() || !member->is_number_integer()) return std::nullopt;
  if (member->is_number_unsigned() && member->get<uint64_t>() > static_cast<uint64_t>(kMaxI64)) return std::nullopt;
  return member->get<int64_t>();
}

std::string row_text(const Json& row, const char* key) {
  auto member = row.find(key);
  return member != row.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// A column read as a number: a JSON number or a text that reads as one, else none.
std::optional<double> row_number(const Json& row, const char* key) {
  auto member = row.find(key);
  if (member == row.end()) return std::nullopt;
  if (member->is_number()) return member->get<double>();
  if (!member->is_string()) return std::nullopt;
  const std::string& text = member->get_ref<const std::string&>();
  // strtod consumes nothing from an empty text, so the end check below would pass and read it as
  // 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so "12 kg" gives none. "inf" gets through, which saturate_i64
  // then clamps.
  if (end != text.c_str() + text.size() || std::isnan(value)) return std::nullopt;
  return value;
}

// None becomes 0 and fractions are cut toward zero. The limits are tested first because casting an
// out-of-range double is undefined.
int64_t saturate_i64(std::optional<double> value) {
  if (!value) return 0;
  if (*value >= 9.2233720368547758e18) return kMaxI64;
  if (*value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(*value);
}

// The last millisecond counts: issued at 1000 with a ttl of 500, a lease is live at 1500 and
// expired at 1501. A stamp ahead of `now` gives a negative age and counts as live, also when the
// difference overflows.
bool live_at(int64_t now, int64_t issued_at, int64_t ttl) {
  // A difference beyond the 64-bit range is as good as expired.
  int64_t age = 0;
  if (__builtin_sub_overflow(now, issued_at, &age)) return issued_at > now;
  return age <= ttl;
}

// A caller may pass its own way to refill; an empty function falls back to asking the cloud.
Status refill_now(const ApiState& state, const ReceiptLeaseRefill& refill) {
  return refill ? refill(state) : request_receipt_lease_from_cloud(state);
}

Error exhausted(std::string message) { return fail(409, "receipt_numbers_exhausted", std::move(message)); }

// A number that was read but not yet reserved: it belongs to a sale only after the UPDATE in
// spend_next_receipt_number has moved the row.
struct LiveNumber {
  std::string lease_id;
  std::string prefix;
  int64_t number = 0;
};

// The first live lease with a number left, re-stamping leases issued ahead of the clock.
Result<std::optional<LiveNumber>> next_live_number(const std::filesystem::path& scope, int64_t now) {
  // Lower ranges are used up first. Expiry is tested in the loop below, so an expired lease is
  // passed over here but keeps its 'active' status.
  Result<std::vector<Json>> rows = query_rows_json(
      scope,
      "SELECT lease_id AS leaseId, range_end AS rangeEnd, next_unused AS nextUnused,\n"
      "issued_at_mono AS issuedAtMono, ttl_ms AS ttlMs, branch_prefix AS branchPrefix\n"
      "FROM lan_leases\n"
      "WHERE kind = 'receipt_number' AND scope = ?1 AND status = 'active'\n"
      "ORDER BY range_start ASC",
      {kSequenceName});
  if (!rows.ok()) return std::move(rows).error();
  for (const Json& row : *rows) {
    const std::string lease_id = row_text(row, "leaseId");
    const int64_t range_end = row_i64(row, "rangeEnd").value_or(0);
    // A missing next_unused reads as past the end, so the lease is skipped rather than spent from
    // an unknown place.
    const int64_t next_unused = row_i64(row, "nextUnused").value_or(kMaxI64);
    int64_t issued_at = row_i64(row, "issuedAtMono").value_or(0);
    const int64_t ttl = row_i64(row, "ttlMs").value_or(0);
    // With a stamp of 90000, a clock at 2000 and a ttl of 60000, the lease would otherwise stay
    // live until 150000. Stamped anew, it ends at 62000.
    if (issued_at > now) {
      // Stamped by an earlier run of the process, whose clock counted further.
      Result<int64_t> stamped = execute_sql(scope, "UPDATE lan_leases SET issued_at_mono = ?1 WHERE lease_id = ?2",
                                            {std::to_string(now), lease_id});
      if (!stamped.ok()) return std::move(stamped).error();
      issued_at = now;
    }
    // next_unused equal to range_end still leaves one number.
    if (next_unused > range_end) continue;
    if (!live_at(now, issued_at, ttl)) continue;
    return std::optional<LiveNumber>(LiveNumber{lease_id, row_text(row, "branchPrefix"), next_unused});
  }
  return std::optional<LiveNumber>();
}

}  // namespace

// Returns the number already recorded for the spend id, or else takes the next one. An empty
// optional means no live lease has a number left; an error means the database failed.
Result<std::optional<std::string>> spend_next_receipt_number(const std::filesystem::path& scope,
                                                             const std::string& spend_id) {
  Result<std::vector<Json>> spent = query_rows_json(scope,
                                                    "SELECT s.value AS value, l.branch_prefix AS branchPrefix\n"
                                                    "FROM lan_lease_spends s JOIN lan_leases l ON l.lease_id = s.lease_id\n"
                                                    "WHERE s.spend_id = ?1 LIMIT 1",
                                                    {spend_id});
  if (!spent.ok()) return std::move(spent).error();
  if (!spent->empty()) {
    const Json& row = spent->front();
    auto value = row.find("value");
    if (value != row.end() && value->is_string()) {
      if (std::optional<int64_t> number = parse_signed_number_text(value->get_ref<const std::string&>())) {
        // The prefix comes from the lease that gave the number, so a repeat prints the same text
        // even if the branch prefix setting has changed since.
        return std::optional<std::string>(format_receipt_number(row_text(row, "branchPrefix"), *number));
      }
    }
  }
  // Two sales may read the same next number; only the one whose advance moves the row keeps it,
  // and the other reads again.
  for (;;) {
    const int64_t now = mono_now();
    Result<std::optional<LiveNumber>> next = next_live_number(scope, now);
    if (!next.ok()) return std::move(next).error();
    if (!*next) return std::optional<std::string>();
    const LiveNumber& taken = **next;
    // The test on next_unused makes this a compare-and-set, with no lock held since the read.
    // Taking 100 from 1..100 sets next_unused to 101 and the status to 'exhausted' in the same
    // statement, so the lease drops out of later reads.
    Result<int64_t> advanced = execute_sql(scope,
                                           "UPDATE lan_leases SET\n"
                                           "next_unused = ?1 + 1,\n"
                                           "status = CASE WHEN ?1 + 1 > range_end THEN 'exhausted' ELSE 'active' END\n"
                                           "WHERE lease_id = ?2 AND next_unused = ?1",
                                           {std::to_string(taken.number), taken.lease_id});
    if (!advanced.ok()) return std::move(advanced).error();
    // No row moved, so another sale took this number first. Reading again finds the next number or
    // the next lease.
    if (*advanced == 0) continue;
    // Recorded only after the advance. If this insert fails the number stays unused and leaves a
    // gap, whereas the other order could tie one number to two sales.
    Result<int64_t> recorded = execute_sql(scope,
                                           "INSERT OR IGNORE INTO lan_lease_spends (spend_id, lease_id, value, spent_at, synced)\n"
                                           "VALUES (?1, ?2, ?3, ?4, 0)",
                                           {spend_id, taken.lease_id, std::to_string(taken.number), std::to_string(now_unix_ms())});
    if (!recorded.ok()) return std::move(recorded).error();
    return std::optional<std::string>(format_receipt_number(taken.prefix, taken.number));
  }
}

// The refill runs inside the sale, which waits for it, and is tried once. Every failure leaves
// here as the same 409 code, so callers can treat them alike.
Result<std::string> take_receipt_number(const ApiState& state, const std::string& spend_id,
                                        const ReceiptLeaseRefill& refill) {
  Result<std::optional<std::string>> first = spend_next_receipt_number(state.data_dir, spend_id);
  // A database failure keeps its own message under that code, unlike a failed refill, whose cause
  // goes only to the log.
  if (!first.ok()) return exhausted(first.error().message);
  if (*first) return std::move(**first);
  if (Status refilled = refill_now(state, refill); !refilled.ok()) {
    log_lan_info(state.data_dir, "receipt lease refill failed at sale time: " + lan_outside_text(refilled.error().message));
    return exhausted(kReceiptNumbersExhaustedMessage);
  }
  // Asked again under the same spend id. A refill can succeed without leaving a usable number, so
  // an empty result is still possible here.
  Result<std::optional<std::string>> second = spend_next_receipt_number(state.data_dir, spend_id);
  if (!second.ok()) return exhausted(second.error().message);
  if (*second) return std::move(**second);
  return exhausted(kReceiptNumbersExhaustedMessage);
}

// Counts live leases only and changes no row. A failed read gives 0, which the background refill
// takes as a reason to ask for more.
int64_t remaining_receipt_numbers(const ApiState& state) {
  const int64_t now = mono_now();
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir,
                                                   "SELECT range_end AS rangeEnd, next_unused AS nextUnused,\n"
                                                   "issued_at_mono AS issuedAtMono, ttl_ms AS ttlMs\n"
                                                   "FROM lan_leases\n"
                                                   "WHERE kind = 'receipt_number' AND scope = ?1 AND status = 'active'",
                                                   {kSequenceName});
  if (!rows.ok()) return 0;
  int64_t remaining = 0;
  for (const Json& row : *rows) {
    const int64_t issued_at = row_i64(row, "issuedAtMono").value_or(0);
    if (!live_at(now, issued_at, row_i64(row, "ttlMs").value_or(0))) continue;
    std::optional<int64_t> next_unused = row_i64(row, "nextUnused");
    if (!next_unused) continue;
    int64_t left = 0;
    // Both ends count: next_unused 41 and range_end 100 leave 60. On overflow the builtins store a
    // wrapped value, so it is reset to 0 below.
    if (__builtin_sub_overflow(row_i64(row, "rangeEnd").value_or(0), *next_unused, &left) ||
        __builtin_add_overflow(left, 1, &left)) {
      left = 0;
    }
    // A sum too large for 64 bits stays at the maximum, so a huge supply never looks like a small
    // one.
    if (left > 0 && __builtin_add_overflow(remaining, left, &remaining)) remaining = kMaxI64;
  }
  return remaining;
}

// Runs on the calling thread and returns only when the refill is done, so the caller has to
// provide the background. Failures are logged and not returned.
void refill_receipt_lease_in_background(const ApiState& state, const ReceiptLeaseRefill& refill) {
  if (!receipt_sequence_enabled(state)) return;
  const int64_t remaining = remaining_receipt_numbers(state);
  const int64_t block = receipt_block_size(state);
  const int64_t pct =
      read_lease_setting(read_tenant_setting(state, "lan.lease.refillAtPct"), 1, 90).value_or(40);
  int64_t share = 0;
  // Compares percentages without dividing. For a block of 100 at 40 percent, 39 left gives 3900
  // against 4000 and refills, while 40 left does not. If the product overflows there is plenty
  // left.
  if (__builtin_mul_overflow(remaining, int64_t{100}, &share) || share >= block * pct) return;
  // exchange sets the flag and tells whether it was already set, so of two callers at once only
  // one goes on. Refills made during a sale do not look at this flag.
  if (receipt_lease_refill_running.exchange(true)) return;
  Status refilled = refill_now(state, refill);
  receipt_lease_refill_running.store(false);
  if (!refilled.ok()) {
    log_lan_info(state.data_dir,
                 "background receipt lease refill skipped: " + lan_outside_text(refilled.error().message));
  }
}

// The lease id and both range ends are required. The term, ttl and prefix may be missing; a ttl
// read as 0 lets the lease expire once the clock moves past its stamp.
Status store_receipt_lease_grant(const std::filesystem::path& scope, const Json& grant) {
  const Json empty = Json::object();
  // A grant that is not an object is read as an empty one and fails on leaseId.
  const Json& members = grant.is_object() ? grant : empty;
  auto lease_id = members.find("leaseId");
  if (lease_id == members.end() || !lease_id->is_string()) return fail("grant is missing leaseId");
  std::optional<int64_t> range_start = row_i64(members, "rangeStart");
  if (!range_start) return fail("grant is missing rangeStart");
  std::optional<int64_t> range_end = row_i64(members, "rangeEnd");
  if (!range_end) return fail("grant is missing rangeEnd");
  const std::string id = lease_id->get<std::string>();
  // On a key conflict OR IGNORE keeps the stored row and its advanced next_unused, where a replace
  // would rewind it to range_start. The ttl counts from this till's clock at storing, since
  // monotonic clocks of two machines cannot be compared.
  Result<int64_t> stored = execute_sql(
      scope,
      "INSERT OR IGNORE INTO lan_leases\n"
      "(lease_id, kind, scope, range_start, range_end, next_unused, issued_term, issued_at_mono, ttl_ms, status, "
      "branch_prefix)\n"
      "VALUES (?1, 'receipt_number', ?2, ?3, ?4, ?3, ?5, ?6, ?7, 'active', ?8)",
      {id, std::string(kSequenceName), std::to_string(*range_start), std::to_string(*range_end),
       std::to_string(row_i64(members, "term").value_or(0)), std::to_string(mono_now()),
       std::to_string(row_i64(members, "ttlMs").value_or(0)), row_text(members, "branchPrefix")});
  if (!stored.ok()) return std::move(stored).error();
  log_lan_info(scope, "leader granted receipt lease " + lan_outside_text(id) + " range " + std::to_string(*range_start) +
                          ".." + std::to_string(*range_end));
  return {};
}

// The configured prefix wins if it is not blank. Otherwise the first five ASCII letters and digits
// of the branch id are used in upper case: "st-19-north" gives "ST19N". Without a cloud context,
// or with no such character, it is "BR".
std::string resolve_branch_prefix(const ApiState& state) {
  if (std::optional<std::string> configured = read_tenant_setting(state, "lan.branchPrefix")) {
    std::string trimmed(trim_unicode(*configured));
    if (!trimmed.empty()) return trimmed;
  }
  Result<CloudContext> context = build_cloud_context(state);
  std::string prefix;
  if (context.ok()) {
    for (char c : context->branch_id) {
      if (prefix.size() == 5) break;
      // isalnum is undefined for negative values, hence the unsigned byte; the 0x80 test keeps out
      // the bytes of multi-byte characters.
      const unsigned char byte = static_cast<unsigned char>(c);
      if (byte < 0x80 && std::isalnum(byte)) prefix.push_back(static_cast<char>(std::toupper(byte)));
    }
  }
  return prefix.empty() ? "BR" : prefix;
}

// The block and remaining figures are filled in even when the sequence is disabled.
Json receipt_sequence_status(const ApiState& state) {
  return Json{{"receipt_number",
               Json{{"block", receipt_block_size(state)},
                    {"enabled", receipt_sequence_enabled(state)},
                    {"remaining", remaining_receipt_numbers(state)}}}};
}

// A failed read also gives 0, so 0 does not prove that nothing is open.
int64_t count_open_spend_quarantine(const ApiState& state) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir, "SELECT COUNT(*) AS open FROM lan_spend_quarantine WHERE resolved_at IS NULL", {});
  if (!rows.ok() || rows->empty()) return 0;
  return row_i64(rows->front(), "open").value_or(0);
}

// Picks the most recently issued live share; older ones are not added to it. None covers a failed
// read as well as no live share. `now_ms` must come from the same clock as issued_at_mono, or the
// age means nothing.
std::optional<HeldStockLease> held_stock_lease(const std::filesystem::path& scope, const std::string& stock_scope,
                                               int64_t now_ms) {
  Result<std::vector<Json>> rows = query_rows_json(
      scope,
      "SELECT l.lease_id AS leaseId, COALESCE(l.quantity, 0) AS quantity, l.issued_at_mono AS issuedAtMono, "
      "l.ttl_ms AS ttlMs, COALESCE(( SELECT SUM(CAST(s.value AS REAL)) FROM lan_lease_spends s WHERE s.lease_id = "
      "l.lease_id ), 0) AS spent FROM lan_leases l WHERE l.kind = 'stock' AND l.scope = ?1 AND l.status = 'active' "
      "ORDER BY l.issued_at_mono DESC",
      {stock_scope});
  if (!rows.ok()) return std::nullopt;
  for (const Json& row : *rows) {
    const int64_t issued_at = saturate_i64(row_number(row, "issuedAtMono"));
    const int64_t ttl = saturate_i64(row_number(row, "ttlMs"));
    if (!live_at(now_ms, issued_at, ttl)) continue;
    // A quantity of 12 with spends of 2.5 and 4 leaves 5.5. The result is not clamped, so it can
    // be zero or negative and the caller must compare it with what it wants to sell.
    return HeldStockLease{row_text(row, "leaseId"),
                          row_number(row, "quantity").value_or(0) - row_number(row, "spent").value_or(0)};
  }
  return std::nullopt;
}

// The amount is stored as text, which held_stock_lease casts back to a number when it sums the
// spends. An insert ignored for a repeated spend id leaves the first amount standing. The result
// is dropped, so callers cannot tell whether a row was written.
void record_stock_lease_spend(const std::filesystem::path& scope, const std::string& lease_id,
                              const std::string& spend_id, double quantity, int64_t spent_at_ms) {
  (void)execute_sql(scope,
                    "INSERT OR IGNORE INTO lan_lease_spends (spend_id, lease_id, value, spent_at, synced)\n"
                    "VALUES (?1, ?2, ?3, ?4, 0)",
                    {spend_id, lease_id, display_number(quantity), std::to_string(spent_at_ms)});
}

}  // namespace pos
