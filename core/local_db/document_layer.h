#pragma once
// Whole JSON documents under a string key, kept in ordinary tables of the store: the canonical
// documents "auth", "catalog" and "syncReplica" (views over collection tables) and the sixteen
// state keys. A process-wide cache holds each document as last read or written; handlers that
// change the tables behind a cached document with SQL drop its entry with
// invalidate_document_scope.
#include <filesystem>
#include <memory>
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
// As read_document, without copying the kept document: null where read_document answers none.
Result<std::shared_ptr<const Json>> read_shared_document(const std::filesystem::path& scope_dir,
                                                         std::string_view key);
// Replaces the whole document in one transaction (initialising the store first); on success the
// next read returns this document from the cache until its entry is dropped. Keys that are
// neither canonical nor state keys fail with "unsupported state key: <key>".
Status write_document(const std::filesystem::path& scope_dir, std::string_view key,
                      const Json& document);

// Drops the cached snapshot of one document key of the scope's store. Never fails.
void invalidate_document_scope(const std::filesystem::path& scope_dir, std::string_view key);

}  // namespace pos
