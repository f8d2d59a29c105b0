#include "core/sync/sync_endpoints.h"

namespace pos {

std::string sync_endpoint_url(std::string_view base, std::string_view operation) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // A base that already names the API (a tenant's own ".../api/<industry>" or ".../api") takes the
  // sync service directly below it; a bare origin needs the "api" segment first.
  bool names_api = (base.size() >= 4 && base.ends_with("/api")) ||
                   base.find("/api/") != std::string_view::npos;
  std::string url(base);
  url += names_api ? "/sync/" : "/api/sync/";
  url += operation;
  return url;
}

}  // namespace pos
