#pragma once
// Whether a POS API answers its health check: the `check_api_health` command's body.
#include <chrono>
#include <string_view>

namespace pos {

// The request's own time limit: a server that accepts and never answers must not leave the page
// waiting for ever.
inline constexpr std::chrono::milliseconds kApiHealthTimeLimit{10000};

// GET <api_url without trailing slashes>/health; true only for a 2xx answer. Any other status, a
// text that is not a URL, a connection or transfer failure and the time limit give false.
bool check_api_health(std::string_view api_url, std::chrono::milliseconds time_limit = kApiHealthTimeLimit);

}  // namespace pos
