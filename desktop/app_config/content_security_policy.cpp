/*
 * Builds the page's policy as a map of directives and later turns that map into header text. The
 * cloud origin enters once, when the policy is built; script hashes enter with each header,
 * leaving the stored policy unchanged. Because the map is sorted by name, the same input gives the
 * same text.
 */
#include "desktop/app_config/content_security_policy.h"

#include <algorithm>

namespace pos::app_config {
namespace {

// "https://host:port/anything" -> "host:port"; an origin without a scheme is taken as its host.
std::string_view origin_host(std::string_view origin) {
  while (!origin.empty() && (origin.front() == ' ' || origin.front() == '\t')) origin.remove_prefix(1);
  while (!origin.empty() && (origin.back() == ' ' || origin.back() == '\t')) origin.remove_suffix(1);
  if (size_t scheme = origin.find("://"); scheme != std::string_view::npos) origin.remove_prefix(scheme + 3);
  return origin.substr(0, origin.find_first_of("/?#"));
}

}  // namespace

ContentSecurityPolicy content_security_policy(std::string_view cloud_origin) {
  std::string connect = "'self' ipc: http://ipc.localhost http://localhost:* http://127.0.0.1:* "
                        "ws://localhost:5180 ws://127.0.0.1:5180";
  if (std::string_view host = origin_host(cloud_origin); !host.empty()) {
    connect += " https://" + std::string(host) + " wss://" + std::string(host);
  }
  return ContentSecurityPolicy{
      {
          {"base-uri", "'self'"},
          {"connect-src", connect},
          {"default-src", "'self'"},
          {"font-src", "'self' data:"},
          {"form-action", "'self'"},
          {"frame-src", "'self' blob: data:"},
          {"img-src", "'self' data: blob: https: asset: http://asset.localhost http://localhost:* http://127.0.0.1:*"},
          {"object-src", "'none'"},
          {"script-src", "'self'"},
          {"style-src", "'self' 'unsafe-inline'"},
          {"worker-src", "'self' blob:"},
      },
      {"style-src"},
  };
}

std::string content_security_policy_header(const ContentSecurityPolicy& policy,
                                           std::span<const std::string_view> global_script_hashes,
                                           std::span<const std::string_view> page_script_hashes) {
  auto exempt = [&](const std::string& name) {
    return std::find(policy.exempt_directives.begin(), policy.exempt_directives.end(), name) !=
           policy.exempt_directives.end();
  };
  std::string header;
  for (const auto& [name, sources] : policy.directives) {
    if (!header.empty()) header += "; ";
    header += name;
    header += ' ';
    header += sources;
    // Hashes belong to script-src alone, and a policy that lists it as exempt gets its sources
    // unaltered.
    if (name == "script-src" && !exempt(name)) {
      // Only a space is put before each hash, so the caller must pass finished source expressions,
      // with their quotes.
      for (std::string_view hash : global_script_hashes) (header += ' ') += hash;
      for (std::string_view hash : page_script_hashes) (header += ' ') += hash;
    }
  }
  return header;
}

}  // namespace pos::app_config
