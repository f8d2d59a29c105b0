/*
 * Puts a TCP acceptor into listening on the first port that can be bound, counting up from a
 * starting port. An empty result means success; otherwise the last error and its endpoint come
 * back.
 */
#include "core/api_runtime/port_binding.h"

#include <boost/asio/socket_base.hpp>

namespace pos {

std::optional<PortBindFailure> bind_first_free_port(boost::asio::ip::tcp::acceptor& acceptor,
                                                    const boost::asio::ip::address& address, uint16_t first,
                                                    int attempts) {
  namespace asio = boost::asio;
  PortBindFailure failure;
  for (int offset = 0; offset < attempts; ++offset) {
    // Widened to 32 bits, so the port after 65535 is 65536 and ends the loop instead of wrapping
    // to 0.
    const uint32_t port = uint32_t{first} + static_cast<uint32_t>(offset);
    if (port > 65535) break;
    failure.endpoint = asio::ip::tcp::endpoint(address, static_cast<uint16_t>(port));
    boost::system::error_code& ec = failure.error;
    ec.clear();
    acceptor.open(failure.endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(failure.endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return std::nullopt;
    // A separate code, so that closing does not overwrite the error tested next.
    boost::system::error_code ignored;
    acceptor.close(ignored);
    if (ec != asio::error::address_in_use) break;
  }
  return failure;
}

}  // namespace pos
