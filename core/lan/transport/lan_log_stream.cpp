#include "core/lan/transport/lan_log_stream.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "core/lan/transport/lan_runtime.h"

#include <chrono>
#include <limits>
#include <string>

namespace pos {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {

// What the one read the stream keeps pending has brought since the stream last looked. Touched
// only on the connection's strand.
struct PeerSide {
  bool reading = false;
  bool ended = false;   // the peer closed, or reading failed
  bool poked = false;   // a message or a control frame arrived
  std::optional<int64_t> position;  // the newest usable position message
  beast::flat_buffer buffer;
};

void start_read(LanWebSocket& socket, PeerSide& side, asio::steady_timer& wake) {
  side.reading = true;
  socket.async_read(side.buffer, [&socket, &side, &wake](beast::error_code ec, size_t) {
    side.reading = false;
    if (ec) {
      side.ended = true;
    } else {
      side.poked = true;
      if (socket.got_text()) {
        if (std::optional<int64_t> cursor = read_stream_position(beast::buffers_to_string(side.buffer.data()))) {
          side.position = cursor;
        }
      }
      side.buffer.consume(side.buffer.size());
    }
    wake.cancel();
  });
}

}  // namespace

std::optional<int64_t> read_stream_position(std::string_view text) {
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  auto found = message.find("fromSeq");
  if (found == message.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const uint64_t value = found->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  const int64_t value = found->get<int64_t>();
  return value < 0 ? 0 : value;
}

asio::awaitable<void> run_log_stream(LanWebSocket& socket, PeerIdentity peer, ApiState state, LanRouteHooks hooks) {
  hooks = complete_lan_route_hooks(std::move(hooks));
  asio::steady_timer wake(socket.get_executor());
  PeerSide side;
  beast::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  // A ping or pong counts as a message from the peer: it asks for the next batch at once.
  socket.control_callback([&side, &wake](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::close) {
      side.poked = true;
      wake.cancel();
    }
  });

  // A watcher may stay silent for long: the stream pings it rather than taking silence for its end.
  websocket::stream_base::timeout timeouts;
  socket.get_option(timeouts);
  timeouts.keep_alive_pings = true;
  socket.set_option(timeouts);

  const std::chrono::milliseconds poll = lan_runtime(state).limits.stream_poll;
  int64_t cursor = 0;
  start_read(socket, side, wake);
  while (!side.ended) {
    LanStreamBatch batch = hooks.stream_hook(state, peer, cursor);
    cursor = batch.cursor;
    bool sent = true;
    for (const Json& frame : batch.frames) {
      const std::string text = frame.dump(-1, ' ', false, Json::error_handler_t::replace);
      socket.text(true);
      co_await socket.async_write(asio::buffer(text), token);
      if (ec) {
        sent = false;
        break;
      }
    }
    if (!sent) break;
    if (!side.poked && !side.ended) {
      wake.expires_after(poll);
      co_await wake.async_wait(token);
    }
    if (side.position) cursor = *side.position;
    side.position.reset();
    side.poked = false;
    if (!side.ended && !side.reading) start_read(socket, side, wake);
  }

  // The pending read refers to this frame: end it before returning.
  socket.control_callback();
  if (side.reading) beast::get_lowest_layer(socket).cancel();
  while (side.reading) {
    wake.expires_after(std::chrono::seconds(1));
    co_await wake.async_wait(token);
  }
}

}  // namespace pos
