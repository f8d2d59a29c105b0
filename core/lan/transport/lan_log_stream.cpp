#include "core/lan/transport/lan_log_stream.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pos {

boost::asio::awaitable<void> run_log_stream(LanWebSocket& socket, PeerIdentity, ApiState, LanRouteHooks) {
  // placeholder: the LAN log stream (frames of committed entries through stream_hook, the peer's
  // cursor, the write-path policy's batches) fills this; until then the stream closes at once, so
  // a peer falls back to appends.
  boost::system::error_code ignored;
  co_await socket.async_close(boost::beast::websocket::close_code::normal,
                              boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

}  // namespace pos
