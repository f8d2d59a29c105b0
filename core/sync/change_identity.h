#pragma once
// The two names an outgoing change carries: its fingerprint, which decides whether an entity
// changed since the cloud last saw it, and its change id, which names the outbox entry until the
// cloud settles it.
#include <string>

#include "core/base/json.h"

namespace pos {

// 64 lowercase hex digits: SHA-256 of the compact JSON text, object members in byte order of their
// keys at every depth. Equal objects always give equal fingerprints.
std::string change_fingerprint(const Json& change);

// A UUID-shaped id (8-4-4-4-12 lowercase hex, the third group beginning with "4") drawn from the
// process's one strictly increasing clock reading, so no two ids of the process are equal.
std::string new_change_id();

}  // namespace pos
