#pragma once
// Who is at fault when the store refuses a write. A constraint the request's own data breaks (a
// foreign key naming no row, a NOT NULL or CHECK rule, a value of the wrong type) is the caller's
// error and answers 400; a UNIQUE or primary-key clash is a conflict with what is stored and
// answers 409; a table this industry's layout does not have is a request for something the till
// does not keep, 400; anything else (I/O, a busy or unreadable store, a table or column the layout
// has but the store lacks) is the till's own failure and stays 500, except a disk that is full,
// which answers 507 so the cashier learns to free space rather than retry blindly.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pos {

inline constexpr const char* kStorageFullCode = "storage_full";
inline constexpr const char* kStorageFullMessage =
    "The till's disk is full. Free some space, then try again.";

// The store's or the system's words for a disk without room (SQLite's "database or disk is
// full", "No space left on device").
bool is_storage_full_text(std::string_view text);

// The HTTP status for a failed store write: the error's own status when it has one, else 400,
// 409 or 500 as above, read from the store's error text.
uint16_t store_refusal_status(const Error& error);

// The store's failure as the route's answer: store_refusal_status, the route's error code and
// the store's text. Every write route answers a refused write through this.
Error store_write_refusal(const Error& store_error, std::string code);

// True when the store failed because another connection or process holds it locked past the
// busy timeout ("database is locked", "database table is locked"): a wait, not a wrong answer.
bool is_store_busy(const Error& error);

}  // namespace pos
