#pragma once
// The canonical documents ("catalog", "syncReplica", "auth"): JSON objects whose members are
// whole collections, assembled from their tables and written back row by row, touching only the
// rows that changed. Also the single-entity operations of the catalog handlers and the sync engine.
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/local_db/row_writer.h"

namespace pos {

// Every row of the collection's table, in rowid order, with its child arrays.
Result<std::vector<Json>> load_collection_rows(sqlite3* db, const CollectionTable& collection);

// The canonical document from the tables on a connection already held. `key` must be canonical.
Result<Json> rebuild_canonical_document(sqlite3* db, std::string_view key);
// As rebuild_canonical_document, with one connection use per collection and session field.
Result<Json> assemble_canonical_document(const std::filesystem::path& store_file,
                                         std::string_view key);

// Writes the differences between `previous` (the document as last known; rebuilt from the tables
// when none) and `document`, inside the caller's transaction.
Status write_canonical_document(sqlite3* db, std::string_view key,
                                const std::optional<Json>& previous, const Json& document);

// Single-entity operations: no transaction, no cache change (callers invalidate the document
// scope themselves).
Status upsert_collection_entity(const std::filesystem::path& scope_dir,
                                std::string_view collection_key, const Json& entity);
Status delete_collection_entity(const std::filesystem::path& scope_dir,
                                std::string_view collection_key, std::string_view id);
// The same upsert on a connection already held, inside the caller's transaction.
Status upsert_collection_entity_on(sqlite3* db, std::string_view collection_key, const Json& entity);
Result<std::optional<Json>> load_collection_entity(const std::filesystem::path& scope_dir,
                                                   std::string_view collection_key,
                                                   std::string_view id);

// "auto-" and the FNV-1a 64-bit hash of the row's compact JSON text, in lowercase hex: the id of
// a row that carries none, the same for the same content.
std::string auto_row_id(const Json& row);

// The `users` rows as the "auth" document shows them: 0/1 flags as booleans, integer times as
// ISO text, missing required texts as empty texts.
Json user_row_for_document(Json row);
// The reverse for writing: ISO times back to Unix milliseconds.
Json user_row_for_table(Json row);

}  // namespace pos
