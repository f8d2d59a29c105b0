// Keeps a private cupsd running for the page and window tests (written in JavaScript), as the C++
// printing tests start one: its default destination a raw queue to the test's loopback printer.
//
// Usage: private_cupsd_tool <empty folder> <printer port>
// Standard output: the path of cupsd's socket on one line once it listens (set CUPS_SERVER to it).
// cupsd runs until standard input ends (the test closes it, or the test itself ends); its log then
// goes to standard error. Exit code 1 when cupsd does not start, 2 when the arguments are unusable.
// The backend runs as user lp: every folder above the given one must be open to it.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string_view>

#include "tests/support/private_cupsd.h"

namespace support = pos::testing_support;

int main(int argc, char** argv) {
  uint16_t port = 0;
  const std::string_view port_text = argc == 3 ? argv[2] : "";
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (argc != 3 || error != std::errc() || end != port_text.data() + port_text.size() || port == 0) {
    std::cerr << "usage: private_cupsd_tool <empty folder> <printer port>\n";
    return 2;
  }
  if (!support::private_cupsd_available()) {
    std::cerr << "cupsd or the CUPS socket backend is not installed\n";
    return 1;
  }
  support::PrivateCupsd cupsd(argv[1], port);
  if (!cupsd.wait_until_listening()) {
    std::cerr << cupsd.log();
    return 1;
  }
  std::cout << cupsd.socket().string() << std::endl;
  // Standard input carries nothing; its end is the signal to stop.
  std::cin.ignore(std::numeric_limits<std::streamsize>::max());
  std::cerr << cupsd.log();
  return 0;
}
