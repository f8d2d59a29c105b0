#pragma once
// Synchronous senders of one cloud request with a bearer chosen by the caller: the body written
// compactly, the exchange run through the cloud I/O runtime, the reply decoded into its type.
#include <optional>
#include <string>
#include <utility>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/cloud/cloud_io.h"
#include "core/cloud/cloud_request.h"

namespace pos {

// One request; `read` (const Json&) -> Result<Reply> decodes a 2xx reply. A body that cannot be
// written (a text that is not UTF-8) is a local fault and nothing is sent.
template <typename Reply, typename Reader>
SyncResult<Reply> send_cloud_request(const std::string& method, const std::string& url, const std::string& bearer,
                                     const std::string& terminal_id, std::optional<Json> body, Reader read) {
  CloudRequest request{method, url, bearer, terminal_id, std::nullopt};
  if (body) {
    try {
      request.body = body->dump();
    } catch (const Json::exception& error) {
      return cloud_local_fault(std::string("sync request body serialization failed: ") + error.what());
    }
  }
  return block_on_cloud_io([&]() { return perform_cloud_request<Reply>(request, read); },
                           [](std::string text) -> SyncResult<Reply> { return cloud_local_fault(std::move(text)); });
}

SyncResult<Json> send_cloud_json_request(const std::string& method, const std::string& url, const std::string& bearer,
                                         const std::string& terminal_id, std::optional<Json> body);

// The same with the failure as its text (format_sync_error); no credential handling.
Result<Json> request_cloud_json(const std::string& method, const std::string& url, const std::string& bearer,
                                const std::string& terminal_id, std::optional<Json> body);

}  // namespace pos
