#pragma once
// Where the cloud's sync service answers each operation.
#include <string>
#include <string_view>

namespace pos {

// `base` without its trailing "/"s, then "/sync/" when that base ends with "/api" or holds "/api/",
// else "/api/sync/", then `operation` unchanged (it may carry a query string).
std::string sync_endpoint_url(std::string_view base, std::string_view operation);

}  // namespace pos
