/*
 * Runs one periodic attempt at keeping the till's LAN identity current. lan_pki_upkeep gates on
 * the tenant setting, the interval and an in-flight flag; upkeep_work then uses the stored state
 * and the clock to choose between a roster fetch and a full enrolment. A fetched roster is checked
 * against the CA key in the stored state, so it can only be adopted after an enrolment. The
 * last-attempt time and the in-flight flag live in LanRuntime and are shared by concurrent callers
 * through atomics.
 */
#include "core/lan/pki/lan_pki_upkeep.h"

#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/cloud/cloud_senders.h"
#include "core/lan/pki/lan_enrolment.h"
#include "core/lan/pki/lan_pki_state.h"
#include "core/lan/pki/signed_roster.h"
#include "core/lan/transport/branch_lan_url.h"
#include "core/lan/transport/lan_log.h"
#include "core/lan/transport/lan_runtime.h"
#include "core/sync/cloud_senders.h"

namespace pos {
namespace {

// The roster is fetched only for a state of this very tenant, branch and terminal that is before
// its half-life; everything else enrols.
bool roster_fetch_is_enough(const std::optional<LanPkiState>& pki, const std::string& tenant_id,
                            const CloudContext& context, int64_t now) {
  if (!pki || pki->tenant_id != tenant_id || pki->branch_id != context.branch_id ||
      pki->terminal_id != context.register_id) {
    return false;
  }
  // An empty or reversed validity has no meaningful middle, so such a state enrols, as an expired
  // one does.
  if (pki->not_after <= pki->not_before || now >= pki->not_after) return false;
  // Validity 1000 to 5000 gives 3000: at 2999 the roster is fetched, at 3000 the till enrols.
  // Halving the difference avoids adding two large times.
  const int64_t half_life = pki->not_before + (pki->not_after - pki->not_before) / 2;
  return now < half_life;
}

Status upkeep_work(const ApiState& state) {
  Result<CloudContext> context = lan_cloud_context(state);
  if (!context.ok()) return std::move(context).error();
  Result<std::string> tenant_id = current_tenant_id(state);
  if (!tenant_id.ok()) return std::move(tenant_id).error();
  const int64_t now = now_unix_ms();
  if (roster_fetch_is_enough(load_lan_pki_state(state.data_dir), *tenant_id, *context, now)) {
    return fetch_branch_roster(state);
  }
  return enroll_lan_certificate(state);
}

// Clears the in-flight flag however the attempt ends.
class InFlightClaim {
 public:
  // exchange returns the previous value, so only the caller that turned the flag from false to
  // true holds the claim; the destructor leaves a flag held by someone else alone.
  explicit InFlightClaim(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
  ~InFlightClaim() {
    if (held_) flag_.store(false);
  }
  InFlightClaim(const InFlightClaim&) = delete;
  InFlightClaim& operator=(const InFlightClaim&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& flag_;
  bool held_;
};

}  // namespace

Result<RosterResponse> read_roster_response(const Json& value) {
  if (!value.is_object()) return fail("invalid type, expected struct RosterResponse");
  RosterResponse reply;
  auto roster = value.find("roster");
  // Without the member the field stays null, which fetch_branch_roster takes as nothing to adopt.
  if (roster != value.end()) reply.roster = *roster;
  return reply;
}

SyncResult<RosterResponse> send_roster_request(const std::string& url, const std::string& bearer,
                                               const std::string& terminal_id) {
  return send_cloud_request<RosterResponse>("GET", url, bearer, terminal_id, std::nullopt, read_roster_response);
}

Status fetch_branch_roster(const ApiState& state) {
  std::optional<LanPkiState> pki = load_lan_pki_state(state.data_dir);
  if (!pki) return {};
  // Decoded before the request, so an unreadable key ends the attempt without a network call.
  Result<Bytes> ca_key = pki_base64_decode(pki->ca_public_key);
  if (!ca_key.ok()) return std::move(ca_key).error();
  Result<CloudContext> built = lan_cloud_context(state);
  if (!built.ok()) return std::move(built).error();
  CloudContext context = std::move(built).value();
  const std::string url =
      branch_lan_url(context.pos_api_base_url, "roster") + "?branchId=" + percent_encode(context.branch_id);
  SyncResult<RosterResponse> sent = send_credentialed_cloud_request<RosterResponse>(
      state, context, std::nullopt,
      [&](const std::string& bearer, const std::optional<Json>&) {
        return send_roster_request(url, bearer, context.register_id);
      });
  if (!sent.ok()) return fail(format_sync_error(sent.error()));
  if (sent.value().roster.is_null()) return {};
  Result<bool> adopted = adopt_signed_roster(state.data_dir, sent.value().roster, *ca_key, pki->tenant_id, pki->branch_id);
  if (!adopted.ok()) return std::move(adopted).error();
  return {};
}

void lan_pki_upkeep(const ApiState& state) {
  if (read_tenant_setting(state, "lan.enabled") != std::optional<std::string>("true")) return;
  const LanRuntime& runtime = lan_runtime(state);
  const int64_t wall = now_unix_ms();
  // A clock before 1970 becomes 0 here; cast directly, a negative time would wrap to a huge value
  // and pass the interval check.
  const uint64_t now = wall > 0 ? static_cast<uint64_t>(wall) : 0;
  uint64_t last = runtime.pki_upkeep_last_attempt_ms.load();
  // A clock that went back counts as no time passed.
  const uint64_t elapsed = now >= last ? now - last : 0;
  if (elapsed < kLanPkiUpkeepIntervalMs) return;
  // Of several callers that read the same last time, one wins the exchange and the others leave.
  // The slot is spent before the work starts, so a failed attempt also waits out the full
  // interval.
  if (!runtime.pki_upkeep_last_attempt_ms.compare_exchange_strong(last, now)) return;
  Status done;
  {
    InFlightClaim claim(runtime.pki_upkeep_in_flight);
    // The interval alone does not prevent overlap, because an attempt may still be running when
    // the next one falls due.
    if (!claim.held()) return;
    done = upkeep_work(state);
  }
  if (!done.ok()) log_lan_info(state.data_dir, "LAN PKI upkeep deferred: " + lan_outside_text(done.error().message));
}

}  // namespace pos
