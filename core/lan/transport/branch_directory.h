#pragma once
// The cloud's branch directory: where each till of the branch listens on its local network. The
// till reports its own entry and reads the others back into its peer registry, so that tills find
// each other where multicast DNS does not get through.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/cloud/cloud_request.h"

namespace pos {

struct DirectoryPeer {
  std::string terminal_id;
  std::optional<std::string> lan_ip;  // null and absent alike
  std::optional<uint16_t> api_port;   // null and absent alike
  int64_t updated_at = 0;             // the cloud's Unix ms
};

struct DirectoryResponse {
  std::vector<DirectoryPeer> peers;  // absent reads as none
};

// Each reads an object (other members skipped) or a positional array of its members in the order
// declared above.
Result<DirectoryPeer> deserialize_directory_peer(const Json& value);
Result<DirectoryResponse> deserialize_directory_response(const Json& value);

// One GET with the standard cloud headers; no credential handling.
SyncResult<DirectoryResponse> send_directory_request(const std::string& url, const std::string& bearer,
                                                     const std::string& terminal_id, std::optional<Json> body);

// The whole text as a dotted-decimal IPv4 or an IPv6 literal: no spaces, names or zone ids.
std::optional<boost::asio::ip::address> parse_ip_literal(std::string_view text);

// Reads the branch's entries into the registry, this till's own skipped; an entry whose address
// does not read is recorded without one. Fails with the cloud call's display text; an unreadable
// reply records nothing.
Status lookup_branch_directory(const ApiState& state);

// The routable address every till has: a UDP socket connected to it picks the outgoing route
// without sending anything.
inline const boost::asio::ip::address_v4 kPublicResolverIpv4{boost::asio::ip::address_v4::bytes_type{1, 1, 1, 1}};

// This machine's outgoing IPv4 address towards `target` port 53, as text; none when the system
// has none, or only a loopback or unspecified one.
std::optional<std::string> detect_local_ipv4(const boost::asio::ip::address_v4& target = kPublicResolverIpv4);

using LocalIpv4Detector = std::function<std::optional<std::string>()>;

// PUTs this till's entry (listener port, branch, outgoing address from `detect`, else
// detect_local_ipv4(), and terminal); sends nothing while the listener is not bound.
Status report_directory_entry(const ApiState& state, const LocalIpv4Detector& detect = {});

}  // namespace pos
