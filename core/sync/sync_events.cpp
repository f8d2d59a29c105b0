/*
 * Builds the event list for the status views out of three sources, in order: pending outbox
 * changes, events stored in the status document, and entities whose last push was accepted. Each
 * later source is checked against what is already in the list, so the order decides which event
 * wins. Members of the wrong type are passed over or replaced by a fallback, so a damaged document
 * still gives a list.
 */
#include "core/sync/sync_events.h"

#include <string>
#include <string_view>

#include "core/sync/sync_entities.h"

namespace pos {
namespace {

// "gift_card-item" reads "gift card item"; a camelCase type stays one word.
std::string type_words(std::string words) {
  for (char& c : words) {
    if (c == '_' || c == '-') c = ' ';
  }
  return words;
}

std::string text_or(const Json& object, const char* key, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  // find leaves the object as it is and doesn't throw on a missing member, which suits a const
  // Json.
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// The text member `key` of an object, or none.
const std::string* text_member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  // Points into the given value without copying, so use it only while that value lives unchanged.
  return found != value.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

bool listed_with(const Json& events, const char* key, const std::string& text) {
  for (const Json& event : events) {
    const std::string* member = text_member(event, key);
    if (member != nullptr && *member == text) return true;
  }
  return false;
}

// The fingerprint is part of the event id, so a new accepted version of the same entity gets a new
// id. The operation is fixed, as a hash entry doesn't say which one was pushed.
Json done_event(const std::string& entity_key, const std::string& fingerprint) {
  auto [entity_type, entity_id] = split_entity_key(entity_key);
  return Json{{"direction", "upload"},
              {"entityId", entity_id},
              {"entityKey", entity_key},
              {"entityType", entity_type},
              {"eventId", "done:" + entity_key + ":" + fingerprint},
              {"label", type_words(entity_type) + " " + entity_id + " synced"},
              {"operation", "upsert"},
              {"status", "done"}};
}

// The name the record goes by, for the screens: a user, customer or product by its name, an order
// by its receipt number; empty for a record without one.
std::string record_name(const Json& change) {
  const Json* payload = nullptr;
  if (change.is_object()) {
    auto found = change.find("payload");
    if (found != change.end() && found->is_object()) payload = &*found;
  }
  if (payload == nullptr) return {};
  // The order of the keys sets the priority: the first one with more than spaces and tabs wins,
  // and its text is returned untrimmed.
  for (const char* key : kSyncRecordNameKeys) {
    if (const std::string* text = text_member(*payload, key);
        text != nullptr && text->find_first_not_of(" \t") != std::string::npos) {
      return *text;
    }
  }
  return {};
}

}  // namespace

Json pending_change_event(const SyncPendingChange& entry) {
  const std::string entity_type = text_or(entry.change, "entityType", "item");
  // Without an id in the change, the whole entity key stands in, so the label still names
  // something.
  const std::string entity_id = text_or(entry.change, "entityId", entry.entity_key);
  Json event{{"direction", "upload"},
             {"entityId", entity_id},
             {"entityKey", entry.entity_key},
             {"entityType", entity_type},
             {"eventId", "pending:" + std::to_string(entry.sequence) + ":" + entry.entity_key},
             {"label", type_words(entity_type) + " " + entity_id + " waiting to sync"},
             {"operation", text_or(entry.change, "operation", "upsert")},
             {"sequence", entry.sequence},
             {"status", "pending"}};
  // The member is left out, not set to empty text, when the record has no name.
  if (std::string name = record_name(entry.change); !name.empty()) event["recordName"] = name;
  return event;
}

Json list_sync_events(const SyncOutboxState& outbox, const Json& status_document) {
  Json events = Json::array();
  for (const SyncPendingChange& entry : outbox.pending) events.push_back(pending_change_event(entry));

  if (status_document.is_object()) {
    auto stored = status_document.find("events");
    if (stored != status_document.end() && stored->is_array()) {
      size_t looked = 0;
      for (const Json& event : *stored) {
        // Counts before the duplicate check, so skipped events use up the limit too: with 30
        // stored, the last 5 are never looked at.
        if (looked++ == kStoredEventsLooked) break;
        const std::string* event_id = text_member(event, "eventId");
        // The list grows as this loop runs, so a repeat within the stored events is dropped as
        // well. An event without a text id can't be compared and is kept.
        if (event_id != nullptr && listed_with(events, "eventId", *event_id)) continue;
        events.push_back(event);
      }
    }
  }

  size_t looked = 0;
  for (const auto& [entity_key, fingerprint] : outbox.entity_hashes) {
    if (looked++ == kDoneEventsLooked) break;
    // Compares by entity, not event id: an entity with a change still waiting must not also show
    // as done.
    if (listed_with(events, "entityKey", entity_key)) continue;
    events.push_back(done_event(entity_key, fingerprint));
  }
  return events;
}

}  // namespace pos
