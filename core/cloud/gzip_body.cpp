/*
 * Compresses a request body in memory with zlib, collecting the output in 16 KB chunks, and gives
 * nothing back when the plain body should be sent instead.
 */
#include "core/cloud/gzip_body.h"

#include <zlib.h>

namespace pos {

std::optional<std::string> gzip_request_body(std::string_view body) {
  z_stream stream{};
  // 15 window bits plus 16 asks for the gzip wrapper instead of zlib's.
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // zlib keeps a pointer to this header, so it must stay alive until the deflate calls are done.
  gz_header header{};
  header.time = 0;
  header.os = 255;
  std::string out;
  out.reserve(body.size() / 4);
  bool ok = deflateSetHeader(&stream, &header) == Z_OK;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  int status = Z_OK;
  while (ok && status != Z_STREAM_END) {
    char chunk[16384];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = deflate(&stream, Z_FINISH);
    // Z_OK here means the chunk filled up and another round is needed.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) ok = false;
    out.append(chunk, sizeof chunk - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_out != 0) ok = false;
  }
  deflateEnd(&stream);
  // Equal length counts as no gain: 5000 bytes must shrink to 4999 or fewer.
  if (!ok || out.size() >= body.size()) return std::nullopt;
  return out;
}

}  // namespace pos
