/*
 * Moves blocks of receipt numbers between the cloud's lease service and the local `lan_leases`
 * table. A draw posts the branch, the sequence name and the till, parses the grant strictly and
 * inserts it as an active row. A return reads the held rows, posts each one's next unused number
 * and marks the row returned once the cloud has accepted it. The table is the state both
 * directions share, and both leave the bearer to the credentialed senders.
 */
#include "core/lan/leases/cloud_receipt_leases.h"

#include <limits>
#include <utility>
#include <vector>

#include "core/base/time_ids.h"
#include "core/cloud/cloud_senders.h"
#include "core/cloud/cloud_service_url.h"
#include "core/lan/leases/receipt_number_lease.h"
#include "core/lan/pki/lan_enrolment.h"
#include "core/lan/transport/lan_log.h"
#include "core/local_db/sql_helpers.h"
#include "core/sync/cloud_senders.h"

namespace pos {
namespace {

constexpr const char* kSequenceName = "receipt_number";

std::string lease_service_url(const CloudContext& context, const char* operation) {
  return cloud_service_url(context.pos_api_base_url, "leases", operation);
}

// An unsigned value above the signed maximum is refused here, because `get<int64_t>` would convert
// it without an error: 9223372036854775807 passes, 9223372036854775808 does not. Fractions such as
// 5.0 are refused too.
bool fits_i64(const Json& value) {
  return value.is_number_integer() &&
         (!value.is_number_unsigned() ||
          value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

// An absent key is a success that leaves `out` empty, so the caller decides whether the field is
// required. A key that is present with null is a type error, not an absence.
Status read_i64(const Json& object, const char* key, std::optional<int64_t>& out) {
  auto member = object.find(key);
  if (member == object.end()) return {};
  if (!fits_i64(*member)) return fail(std::string("invalid type for `") + key + "`, expected i64");
  out = member->get<int64_t>();
  return {};
}

Status read_text(const Json& object, const char* key, std::optional<std::string>& out) {
  auto member = object.find(key);
  if (member == object.end()) return {};
  if (!member->is_string()) return fail(std::string("invalid type for `") + key + "`, expected a string");
  out = member->get<std::string>();
  return {};
}

}  // namespace

Result<LeaseGrantResponse> deserialize_lease_grant_response(const Json& value) {
  if (!value.is_object()) return fail("invalid type, expected struct LeaseGrantResponse");
  std::optional<std::string> lease_id;
  std::optional<int64_t> range_start;
  std::optional<int64_t> range_end;
  std::optional<int64_t> ttl_ms;
  std::optional<std::string> branch_prefix;
  // The braced list runs all five reads, in this order, before the loop looks at the first result.
  // A mistyped member is therefore reported ahead of any missing one, and of several mistyped
  // members the first in the list is named.
  for (Status read : {read_text(value, "leaseId", lease_id), read_i64(value, "rangeStart", range_start),
                      read_i64(value, "rangeEnd", range_end), read_i64(value, "ttlMs", ttl_ms),
                      read_text(value, "branchPrefix", branch_prefix)}) {
    if (!read.ok()) return std::move(read).error();
  }
  if (!lease_id) return fail("missing field `leaseId`");
  if (!range_start) return fail("missing field `rangeStart`");
  if (!range_end) return fail("missing field `rangeEnd`");
  if (!ttl_ms) return fail("missing field `ttlMs`");
  return LeaseGrantResponse{std::move(*lease_id), *range_start, *range_end, *ttl_ms, branch_prefix.value_or("")};
}

SyncResult<LeaseGrantResponse> send_lease_grant_request(const std::string& url, const std::string& bearer,
                                                        const std::string& terminal_id, std::optional<Json> body) {
  return send_cloud_request<LeaseGrantResponse>("POST", url, bearer, terminal_id, std::move(body),
                                                deserialize_lease_grant_response);
}

// Each step returns early on failure, and the insert comes last, so a failed call leaves no row
// behind. The new row's `next_unused` starts at `range_start` (both bind ?3), and its
// `issued_term` is 0.
Status request_receipt_lease_from_cloud(const ApiState& state) {
  Result<CloudContext> built = lan_cloud_context(state);
  if (!built.ok()) return std::move(built).error();
  CloudContext context = std::move(built).value();
  const std::string url = lease_service_url(context, "request");
  const Json body{{"branchId", context.branch_id}, {"sequenceName", kSequenceName}, {"terminalId", context.register_id}};
  // The sender supplies the bearer to the lambda, which adds only the address and the till's id.
  // `url` and `context` are captured by reference, so they must outlive this call.
  SyncResult<LeaseGrantResponse> sent = send_credentialed_cloud_request<LeaseGrantResponse>(
      state, context, body, [&](const std::string& bearer, std::optional<Json> payload) {
        return send_lease_grant_request(url, bearer, context.register_id, std::move(payload));
      });
  if (!sent.ok()) return fail(format_sync_error(sent.error()));
  const LeaseGrantResponse& grant = sent.value();
  // The cloud numbers its blocks apart from the leader, so a block under the leader's own prefix
  // would print the leader's numbers again: it takes a prefix of its own.
  std::string branch_prefix = grant.branch_prefix;
  // Only an exact match gets the suffix: with a resolved prefix of "B1", a grant of "B1" is stored
  // as "B1-C", while "B2" is stored unchanged.
  if (branch_prefix == resolve_branch_prefix(state)) branch_prefix += "-C";
  // A lease id the till already holds keeps its row: the cloud answered a request it had seen.
  Result<int64_t> stored = execute_sql(
      state.data_dir,
      "INSERT OR IGNORE INTO lan_leases\n"
      "(lease_id, kind, scope, range_start, range_end, next_unused, issued_term, issued_at_mono, ttl_ms, status, "
      "branch_prefix)\n"
      "VALUES (?1, 'receipt_number', ?2, ?3, ?4, ?3, 0, ?5, ?6, 'active', ?7)",
      {grant.lease_id, std::string(kSequenceName), std::to_string(grant.range_start), std::to_string(grant.range_end),
       std::to_string(monotonic_now_ms()), std::to_string(grant.ttl_ms), branch_prefix});
  // An insert ignored because of a known lease id is not an error, so a repeated grant also
  // reaches the log line and returns success.
  if (!stored.ok()) return std::move(stored).error();
  log_lan_info(state.data_dir, "receipt lease granted: " + lan_outside_text(grant.lease_id) + " range " +
                                   std::to_string(grant.range_start) + ".." + std::to_string(grant.range_end));
  return {};
}

// The held rows are read before the cloud context is built, so a till with nothing to return
// answers 0 even when it has no usable context. Exhausted leases are sent as well as active ones.
Result<uint64_t> return_receipt_leases_to_cloud(const ApiState& state) {
  Result<std::vector<Json>> held = query_rows_json(state.data_dir,
                                                   "SELECT lease_id AS leaseId, next_unused AS nextUnused FROM lan_leases\n"
                                                   "WHERE kind = 'receipt_number' AND status IN ('active', 'exhausted')",
                                                   {});
  if (!held.ok()) return std::move(held).error();
  if (held->empty()) return uint64_t{0};
  Result<CloudContext> built = lan_cloud_context(state);
  if (!built.ok()) return std::move(built).error();
  CloudContext context = std::move(built).value();
  const std::string url = lease_service_url(context, "return");
  uint64_t returned = 0;
  for (const Json& row : *held) {
    auto lease_id = row.find("leaseId");
    // A row without a text id cannot be named to the cloud, so it is passed over and not counted.
    if (lease_id == row.end() || !lease_id->is_string()) continue;
    const std::string id = lease_id->get<std::string>();
    auto next_unused = row.find("nextUnused");
    const bool whole = next_unused != row.end() && next_unused->is_number_integer();
    // A block 1..500 with `next_unused` 120 sends 120, meaning 1 to 119 are spent. When the column
    // holds no integer, `unusedFrom` goes out as null rather than a guessed number.
    const Json body{{"leaseId", id}, {"unusedFrom", whole ? *next_unused : Json()}};
    Result<Json> sent = send_credentialed_cloud_json(state, context, "POST", url, body);
    // The row keeps its status, so the next call selects it again, and the loop carries on so that
    // one refusal does not hold back the other leases.
    if (!sent.ok()) {
      log_lan_info(state.data_dir, "lease return skipped for " + lan_outside_text(id) + ": " +
                                       lan_outside_text(sent.error().message));
      continue;
    }
    // An update that fails leaves the row held, and a later return sends it again.
    (void)execute_sql(state.data_dir, "UPDATE lan_leases SET status = 'returned' WHERE lease_id = ?1", {id});
    // Counts the returns the cloud accepted, whether or not the local update succeeded.
    ++returned;
  }
  return returned;
}

}  // namespace pos
