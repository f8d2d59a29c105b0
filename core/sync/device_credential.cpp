/*
 * Reads, writes and revokes the till's device credential record, and guards the in-memory copy of
 * the last "self" answer. A read asks the document layer first and then parses the raw table text,
 * and every later check works on that parsed text. Revoking rewrites the record with its flag set
 * instead of deleting it, so later readers can tell a refused till from one without a credential.
 * The cache is one object per process, and each of its methods takes the lock itself.
 */
#include "core/sync/device_credential.h"

#include "core/app/file_log.h"
#include "core/cloud/device_request.h"
#include "core/cloud/unique_json.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

constexpr const char* kDocumentKey = "device.credential";

// The stored text itself, so that a repeated member is seen rather than resolved.
std::optional<Json> stored_document_text(const std::filesystem::path& scope_dir) {
  // This read only settles whether there is a record at all; the value handed back comes from the
  // raw text below.
  Result<std::optional<Json>> cached = read_document(scope_dir, kDocumentKey);
  if (!cached.ok() || !cached.value() || cached.value()->is_null()) return std::nullopt;
  Result<std::vector<Json>> rows =
      query_rows_json(scope_dir, "SELECT value FROM device_credential_state WHERE id = 1", {});
  if (!rows.ok() || rows.value().empty()) return std::nullopt;
  const Json& text = rows.value().front()["value"];
  if (!text.is_string()) return std::nullopt;
  Result<Json> parsed = parse_json_unique_members(text.get<std::string>());
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace

std::optional<StoredDeviceCredential> read_device_credential(const ApiState& state) {
  std::optional<Json> document = stored_document_text(state.data_dir);
  if (!document || !document->is_object()) return std::nullopt;
  auto device_id = document->find("deviceId");
  auto credential = document->find("credential");
  if (device_id == document->end() || !device_id->is_string()) return std::nullopt;
  if (credential == document->end() || !credential->is_string()) return std::nullopt;
  StoredDeviceCredential record{device_id->get<std::string>(), credential->get<std::string>(), false};
  // A missing "revoked" reads as false, but one of another type, such as 1 or "true", voids the
  // whole record rather than passing as not revoked.
  if (auto revoked = document->find("revoked"); revoked != document->end()) {
    if (!revoked->is_boolean()) return std::nullopt;
    record.revoked = revoked->get<bool>();
  }
  if (!is_device_credential(record.credential)) return std::nullopt;
  return record;
}

Status store_device_credential(const std::filesystem::path& scope_dir, const StoredDeviceCredential& record) {
  Json document = {{"credential", record.credential}, {"deviceId", record.device_id}, {"revoked", record.revoked}};
  return write_document(scope_dir, kDocumentKey, document);
}

void revoke_device_credential(const ApiState& state) {
  std::optional<StoredDeviceCredential> record = read_device_credential(state);
  if (record && !record->revoked) {
    record->revoked = true;
    // A failed write still leaves the line: the refusal happened either way.
    (void)store_device_credential(state.data_dir, *record);
    append_log_line(state.data_dir, "INFO", "sync", "cloud rejected this till's device credential; it was revoked in governance");
  }
  // Outside the condition, so a cached answer goes even when no record could be read.
  DeviceSelfCache::instance().clear();
}

DeviceSelfCache& DeviceSelfCache::instance() {
  static DeviceSelfCache cache;
  return cache;
}

std::optional<DeviceSelfCache::Entry> DeviceSelfCache::get() {
  auto guard = mutex_.lock();
  if (guard.poisoned()) return std::nullopt;
  // Handed out as a copy, so the caller can use it after the lock is released.
  return entry_;
}

void DeviceSelfCache::put(Entry entry) {
  auto guard = mutex_.lock();
  if (!guard.poisoned()) entry_ = std::move(entry);
}

void DeviceSelfCache::clear() {
  auto guard = mutex_.lock();
  if (!guard.poisoned()) entry_.reset();
}

}  // namespace pos
