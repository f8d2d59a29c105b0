#pragma once
// Whole JSON documents under a string key, kept in ordinary tables of the store: the canonical
// documents "auth", "catalog" and "syncReplica" (views over collection tables) and the sixteen
// state keys. A process-wide cache holds each document as last read or written; handlers that
// change the tables behind a cached document with SQL drop its entry with
// invalidate_document_scope.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// The document, or none when the store file does not exist, the key is neither canonical nor a
// state key, or the key stores nothing. Never creates or initialises a store. A failed read is an
// error: a caller that saved after it would write an empty document over the stored one.
Result<std::optional<Json>> read_document(const std::filesystem::path& scope_dir,
                                          std::string_view key);
// The same without a copy: the cache's own snapshot (null for none). A later change of the
// document gives a new snapshot, never changes this one.
Result<std::shared_ptr<const Json>> read_document_snapshot(const std::filesystem::path& scope_dir,
                                                           std::string_view key);

// A document's parsed form, kept beside the snapshot it was parsed from, for documents read on
// every request: while the store's snapshot stays the same, the same parsed value is handed out;
// a changed document is parsed once more. Keeps the few latest (one per store in practice).
template <typename T>
class ParsedDocumentCache {
 public:
  std::shared_ptr<const T> get(const std::shared_ptr<const Json>& source,
                               const std::function<T(const Json&)>& parse) {
    {
      std::lock_guard lock(mutex_);
      for (const Entry& entry : entries_) {
        if (entry.source == source) return entry.parsed;
      }
    }
    auto parsed = std::make_shared<const T>(parse(*source));
    std::lock_guard lock(mutex_);
    entries_[next_] = Entry{source, parsed};
    next_ = (next_ + 1) % entries_.size();
    return parsed;
  }

 private:
  // The source is held, so its address is never reused by another document while listed.
  struct Entry {
    std::shared_ptr<const Json> source;
    std::shared_ptr<const T> parsed;
  };
  std::mutex mutex_;
  std::array<Entry, 8> entries_;
  size_t next_ = 0;
};
// Replaces the whole document in one transaction (initialising the store first); on success the
// next read returns this document from the cache until its entry is dropped. Keys that are
// neither canonical nor state keys fail with "unsupported state key: <key>".
Status write_document(const std::filesystem::path& scope_dir, std::string_view key,
                      const Json& document);

// Drops the cached snapshot of one document key of the scope's store. Never fails.
void invalidate_document_scope(const std::filesystem::path& scope_dir, std::string_view key);

}  // namespace pos
