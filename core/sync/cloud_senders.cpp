#include "core/sync/cloud_senders.h"

namespace pos {

Result<Json> send_credentialed_cloud_json(const ApiState&, CloudContext&, const std::string&,
                                          const std::string& url, const Json&) {
  // placeholder: the cloud request senders fill this (bearer choice, transport, the retry after
  // 401); until then no request leaves the till and every call fails as unreachable.
  return fail("cloud request transport is not available in this build: " + url);
}

}  // namespace pos
