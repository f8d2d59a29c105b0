#pragma once
// A stand-in for the cloud's branch-LAN and lease services, on loopback over StubCloud (plain
// HTTP unless asked for HTTPS), for the LAN tests. One fake serves one tenant: it issues terminal certificates for the
// posted key with its own LanTestCa, hands out the signed roster a test sets, keeps the branch
// directory, answers witness, summary and lease calls, and fetches a fresh sync key through the
// sync credential operation. Every request is recorded; scripted answers per operation come first.
//
// It answers under <origin>/api (the POS API URL is api_url()): …/branch-lan/{enroll-cert, roster,
// directory, summary, witness/vote, witness/attest}, …/leases/{request, return} and
// …/sync/credential; every other path gets 404.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "tests/support/lan_test_ca.h"
#include "tests/support/stub_cloud.h"

namespace pos::testing_support {

enum class LanCloudOperation {
  enroll_cert,
  roster,
  directory_get,
  directory_put,
  summary,
  witness_vote,
  witness_attest,
  lease_request,
  lease_return,
  sync_credential,
};

struct LanRosterEntry {
  std::string terminal_id;
  std::string cert_fingerprint;
};

// A roster document signed by `ca` as the cloud signs one, with its own code for the signed text.
Json signed_roster_document(const test::LanTestCa& ca, const std::string& tenant_id, const std::string& branch_id,
                            int64_t epoch, const std::vector<LanRosterEntry>& terminals,
                            const std::string& signed_at = "2026-01-01T00:00:00Z");

// One request as the fake saw it; `body` is null when there is none or it is not JSON.
struct LanCloudRequest {
  std::optional<LanCloudOperation> operation;
  std::string method;
  std::string target;
  std::map<std::string, std::string> query;  // decoded
  std::string bearer;                        // after "Bearer "
  std::string terminal_id;
  std::string raw_body;
  Json body;
};

struct LanTestCloudOptions {
  std::string tenant_id = "t1";
  // HTTPS with a leaf for the bind address from the stub's own CA (ca_file()).
  bool tls = false;
  // Another address than loopback only inside a network namespace the test made, with the cloud
  // built on a thread that joined it.
  std::string bind_address = "127.0.0.1";
  // The prefix and size of the receipt-number blocks its lease service grants (a request may name
  // another size), numbered from 1 by a counter of its own.
  std::string receipt_prefix;
  int64_t receipt_block_size = 100;
};

class LanTestCloud {
 public:
  explicit LanTestCloud(const std::filesystem::path& folder, LanTestCloudOptions options = {});
  ~LanTestCloud();
  LanTestCloud(const LanTestCloud&) = delete;
  LanTestCloud& operator=(const LanTestCloud&) = delete;

  std::string origin() const;
  std::string api_url() const;  // origin + "/api"
  const test::LanTestCa& ca() const;
  // The PEM of the CA behind its HTTPS leaf, for POS_CLOUD_CA_FILE.
  const std::filesystem::path& ca_file() const;

  // The validity of the certificates it issues, in Unix ms (whole seconds; years 1950 to 2049).
  void set_validity(int64_t not_before_ms, int64_t not_after_ms);
  // The roster the roster operation answers and every enrolment reply carries; none: null.
  void set_roster(std::optional<Json> roster);
  // Runs on each enrolment reply before it goes out, to spoil it.
  void on_enrolment(std::function<void(Json& reply)> change);
  // Bearers the branch-LAN and lease operations answer 401.
  void refuse_bearer(const std::string& bearer);
  // While down, the lease service answers every request and return with 503.
  void set_lease_service_down(bool down);
  // The key the sync credential operation hands out (40 characters).
  const std::string& issued_key() const;

  // The next `times` requests of `operation` (every one when 0) get `reply`, ahead of everything else.
  void script(LanCloudOperation operation, StubReply reply, size_t times = 0);
  std::vector<LanCloudRequest> requests() const;
  std::vector<LanCloudRequest> requests(LanCloudOperation operation) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::unique_ptr<StubCloud> stub_;
};

}  // namespace pos::testing_support
