/*
 * Fixes the reply type of the sender template to plain JSON and offers the outcome either as a
 * SyncResult or as a Result.
 */
#include "core/cloud/cloud_senders.h"

namespace pos {

SyncResult<Json> send_cloud_json_request(const std::string& method, const std::string& url, const std::string& bearer,
                                         const std::string& terminal_id, std::optional<Json> body) {
  return send_cloud_request<Json>(method, url, bearer, terminal_id, std::move(body), read_json_reply);
}

Result<Json> request_cloud_json(const std::string& method, const std::string& url, const std::string& bearer,
                                const std::string& terminal_id, std::optional<Json> body) {
  SyncResult<Json> result = send_cloud_json_request(method, url, bearer, terminal_id, std::move(body));
  // The error's kind and status are folded into text here; callers that must branch on them need
  // send_cloud_json_request.
  if (!result.ok()) return fail(format_sync_error(result.error()));
  return std::move(result).value();
}

}  // namespace pos
