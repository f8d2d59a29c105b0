#pragma once
// Who is at fault when the store refuses a write. A constraint the request's own data breaks (a
// foreign key naming no row, a NOT NULL or CHECK rule) is the caller's error and answers 400; a
// UNIQUE or primary-key clash is a conflict with what is stored and answers 409; anything else
// (I/O, a busy or unreadable store) is the till's own failure and stays 500.
#include <cstdint>

#include "core/base/result.h"

namespace pos {

// The HTTP status for a failed store write: the error's own status when it has one, else 400,
// 409 or 500 as above, read from the store's error text.
uint16_t store_refusal_status(const Error& error);

}  // namespace pos
