#pragma once
// The till's LAN certificate from the tenant CA in the cloud: the terminal key made or reused, a
// signed request that proves it, the issued certificate checked against this terminal before it is
// stored, and the roster that comes with it adopted.
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/cloud_context.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/cloud/cloud_request.h"

namespace pos {

struct EnrollCertResponse {
  std::string certificate;     // Base64 DER
  std::string ca_certificate;  // Base64 DER
  std::string fingerprint;
  int64_t not_before = 0;      // Unix ms
  int64_t not_after = 0;
  Json roster;                 // null when absent
};

// Unknown members are ignored; every member but `roster` is required.
Result<EnrollCertResponse> read_enroll_cert_response(const Json& value);

// One POST with the standard cloud headers; no credential handling.
SyncResult<EnrollCertResponse> send_enroll_cert_request(const std::string& url, const std::string& bearer,
                                                        const std::string& terminal_id, const Json& body);

// The cloud context of a LAN call through the sync runtime, or "POS API URL is not configured".
Result<CloudContext> lan_cloud_context(const ApiState& state);

// Enrols (or renews) this till's LAN certificate. A failure leaves the stored state as it was.
Status enroll_lan_certificate(const ApiState& state);

}  // namespace pos
