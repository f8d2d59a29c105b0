#pragma once
// The first free port of a run, for the till's listeners (the local API and the LAN listener).
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>

namespace pos {

// The endpoint of the last port tried and why it could not be bound.
struct PortBindFailure {
  boost::asio::ip::tcp::endpoint endpoint;
  boost::system::error_code error;
};

// Opens, binds and listens `acceptor` on `address` at port `first`, then at the next ports while
// each one is in use: `attempts` ports at most, never past 65535. Any error other than "address
// in use" ends the run at once. None on success; on failure the acceptor is closed.
std::optional<PortBindFailure> bind_first_free_port(boost::asio::ip::tcp::acceptor& acceptor,
                                                    const boost::asio::ip::address& address, uint16_t first,
                                                    int attempts);

}  // namespace pos
