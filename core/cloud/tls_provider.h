#pragma once
// The process-wide set-up of the TLS and HTTP client library. Every component that makes HTTPS
// requests calls this first; whichever comes first does the work, once per process.
namespace pos {

void ensure_tls_provider();

}  // namespace pos
