#pragma once
// What one credentialed call to the cloud carries: where the till's cloud answers and under which
// identity the till talks to it. The runtime configuration builds it; the cloud senders use it.
#include <string>

namespace pos {

// Everything one cloud call needs.
struct CloudContext {
  std::string pos_api_base_url;  // without trailing "/"
  std::string branch_id;
  std::string register_id;
  std::string access_token;  // empty when nobody is logged in
  std::string sync_bearer;   // empty when none can be resolved
};

}  // namespace pos
