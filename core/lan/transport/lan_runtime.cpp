/*
 * Reads the till's listen address and hands out the runtime that LAN operations share. A state
 * with its own runtime gets that one; otherwise the process-wide object serves, made on the first
 * call.
 */
#include "core/lan/transport/lan_runtime.h"

#include <boost/asio/ip/address_v4.hpp>

#include <charconv>

#include "core/embedded_env/embedded_env.h"

namespace pos {

std::optional<LanListenAddress> parse_lan_listen_address(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string address(text.substr(0, colon));
  boost::system::error_code error;
  boost::asio::ip::make_address_v4(address, error);
  if (error) return std::nullopt;
  const std::string_view digits = text.substr(colon + 1);
  uint32_t port = 0;
  auto [end, parsed] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The number parser takes no sign or space and stops at the first non-digit, so "7645x" fails
  // the end check and "70000" the range check.
  if (parsed != std::errc() || end != digits.data() + digits.size() || digits.empty() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return LanListenAddress{address, static_cast<uint16_t>(port)};
}

const LanRuntime& lan_runtime() {
  // Built once even when threads race for the first call, and never deleted, so the reference
  // stays valid through process exit.
  static const LanRuntime* runtime = [] {
    auto* made = new LanRuntime();
    if (std::optional<std::string> setting = lookup_env_value("POS_LAN_LISTEN")) {
      if (std::optional<LanListenAddress> listen = parse_lan_listen_address(*setting)) {
        made->listen_address = listen->address;
        made->first_port = listen->port;
      }
    }
    return made;
  }();
  return *runtime;
}

const LanRuntime& lan_runtime(const ApiState& state) { return state.lan != nullptr ? *state.lan : lan_runtime(); }

}  // namespace pos
