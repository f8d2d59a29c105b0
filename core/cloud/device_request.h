#pragma once
// The device API of the cloud: the form of the credential it issues to one till, the description
// of this machine, and the one request shape all device operations use. Device requests go out
// on the direct client: its own limits, the transport's trust rule, every status handed back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// The prefix of every device credential; the cloud issues it and the stub cloud of the tests too.
inline constexpr std::string_view kDeviceCredentialPrefix = "dvc_";
inline constexpr const char* kDirectTimeoutSetting = "POS_CLOUD_DIRECT_TIMEOUT_MS";
inline constexpr const char* kDirectConnectTimeoutSetting = "POS_CLOUD_DIRECT_CONNECT_TIMEOUT_MS";

// Exactly the prefix and then 64 lowercase hex digits.
bool is_device_credential(std::string_view text);

// {"appVersion", "deviceName", "platform"}: the name from COMPUTERNAME, else HOSTNAME, used as
// it is; null when neither is set to valid text.
Json device_descriptor();

// The cloud origin without its trailing "/"s, then "/api/devices/<operation>".
std::string device_api_url(std::string_view operation);

// The limits of the direct client, read for each request: 20 s for the whole request, 8 s to
// connect, or the positive millisecond settings above.
struct DirectClientLimits {
  long request_ms = 20'000;
  long connect_ms = 8'000;
};
DirectClientLimits direct_cloud_http_client();

struct DeviceCloudRequest {
  std::string url;
  std::optional<std::string> bearer;
  std::optional<Json> body;
  std::string method;  // "POST" sends a POST; anything else a GET
};

struct DeviceReply {
  uint16_t status = 0;
  Json body;  // null when empty or not JSON
};

// One exchange on the direct client with the given header lines. A failure before the reply's
// head is Sending; one while reading the body is Reading; the text is the client's.
struct DirectExchange {
  long status = 0;
  std::string body;
};
struct DirectFailure {
  bool reading = false;
  std::string message;
};
std::variant<DirectExchange, DirectFailure> perform_direct_exchange(const std::string& method, const std::string& url,
                                                                    const std::vector<std::string>& headers,
                                                                    const std::optional<std::string>& body);

// "<status> <reason phrase>", or "<status> <unknown status code>".
std::string http_status_text(long status);

// The body of one device request; blocking.
Result<DeviceReply> perform_device_cloud_request(const DeviceCloudRequest& request);
// The same, run through the cloud I/O runtime from any thread.
Result<DeviceReply> run_device_cloud_request(const DeviceCloudRequest& request);

}  // namespace pos
