#pragma once
// The "auth" document of the request's store: loaded and saved whole. Routes that change it hold
// the change lock from load to save, so that two changes never overwrite each other.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/auth_settings/identity/local_users.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

inline constexpr const char* kAuthDocumentKey = "auth";

// The scope's stored document; the empty document when none is stored or it does not fit. Fails
// only when the store cannot be read; the caller decides what that means.
Result<AuthStateFile> load_auth_document(const std::filesystem::path& scope_dir);
// The same, shared and parsed once per change of the stored document: the access check and the
// guards read it on every request.
Result<std::shared_ptr<const AuthStateFile>> load_auth_snapshot(const std::filesystem::path& scope_dir);

// For a route that will save: the stored document, the empty one when none is stored, or 500
// "native_api_auth_sqlite_read_failed" / "native_api_auth_document_unreadable" when a stored
// document cannot be read (saving over it would drop its users).
Result<AuthStateFile> load_auth_document_for_change(const std::filesystem::path& scope_dir);

// Writes the whole document; 500 "native_api_auth_serialize_failed" or
// "native_api_auth_sqlite_write_failed" on failure.
Status save_auth_state(const std::filesystem::path& scope_dir, const AuthStateFile& document);

// Held by every route of this process from its load of the document to its save.
std::unique_lock<std::mutex> lock_auth_document_changes();

// The session-user form of `user` with the till's current industry.
Json session_user_json(const ApiState& state, const LocalUser& user);

// The logged-in user's id, else "system"; not checked against the users list. A session document
// that cannot be read is the answer: a sale is never recorded in a guessed name.
Result<std::string> current_actor_id(const ApiState& state);
// The signed-in user's id when that id names a user of the till, else `fallback`; an unreadable
// session document fails as for current_actor_id.
Result<std::string> signed_in_user_id(const ApiState& state, std::string_view fallback);

// Names the signed-in user as the author of `record`, a record a request writes: `createdBy` (a
// new record only: a change keeps the stored author in `stored_created_by`), `updatedBy`, and
// `approvedBy` where the record names an approver. A body's own members under these names never
// reach the store; without a signed-in user they are null. Fails only as current_actor_id does.
Status stamp_request_author(const ApiState& state, Json& record,
                            const std::optional<Json>& stored_created_by = std::nullopt);

// Forgets the login (current user, access and refresh tokens), keeping the users. Writes nothing
// when there is no session or the document cannot be read; a failed write is ignored. Takes the
// auth document's change lock, so the caller must not hold it.
void logout_local_session(const ApiState& state);

}  // namespace pos
