#pragma once
// The committed log as a WebSocket stream to a peer (GET /lan/v1/stream after the upgrade).
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "core/api_runtime/api_types.h"
#include "core/lan/transport/lan_routes.h"

namespace pos {

using LanTlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using LanWebSocket = boost::beast::websocket::stream<LanTlsStream&>;

// Streams the committed entries after the peer's cursor, read through `stream_hook`, until either
// end closes. Returns once the socket is closed.
boost::asio::awaitable<void> run_log_stream(LanWebSocket& socket, PeerIdentity peer, ApiState state,
                                            LanRouteHooks hooks);

}  // namespace pos
