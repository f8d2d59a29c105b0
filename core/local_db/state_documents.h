#pragma once
// The state keys: small documents kept in dedicated tables rather than as collections. Both
// operations run on a connection the caller holds; persisting opens no transaction of its own,
// so the caller's rollback undoes a half-written document.
#include <sqlite3.h>

#include <optional>
#include <span>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// The seventeen state keys, matched byte for byte.
std::span<const std::string_view> state_keys();
bool is_state_key(std::string_view key);

// The key's document from its tables; none when it stores nothing or is no state key.
Result<std::optional<Json>> reconstruct_state_document(sqlite3* db, std::string_view key);
// Writes the document of a state key; "unsupported state key: <key>" for any other key.
Status persist_state_document(sqlite3* db, std::string_view key, const Json& value);

// The per-family mappings the two operations dispatch to.
Result<std::optional<Json>> read_sync_credential_state(sqlite3* db);
Status write_sync_credential_state(sqlite3* db, const Json& value);
Result<std::optional<Json>> read_pull_cursor_state(sqlite3* db);
Status write_pull_cursor_state(sqlite3* db, const Json& value);
// {"window": n}; never none.
Result<std::optional<Json>> read_push_window_state(sqlite3* db);
Status write_push_window_state(sqlite3* db, const Json& value);
Result<std::optional<Json>> read_signing_key_state(sqlite3* db);
Status write_signing_key_state(sqlite3* db, const Json& value);
// `column` is one of the four fixed session column names, never outside input.
Result<std::optional<Json>> read_auth_session_column(sqlite3* db, std::string_view column);
Status write_auth_session_column(sqlite3* db, std::string_view column, const Json& value);

}  // namespace pos
