/*
 * Loads and saves the stored users and session as one document. Reading is lenient: what cannot be
 * read becomes a default AuthStateFile. Changing is strict, because a default saved back would
 * replace the stored users. A change takes the lock first, then calls
 * load_auth_document_for_change, edits the result and calls save_auth_state, holding the lock
 * throughout, since neither load nor save takes it.
 */
#include "core/api_runtime/auth_settings/auth_document.h"

#include <exception>
#include <string>
#include <string_view>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/request_context.h"
#include "core/local_db/document_layer.h"

namespace pos {
namespace {

// One mutex serves the whole process, whatever ApiState is used. It is not recursive, so a thread
// that holds it must not lock again.
std::mutex& auth_change_mutex() {
  static std::mutex mutex;
  return mutex;
}

// nlohmann prefixes its messages with "[json.exception.<kind>.<id>] "; the answer keeps the rest.
std::string serializer_text(const std::exception& error) {
  std::string_view text = error.what();
  if (!text.empty() && text.front() == '[') {
    if (size_t close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

}  // namespace

AuthStateFile load_auth_document(const ApiState& state) {
  std::optional<Json> stored = read_document(state.data_dir, kAuthDocumentKey);
  if (!stored || stored->is_null()) return AuthStateFile{};
  return auth_state_from_json(*stored).value_or(AuthStateFile{});
}

std::variant<AuthStateFile, ApiResponse> load_auth_document_for_change(const ApiState& state) {
  auto stored = read_document_checked(state.data_dir, kAuthDocumentKey);
  if (!stored.ok()) {
    return error_response(500, "native_api_auth_sqlite_read_failed", stored.error().message);
  }
  // An absent or null document is a valid empty start; only one that exists but cannot be decoded
  // is refused.
  if (!stored->has_value() || (*stored)->is_null()) return AuthStateFile{};
  auto document = auth_state_from_json(**stored);
  if (!document) {
    return error_response(500, "native_api_auth_document_unreadable",
                          "The stored users and session cannot be read; they were left unchanged.");
  }
  return std::move(*document);
}

// An empty result means the document was written.
std::optional<ApiResponse> save_auth_state(const ApiState& state, const AuthStateFile& document) {
  Json value = auth_state_to_json(document);
  try {
    // The store writes the text of this value; a value that cannot become text fails here first.
    (void)value.dump();
  } catch (const std::exception& error) {
    return error_response(500, "native_api_auth_serialize_failed", serializer_text(error));
  }
  Status written = write_document(state.data_dir, kAuthDocumentKey, value);
  if (!written.ok()) {
    return error_response(500, "native_api_auth_sqlite_write_failed", written.error().message);
  }
  return std::nullopt;
}

// The lock lasts as long as the returned object, so the caller must keep it in a named variable.
std::unique_lock<std::mutex> lock_auth_document_changes() {
  return std::unique_lock<std::mutex>(auth_change_mutex());
}

Json session_user_json(const ApiState& state, const LocalUser& user) {
  return session_user_json_for(user, current_industry_code(state));
}

}  // namespace pos
