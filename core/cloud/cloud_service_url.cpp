#include "core/cloud/cloud_service_url.h"

namespace pos {

std::string cloud_service_url(std::string_view base, std::string_view service, std::string_view operation) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // A base that already names the API (a tenant's own ".../api/<industry>" or ".../api") takes the
  // service directly below it; a bare origin needs the "api" segment first.
  const bool names_api = base.ends_with("/api") || base.find("/api/") != std::string_view::npos;
  std::string url(base);
  url += names_api ? "/" : "/api/";
  url.append(service).append("/").append(operation);
  return url;
}

}  // namespace pos
