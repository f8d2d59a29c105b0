#pragma once
// A stand-in for the operator's cloud sync service, on loopback over StubCloud, so push, pull and
// two-till tests meet something that behaves like the cloud. One fake serves one tenant and one
// branch: it keeps the branch's change feed (each accepted change gets the next sequence, a change
// id seen before answers its first result again, only each entity's latest change stays in the
// feed), records conflicts, dead letters and published settings, and checks bearers the way the
// cloud does. Scripted answers per operation come before all of that; seeded faults drop, repeat,
// reorder or refuse answers.
//
// It answers under <origin>/api/sync/ (the POS API URL is api_url()): push, pull, bootstrap,
// policy, modules, credential, status, health and conflicts/{id}/{action}; every other path,
// the device API included, gets 404.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "tests/support/stub_cloud.h"

namespace pos::testing_support {

enum class SyncOperation { push, pull, bootstrap, policy, modules, credential, status, health, conflicts };

// Each rate is the chance, per request, that the fault strikes; each terminal draws from `seed`
// and its id in the order of its own requests, so one seed and one run of a terminal's requests
// give the same faults every time, however two tills' requests interleave. Only the
// feed operations (push, pull, bootstrap) meet faults; the page faults meet pull and bootstrap.
struct FakeSyncFaults {
  uint64_t seed = 1;
  double drop_before_apply = 0;  // the connection closes unanswered and nothing is applied
  double drop_after_apply = 0;   // the request is applied, then the connection closes unanswered
  double unavailable = 0;        // 503 before anything is applied
  double repeat_in_page = 0;     // one change of the page comes twice
  double repeat_next_page = 0;   // the page opens with a change of the terminal's page before, when still in the feed
  double reorder_page = 0;       // the page's changes come shuffled
};

struct FakeSyncCloudOptions {
  bool tls = false;          // https with the stub's CA (ca_file()) instead of plain http
  uint16_t port = 0;         // 0: a free port
  std::string branch_id;     // requests naming another branch get 404; empty: any branch
  size_t statement_limit = 0;  // a push with more changes answers 413; 0: no limit
  FakeSyncFaults faults;
};

// One request as the fake saw it, its body decoded (gunzipped, parsed; null when none or not JSON).
struct FakeSyncRequest {
  std::optional<SyncOperation> operation;  // none for a path the fake does not serve
  std::string method;
  std::string target;
  std::map<std::string, std::string> query;
  std::string bearer;  // after "Bearer "; empty when none
  std::string terminal_id;
  Json body;
  unsigned status = 0;  // the answer's; 0 when the connection closed unanswered
};

// How a pushed change is refused: its result says `accepted` false with these.
struct ChangeRefusal {
  std::string reason;  // such as "fk_pending"
  std::optional<std::string> detail;
};

enum class FakeSyncHook { before_push, after_push, before_pull, after_pull };

class FakeSyncCloud {
 public:
  // The CA's PEM (for a TLS fake) goes into `folder`.
  explicit FakeSyncCloud(const std::filesystem::path& folder, FakeSyncCloudOptions options = {});
  ~FakeSyncCloud();
  FakeSyncCloud(const FakeSyncCloud&) = delete;
  FakeSyncCloud& operator=(const FakeSyncCloud&) = delete;

  uint16_t port() const;
  std::string origin() const;
  // The origin and "/api": the till's POS API URL.
  std::string api_url() const;
  const std::filesystem::path& ca_file() const;

  // The tenant's sync key, 64 lowercase hex digits from the system random source, and its version
  // (1 until set).
  const std::string& sync_key() const;
  void set_key_version(int64_t version);
  // The credential operation answers this session token 401 with an HTML body; status and
  // conflicts refuse it too.
  void refuse_session(const std::string& token);
  // Accepted beside the issued key by push, pull, bootstrap, policy and modules.
  void add_device_credential(const std::string& credential);

  // The feed in sequence order: each entity's latest change with `branchSequence`, `terminalId`,
  // `createdAt` and what the till sent.
  std::vector<Json> feed() const;
  // The last sequence given out (burned ones included).
  int64_t head() const;
  // Gives out `count` sequences that no change will ever hold.
  void burn_sequences(int64_t count);
  // How often a push carried `change_id`.
  size_t arrivals(const std::string& change_id) const;
  // Every change id the feed took, with how often it took it (once, when repeats are recognised).
  std::map<std::string, size_t> appends() const;
  std::vector<Json> dead_letters() const;
  // Every conflict, reviewed or not, oldest first.
  std::vector<Json> conflicts() const;
  // The bodies the policy or the modules operation received, in order.
  std::vector<Json> published(SyncOperation operation) const;
  std::vector<FakeSyncRequest> requests() const;

  // The next `times` requests of `operation` (every one when `times` is 0) get `reply`, ahead of
  // the bearer check and the feed; scripts of one operation are used in the order given.
  void script(SyncOperation operation, StubReply reply, size_t times = 0);
  void clear_scripts();
  // Asked for every new pushed change (a JSON object); a refusal leaves the feed unchanged and is
  // not remembered, so the same change id may be accepted later. It runs with the fake's state
  // held, so it must not call the fake.
  void refuse_changes(std::function<std::optional<ChangeRefusal>(const Json& change)> rule);
  // Replaces the faults and restarts their draws from the new seed.
  void set_faults(const FakeSyncFaults& faults);
  // Runs on the fake's thread while the request waits for its answer; the pull hooks also meet
  // bootstrap.
  void on(FakeSyncHook point, std::function<void(const FakeSyncRequest&)> hook);
  // Asked after the before_push hook: true closes the connection unanswered with nothing of the
  // push applied, as when the till dies before the cloud takes its batch.
  void abandon_push_when(std::function<bool(const FakeSyncRequest&)> rule);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::unique_ptr<StubCloud> stub_;
};

}  // namespace pos::testing_support
