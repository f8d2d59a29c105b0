#pragma once
// A till's store made ready for the branch LAN before the till starts, through the till's own
// code: its onboarding draft (store, terminal and POS API URL), lan.enabled "true", a LAN identity
// issued by a test CA and a roster of the branch signed by it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/lan/pki/lan_pki_state.h"
#include "core/lan/pki/pki_encoding.h"
#include "tests/support/lan_test_ca.h"

namespace pos::testing_support {

struct LanTillIds {
  std::string tenant_id = "t1";
  std::string branch_id = "b1";
  std::string terminal_id = "T1";
  std::vector<std::string> roster{"T1", "T2"};
  int64_t roster_epoch = 1;
  // Nothing listens there; no LAN step calls the cloud while the identity is fresh.
  std::string pos_api_url = "http://127.0.0.1:9/api";
  int64_t not_before_unix_s = 1'700'000'000;
  int64_t not_after_unix_s = 1'900'000'000;
};

// A terminal certificate and its PKCS#8 key, issued by a test CA.
struct LanTerminalCredentials {
  Bytes certificate;
  Bytes private_key_pkcs8;
};
LanTerminalCredentials issue_lan_terminal(const test::LanTestCa& ca, const test::TerminalCertRequest& request);

// The PKI document alone ("lan_pki"), for `credentials` of `ids`.
LanPkiState lan_pki_state_for(const test::LanTestCa& ca, const LanTillIds& ids, const LanTerminalCredentials& credentials);

// Seeds the store of `scope`, which holds the tenant of `ids` already; returns the identity
// written. A failure fails the test.
LanTerminalCredentials seed_lan_till(const std::filesystem::path& scope, const LanTillIds& ids,
                                     const test::LanTestCa& ca);

// Signs and offers a roster of `terminal_ids` at `epoch` for the tenant and branch of `ids`; the
// store keeps it when it is newer than the one it holds.
void adopt_test_roster(const std::filesystem::path& scope, const LanTillIds& ids, const test::LanTestCa& ca,
                       const std::vector<std::string>& terminal_ids, int64_t epoch);

}  // namespace pos::testing_support
