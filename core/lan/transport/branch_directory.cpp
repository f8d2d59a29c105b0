/*
 * Sends this till's listening address to the branch's cloud directory and copies the other tills'
 * entries from it into the local peer registry. Both directions first get a cloud context from the
 * sync runtime and then go through the credentialed senders, which supply the bearer. A reply is
 * checked for types and ranges in full before a single peer is recorded, so a malformed one leaves
 * the registry as it was. The reported address comes from the route the system picks for outgoing
 * traffic, or from a detector the caller passes in.
 */
#include "core/lan/transport/branch_directory.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <limits>
#include <utility>

#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/cloud/cloud_senders.h"
#include "core/lan/transport/branch_lan_url.h"
#include "core/lan/transport/lan_runtime.h"
#include "core/sync/cloud_senders.h"
#include "core/sync/sync_runtime.h"

namespace pos {
namespace {

namespace asio = boost::asio;

constexpr const char* kNoCloudText = "POS API URL is not configured";

// Without a sync runtime, or with its context step unset, both directions stop here with
// kNoCloudText before any request goes out.
Result<CloudContext> directory_cloud_context(const ApiState& state) {
  if (state.sync == nullptr || !state.sync->steps.build_cloud_context) return fail(kNoCloudText);
  return state.sync->steps.build_cloud_context(state);
}

Error invalid_member(std::string_view key, std::string_view expected) {
  return fail("invalid type for `" + std::string(key) + "`, expected " + std::string(expected));
}

// JSON numbers above the signed maximum are held as unsigned, and a plain read as int64 would
// wrap: 9223372036854775808 is refused here, while -5 and 9223372036854775807 pass.
bool fits_i64(const Json& value) {
  return value.is_number_integer() &&
         (!value.is_number_unsigned() ||
          value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

// The members of `value` by name, from an object or a positional array of `names`; an absent one
// is null in the array form only when `names` runs past the array's end.
struct MemberSource {
  const Json* object = nullptr;
  const Json* array = nullptr;

  const Json* find(std::string_view name, size_t position) const {
    // An object is searched by name and ignores the position; an array ignores the name.
    // members_of sets exactly one of the two pointers, so the array branch dereferences without a
    // check.
    if (object != nullptr) {
      auto member = object->find(std::string(name));
      return member == object->end() ? nullptr : &*member;
    }
    return position < array->size() ? &(*array)[position] : nullptr;
  }
};

Result<MemberSource> members_of(const Json& value, std::string_view type_name, size_t member_count) {
  MemberSource source;
  if (value.is_object()) {
    source.object = &value;
  } else if (value.is_array()) {
    // Too long an array is refused, too short a one is let through: its missing tail reads as
    // absent, and the reader of the type decides whether that is an error.
    if (value.size() > member_count) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(type_name) +
                  " with " + std::to_string(member_count) + " elements");
    }
    source.array = &value;
  } else {
    return fail("invalid type, expected struct " + std::string(type_name));
  }
  return source;
}

}  // namespace

Result<DirectoryPeer> deserialize_directory_peer(const Json& value) {
  Result<MemberSource> source = members_of(value, "DirectoryPeer", 4);
  if (!source.ok()) return std::move(source).error();
  DirectoryPeer peer;
  const Json* terminal = source->find("terminalId", 0);
  // Type errors are returned as they are met, missing required members only after all four were
  // looked at: {"updatedAt":"x"} fails for the type of updatedAt, not for the absent terminalId.
  if (terminal != nullptr && !terminal->is_string()) return invalid_member("terminalId", "a string");
  const Json* lan_ip = source->find("lanIp", 1);
  if (lan_ip != nullptr && !lan_ip->is_null()) {
    if (!lan_ip->is_string()) return invalid_member("lanIp", "a string or null");
    peer.lan_ip = lan_ip->get<std::string>();
  }
  const Json* api_port = source->find("apiPort", 2);
  if (api_port != nullptr && !api_port->is_null()) {
    // A parsed negative number is not held as unsigned and fails the first test; 65536 fails the
    // second, so the cast below cannot cut anything off.
    if (!api_port->is_number_unsigned() || api_port->get<uint64_t>() > 65535) {
      return invalid_member("apiPort", "u16 or null");
    }
    peer.api_port = static_cast<uint16_t>(api_port->get<uint64_t>());
  }
  const Json* updated_at = source->find("updatedAt", 3);
  if (updated_at != nullptr && !fits_i64(*updated_at)) return invalid_member("updatedAt", "i64");
  if (terminal == nullptr) return fail("missing field `terminalId`");
  if (updated_at == nullptr) return fail("missing field `updatedAt`");
  peer.terminal_id = terminal->get<std::string>();
  peer.updated_at = updated_at->get<int64_t>();
  return peer;
}

Result<DirectoryResponse> deserialize_directory_response(const Json& value) {
  Result<MemberSource> source = members_of(value, "DirectoryResponse", 1);
  if (!source.ok()) return std::move(source).error();
  DirectoryResponse response;
  const Json* peers = source->find("peers", 0);
  // Only an absent member gives the empty list; an explicit null is not an array and fails below.
  // In the positional form the list is itself wrapped, as in [[peer, peer]].
  if (peers == nullptr) return response;
  if (!peers->is_array()) return invalid_member("peers", "a sequence");
  for (const Json& entry : *peers) {
    Result<DirectoryPeer> peer = deserialize_directory_peer(entry);
    // One bad entry fails the whole reply, so the caller gets either all peers or none.
    if (!peer.ok()) return std::move(peer).error();
    response.peers.push_back(std::move(peer).value());
  }
  return response;
}

SyncResult<DirectoryResponse> send_directory_request(const std::string& url, const std::string& bearer,
                                                     const std::string& terminal_id, std::optional<Json> body) {
  return send_cloud_request<DirectoryResponse>("GET", url, bearer, terminal_id, std::move(body),
                                               deserialize_directory_response);
}

std::optional<asio::ip::address> parse_ip_literal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool has_colon = false;
  // The filter turns away names, spaces and zone ids before the parser sees them. A text like
  // "cafe" passes it, but has no colon and then fails as IPv4.
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '.' && c != ':') return std::nullopt;
    has_colon = has_colon || c == ':';
  }
  boost::system::error_code ec;
  const std::string literal(text);
  if (has_colon) {
    asio::ip::address_v6 v6 = asio::ip::make_address_v6(literal, ec);
    if (ec) return std::nullopt;
    return asio::ip::address(v6);
  }
  asio::ip::address_v4 v4 = asio::ip::make_address_v4(literal, ec);
  if (ec) return std::nullopt;
  return asio::ip::address(v4);
}

Status lookup_branch_directory(const ApiState& state) {
  Result<CloudContext> built = directory_cloud_context(state);
  if (!built.ok()) return std::move(built).error();
  CloudContext context = std::move(built).value();
  const std::string url =
      branch_lan_url(context.pos_api_base_url, "directory") + "?branchId=" + percent_encode(context.branch_id);
  // The sender hands the lambda the bearer for the call, so the request itself does not pick a
  // credential.
  SyncResult<DirectoryResponse> sent = send_credentialed_cloud_request<DirectoryResponse>(
      state, context, std::nullopt, [&](const std::string& bearer, const std::optional<Json>& body) {
        return send_directory_request(url, bearer, context.register_id, body);
      });
  if (!sent.ok()) return fail(format_sync_error(sent.error()));
  const PeerRegistry& registry = lan_runtime(state).peers;
  const int64_t now = now_unix_ms();
  for (const DirectoryPeer& peer : sent.value().peers) {
    if (peer.terminal_id == context.register_id) continue;
    std::optional<asio::ip::tcp::endpoint> address;
    std::optional<asio::ip::address> ip = peer.lan_ip ? parse_ip_literal(*peer.lan_ip) : std::nullopt;
    // An endpoint needs both halves: an entry with a readable lanIp but no apiPort is recorded
    // without an address.
    if (ip && peer.api_port) address = asio::ip::tcp::endpoint(*ip, *peer.api_port);
    record_directory_peer(registry, peer.terminal_id, address, peer.updated_at, now);
  }
  return {};
}

std::optional<std::string> detect_local_ipv4(const asio::ip::address_v4& target) {
  asio::io_context context;
  asio::ip::udp::socket socket(context);
  boost::system::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (ec) return std::nullopt;
  // Connecting a UDP socket sends nothing: the system only picks the route and the local address.
  socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  // Each step runs only if the one before succeeded, so ec holds the first failure; the close
  // further down writes to its own variable to keep it.
  if (!ec) socket.connect(asio::ip::udp::endpoint(target, 53), ec);
  asio::ip::udp::endpoint local;
  if (!ec) local = socket.local_endpoint(ec);
  boost::system::error_code ignored;
  socket.close(ignored);
  if (ec) return std::nullopt;
  const asio::ip::address ip = local.address();
  if (ip.is_v4()) {
    const asio::ip::address_v4 v4 = ip.to_v4();
    if (v4.is_unspecified() || v4.to_bytes()[0] == 127) return std::nullopt;
    return ip.to_string();
  }
  if (ip.is_unspecified() || ip.is_loopback()) return std::nullopt;
  return ip.to_string();
}

Status report_directory_entry(const ApiState& state, const LocalIpv4Detector& detect) {
  const uint32_t port = lan_runtime(state).lan_listener_port.load();
  if (port == 0) return {};
  Result<CloudContext> built = directory_cloud_context(state);
  if (!built.ok()) return std::move(built).error();
  CloudContext context = std::move(built).value();
  const std::string url = branch_lan_url(context.pos_api_base_url, "directory");
  std::optional<std::string> lan_ip = detect ? detect() : detect_local_ipv4();
  // A machine without a usable address still sends its entry, with lanIp as an explicit null.
  const Json body{{"apiPort", port},
                  {"branchId", context.branch_id},
                  {"lanIp", lan_ip ? Json(*lan_ip) : Json()},
                  {"terminalId", context.register_id}};
  Result<Json> sent = send_credentialed_cloud_json(state, context, "PUT", url, body);
  if (!sent.ok()) return std::move(sent).error();
  return {};
}

}  // namespace pos
