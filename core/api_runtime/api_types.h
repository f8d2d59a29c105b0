#pragma once
// The records every local API handler sees: the request, its state and the response.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pos {

struct ApiResponse;

// The request as handlers see it; handlers never see headers.
struct ApiRequest {
  std::string method;
  std::string path;                          // before "?", not decoded
  std::map<std::string, std::string> query;  // decoded names and values
  std::string body;                          // at most 2 MiB
};

// What the pipeline keeps of the caller beside the request, for the access check; handlers never
// see it.
struct RequestCredentials {
  std::optional<std::string> bearer_token;  // from "Authorization: Bearer <token>"
};

struct ApiState {
  std::filesystem::path data_dir;  // the store scope directory
  std::filesystem::path resource_dir;
  uint8_t industry_code = 1;
  std::vector<std::string> route_prefixes;
  std::function<void(const std::string&)> log;
  std::function<ApiResponse(const ApiRequest&, const ApiState&, const RequestCredentials&)> dispatch;
};

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

struct ApiResponse {
  uint16_t status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  const char* content_type = kJsonContentType;
};

}  // namespace pos
