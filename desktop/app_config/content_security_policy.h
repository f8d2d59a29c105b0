#pragma once
// The content-security policy the page runs under: its own assets, the shell's command bridge, the
// local API on any loopback port, the development server's socket and the cloud origin.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pos::app_config {

struct ContentSecurityPolicy {
  // Directive name to its space-separated sources.
  std::map<std::string, std::string> directives;
  // Directives sent exactly as configured: style-src, whose 'unsafe-inline' (the boot page's inline
  // style block) a hash or nonce beside it would cancel.
  std::vector<std::string> exempt_directives;
};

// The eleven directives with `cloud_origin` (an origin such as "https://cloud.example") admitted in
// its https and wss forms at the end of connect-src.
ContentSecurityPolicy content_security_policy(std::string_view cloud_origin);

// The header text for an HTML page: the global and then the page's script hashes added to
// script-src (unless it is exempt), directives in name order, separated by "; ".
std::string content_security_policy_header(const ContentSecurityPolicy& policy,
                                           std::span<const std::string_view> global_script_hashes,
                                           std::span<const std::string_view> page_script_hashes);

}  // namespace pos::app_config
