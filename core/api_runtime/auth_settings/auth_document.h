#pragma once
// The "auth" document of the request's store: loaded and saved whole. Routes that change it hold
// the change lock from load to save, so that two changes never overwrite each other.
#include <mutex>
#include <variant>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/auth_settings/local_users.h"
#include "core/api_runtime/json_fields.h"

namespace pos {

inline constexpr const char* kAuthDocumentKey = "auth";

// The stored document; the empty document when there is none or it cannot be read. Never fails.
AuthStateFile load_auth_document(const ApiState& state);

// For a route that will save: the stored document, the empty one when none is stored, or the 500
// answer when a stored document cannot be read (saving over it would drop its users).
std::variant<AuthStateFile, ApiResponse> load_auth_document_for_change(const ApiState& state);

// Writes the whole document; the 500 answer on failure.
std::optional<ApiResponse> save_auth_state(const ApiState& state, const AuthStateFile& document);

// Held by every route of this process from its load of the document to its save.
std::unique_lock<std::mutex> lock_auth_document_changes();

// The session-user form of `user` with the till's current industry.
Json session_user_json(const ApiState& state, const LocalUser& user);

}  // namespace pos
