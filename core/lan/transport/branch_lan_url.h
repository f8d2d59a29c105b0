#pragma once
// Where the cloud's branch-LAN service answers each operation (enrolment, roster, directory,
// witness, summary).
#include <string>
#include <string_view>

namespace pos {

// cloud_service_url with the service "branch-lan".
std::string branch_lan_url(std::string_view base, std::string_view operation);

}  // namespace pos
