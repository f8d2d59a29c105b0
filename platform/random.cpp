/*
 * Draws bytes from getrandom through a single loop: the hex text wraps the vector, which wraps the
 * aborting fill, which wraps the trying one.
 */
#include "platform/random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

#include "platform/hex.h"

namespace pos::platform {

bool try_fill_random_bytes(uint8_t* out, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    // A call may return fewer bytes than asked, so the next one resumes at `filled`.
    ssize_t n = getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  return true;
}

void fill_random_bytes(uint8_t* out, size_t size) {
  if (!try_fill_random_bytes(out, size)) {
    std::perror("getrandom");
    std::abort();
  }
}

std::vector<uint8_t> random_bytes(size_t size) {
  std::vector<uint8_t> out(size);
  fill_random_bytes(out.data(), size);
  return out;
}

std::string random_hex(size_t size) {
  return encode_hex_lower(random_bytes(size));
}

}  // namespace pos::platform
