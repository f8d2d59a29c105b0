#pragma once
// The committed log as a WebSocket stream to a peer (GET /lan/v1/stream after the upgrade).
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/lan/transport/lan_routes.h"

namespace pos {

using LanTlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using LanWebSocket = boost::beast::websocket::stream<LanTlsStream&>;

// Sends the committed entries after the peer's cursor, read through `stream_hook` in batches,
// every 250 ms (the runtime's `stream_poll`) or at once after any message from the peer, until the peer's side ends, a read
// fails or a send fails. A position message {"fromSeq": n} moves the cursor. Writes no log line.
// Runs on the connection's strand; returns with no operation left pending on `socket`.
boost::asio::awaitable<void> run_log_stream(LanWebSocket& socket, PeerIdentity peer, ApiState state,
                                            LanRouteHooks hooks);

// The cursor a position message asks for: its `fromSeq` when that is an integer within the signed
// 64-bit range (a negative one as 0); none for any other text.
std::optional<int64_t> read_stream_position(std::string_view text);

}  // namespace pos
