#include "core/sync/sync_outbox.h"

#include <algorithm>
#include <set>

#include "core/local_db/document_layer.h"
#include "core/sync/strict_record.h"

namespace pos {
namespace {

constexpr std::string_view kOutboxKey = "sync.outbox";
constexpr std::string_view kPullCursorKey = "sync.pullCursor";
constexpr size_t kOwnSequenceLimit = 2000;

OrderedJson optional_text_json(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

std::string entity_key_of(std::string_view entity_type, std::string_view entity_id) {
  std::string key(entity_type);
  key += ':';
  key += entity_id;
  return key;
}

}  // namespace

Result<SyncPendingChange> read_sync_pending_change(const Json& value) {
  StrictRecord in(value, "SyncPendingChange");
  SyncPendingChange out;
  in.integer("sequence", out.sequence);
  in.text("entityKey", out.entity_key);
  in.text("fingerprint", out.fingerprint);
  in.any("change", out.change);
  in.text_or_empty("changeId", out.change_id);
  in.integer_or_zero("attempts", out.attempts);
  in.optional_text("lastError", out.last_error);
  in.integer_or_zero("nextAttemptAt", out.next_attempt_at);
  return in.finish(std::move(out));
}

Result<SyncResolvedChange> read_sync_resolved_change(const Json& value) {
  StrictRecord in(value, "SyncResolvedChange");
  SyncResolvedChange out;
  in.text("changeId", out.change_id);
  in.text("state", out.state);
  in.optional_text("lastError", out.last_error);
  return in.finish(std::move(out));
}

Result<SyncOutboxState> read_sync_outbox_state(const Json& value) {
  StrictRecord in(value, "SyncOutboxState");
  SyncOutboxState out;
  in.integer("nextSequence", out.next_sequence);
  if (const Json* hashes = in.member("entityHashes", true)) {
    if (!hashes->is_object()) {
      in.refuse("entityHashes", "a map");
    } else {
      for (const auto& [key, hash] : hashes->items()) {
        if (!hash.is_string()) {
          in.refuse("entityHashes", "a map of strings");
          break;
        }
        out.entity_hashes.emplace(key, hash.get<std::string>());
      }
    }
  }
  if (const Json* bases = in.member("entityBases", false)) {
    if (!bases->is_object()) {
      in.refuse("entityBases", "a map");
    } else {
      for (const auto& [key, base] : bases->items()) out.entity_bases.emplace(key, base);
    }
  }
  in.records("pending", out.pending, true, read_sync_pending_change);
  in.records("resolved", out.resolved, false, read_sync_resolved_change);
  return in.finish(std::move(out));
}

OrderedJson sync_pending_change_json(const SyncPendingChange& change) {
  OrderedJson out = OrderedJson::object();
  out["sequence"] = change.sequence;
  out["entityKey"] = change.entity_key;
  out["fingerprint"] = change.fingerprint;
  out["change"] = OrderedJson(change.change);
  out["changeId"] = change.change_id;
  out["attempts"] = change.attempts;
  out["lastError"] = optional_text_json(change.last_error);
  out["nextAttemptAt"] = change.next_attempt_at;
  return out;
}

OrderedJson sync_resolved_change_json(const SyncResolvedChange& change) {
  OrderedJson out = OrderedJson::object();
  out["changeId"] = change.change_id;
  out["state"] = change.state;
  out["lastError"] = optional_text_json(change.last_error);
  return out;
}

OrderedJson sync_outbox_state_json(const SyncOutboxState& state) {
  OrderedJson out = OrderedJson::object();
  out["nextSequence"] = state.next_sequence;
  OrderedJson hashes = OrderedJson::object();
  for (const auto& [key, hash] : state.entity_hashes) hashes[key] = hash;
  out["entityHashes"] = std::move(hashes);
  OrderedJson bases = OrderedJson::object();
  for (const auto& [key, base] : state.entity_bases) bases[key] = OrderedJson(base);
  out["entityBases"] = std::move(bases);
  OrderedJson pending = OrderedJson::array();
  for (const SyncPendingChange& change : state.pending) {
    pending.push_back(sync_pending_change_json(change));
  }
  out["pending"] = std::move(pending);
  OrderedJson resolved = OrderedJson::array();
  for (const SyncResolvedChange& change : state.resolved) {
    resolved.push_back(sync_resolved_change_json(change));
  }
  out["resolved"] = std::move(resolved);
  return out;
}

SyncOutboxState load_sync_outbox_state(const std::filesystem::path& scope_dir) {
  auto stored = read_document(scope_dir, kOutboxKey);
  if (!stored.ok() || !stored->has_value()) return {};
  auto state = read_sync_outbox_state(**stored);
  if (!state.ok()) return {};
  return std::move(state).value();
}

Status save_sync_outbox_state(const std::filesystem::path& scope_dir,
                              const SyncOutboxState& state) {
  return write_document(scope_dir, kOutboxKey, Json(sync_outbox_state_json(state)));
}

Status apply_push_results(const std::filesystem::path& scope_dir,
                          std::span<const SyncPushAccepted> accepted,
                          std::span<const Json> sent_changes) {
  if (accepted.empty()) return {};
  std::set<std::string> accepted_keys;
  for (const SyncPushAccepted& entry : accepted) {
    accepted_keys.insert(entity_key_of(entry.entity_type, entry.entity_id));
  }
  std::map<std::string, Json> sent_payloads;
  for (const Json& change : sent_changes) {
    if (!change.is_object()) continue;
    const auto type = change.find("entityType");
    const auto id = change.find("entityId");
    const auto payload = change.find("payload");
    if (type == change.end() || !type->is_string() || id == change.end() || !id->is_string() ||
        payload == change.end() || !payload->is_object()) {
      continue;
    }
    sent_payloads[entity_key_of(type->get<std::string>(), id->get<std::string>())] = *payload;
  }

  SyncOutboxState state = load_sync_outbox_state(scope_dir);
  std::vector<SyncPendingChange> still_pending;
  for (SyncPendingChange& entry : state.pending) {
    if (!accepted_keys.contains(entry.entity_key)) {
      still_pending.push_back(std::move(entry));
      continue;
    }
    state.entity_hashes[entry.entity_key] = entry.fingerprint;
    if (const auto sent = sent_payloads.find(entry.entity_key); sent != sent_payloads.end()) {
      state.entity_bases[entry.entity_key] = sent->second;
    }
    if (!entry.change_id.empty()) {
      state.resolved.push_back(SyncResolvedChange{entry.change_id, "acked", std::nullopt});
    }
  }
  state.pending = std::move(still_pending);
  if (Status saved = save_sync_outbox_state(scope_dir, state); !saved.ok()) return saved;

  std::vector<int64_t> sequences;
  for (const SyncPushAccepted& entry : accepted) {
    if (entry.branch_sequence) sequences.push_back(*entry.branch_sequence);
  }
  return record_own_sequences(scope_dir, sequences);
}

Status record_own_sequences(const std::filesystem::path& scope_dir,
                            std::span<const int64_t> sequences) {
  if (sequences.empty()) return {};
  Json cursor = Json::object();
  if (auto stored = read_document(scope_dir, kPullCursorKey);
      stored.ok() && stored->has_value() && (*stored)->is_object()) {
    cursor = std::move(**stored);
  }
  std::vector<int64_t> own;
  if (const auto stored_own = cursor.find("ownSequences");
      stored_own != cursor.end() && stored_own->is_array()) {
    for (const Json& value : *stored_own) {
      if (const std::optional<int64_t> number = strict_integer(value)) own.push_back(*number);
    }
  }
  own.insert(own.end(), sequences.begin(), sequences.end());
  std::sort(own.begin(), own.end());
  own.erase(std::unique(own.begin(), own.end()), own.end());
  if (own.size() > kOwnSequenceLimit) {
    own.erase(own.begin(), own.end() - static_cast<std::ptrdiff_t>(kOwnSequenceLimit));
  }
  cursor["ownSequences"] = own;
  return write_document(scope_dir, kPullCursorKey, cursor);
}

}  // namespace pos
