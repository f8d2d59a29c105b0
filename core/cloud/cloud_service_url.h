#pragma once
// Where each of the cloud's services answers: the one home of the rule that puts a service below
// the cloud's API.
#include <string>
#include <string_view>

namespace pos {

// `base` without its trailing "/"s, then "/" and `service` when that base ends with "/api" or holds
// "/api/", else "/api/" and `service`, then "/" and `operation` unchanged (it may carry a query).
std::string cloud_service_url(std::string_view base, std::string_view service, std::string_view operation);

}  // namespace pos
