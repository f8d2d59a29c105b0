#include "core/api_runtime/auth_settings/identity/auth_document.h"

#include <exception>
#include <string>
#include <string_view>

#include "core/api_runtime/request_context.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/store_refusal.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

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

Result<std::shared_ptr<const AuthStateFile>> load_auth_snapshot(const fs::path& scope_dir) {
  static const auto kNone = std::make_shared<const AuthStateFile>();
  static ParsedDocumentCache<AuthStateFile> parsed_documents;
  Result<std::shared_ptr<const Json>> stored = read_document_snapshot(scope_dir, kAuthDocumentKey);
  if (!stored.ok()) return std::move(stored).error();
  if (!*stored || (*stored)->is_null()) return kNone;
  // A stored document that does not fit reads as signed out with no users, which opens nothing:
  // every guard then finds no current user and refuses, and every save reads the document
  // through load_auth_document_for_change, which refuses it rather than writing over its users.
  return parsed_documents.get(*stored, [](const Json& document) {
    return auth_state_from_json(document).value_or(AuthStateFile{});
  });
}

Result<AuthStateFile> load_auth_document(const fs::path& scope_dir) {
  Result<std::shared_ptr<const AuthStateFile>> loaded = load_auth_snapshot(scope_dir);
  if (!loaded.ok()) return std::move(loaded).error();
  return **loaded;
}

Result<AuthStateFile> load_auth_document_for_change(const fs::path& scope_dir) {
  Result<std::optional<Json>> stored = read_document(scope_dir, kAuthDocumentKey);
  if (!stored.ok()) {
    return fail(500, "native_api_auth_sqlite_read_failed", stored.error().message);
  }
  if (!stored->has_value() || (*stored)->is_null()) return AuthStateFile{};
  auto document = auth_state_from_json(**stored);
  if (!document) {
    return fail(500, "native_api_auth_document_unreadable",
                "The stored users and session cannot be read; they were left unchanged.");
  }
  return std::move(*document);
}

Status save_auth_state(const fs::path& scope_dir, const AuthStateFile& document) {
  Json value = auth_state_to_json(document);
  try {
    // The store writes the text of this value; a value that cannot become text fails here first.
    (void)value.dump();
  } catch (const std::exception& error) {
    return fail(500, "native_api_auth_serialize_failed", serializer_text(error));
  }
  Status written = write_document(scope_dir, kAuthDocumentKey, value);
  if (!written.ok()) {
    return store_write_refusal(written.error(), "native_api_auth_sqlite_write_failed");
  }
  return {};
}

std::unique_lock<std::mutex> lock_auth_document_changes() {
  return std::unique_lock<std::mutex>(auth_change_mutex());
}

Json session_user_json(const ApiState& state, const LocalUser& user) {
  return session_user_json_for(user, current_industry_code(state));
}

Result<std::string> current_actor_id(const ApiState& state) {
  Result<std::shared_ptr<const AuthStateFile>> document = load_auth_snapshot(state.data_dir);
  if (!document.ok()) return std::move(document).error();
  return (*document)->current_user_id.value_or(kSystemActorId);
}

Result<std::string> signed_in_user_id(const ApiState& state, std::string_view fallback) {
  Result<std::shared_ptr<const AuthStateFile>> document = load_auth_snapshot(state.data_dir);
  if (!document.ok()) return std::move(document).error();
  std::optional<LocalUser> user = find_current_user(**document);
  return user ? user->id : std::string(fallback);
}

Status stamp_request_author(const ApiState& state, Json& record,
                            const std::optional<Json>& stored_created_by) {
  Result<std::string> user = signed_in_user_id(state, "");
  if (!user.ok()) return std::move(user).error();
  if (!record.is_object()) record = Json::object();
  const Json author = user->empty() ? Json(nullptr) : Json(*user);
  record["createdBy"] = stored_created_by ? *stored_created_by : author;
  record["updatedBy"] = author;
  if (auto approver = record.find("approvedBy"); approver != record.end() && !approver->is_null()) {
    *approver = author;
  }
  return {};
}

void logout_local_session(const ApiState& state) {
  // The same lock as the login routes, so a login that lands meanwhile is not undone half-way.
  auto changes = lock_auth_document_changes();
  Result<AuthStateFile> loaded = load_auth_document_for_change(state.data_dir);
  // An unreadable document holds no session this till could clear; writing would drop its users.
  if (!loaded.ok()) return;
  AuthStateFile document = std::move(loaded).value();
  if (!document.current_user_id && !document.access_token && !document.refresh_token) return;
  document.current_user_id.reset();
  document.access_token.reset();
  document.access_token_issued_at.reset();
  document.refresh_token.reset();
  (void)save_auth_state(state.data_dir, document);
}

}  // namespace pos
