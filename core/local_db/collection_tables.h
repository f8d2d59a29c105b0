#pragma once
// The synced collections as the document layer sees them: each collection key with its table and
// child tables, and the canonical documents ("catalog", "syncReplica", "auth") they belong to.
#include <span>
#include <string_view>

#include "core/local_db/row_writer.h"

namespace pos {

// The 69 synced collections, in journalling order.
std::span<const CollectionTable> collection_tables();
// None for a key that is not one of the 69 (matched exactly).
const CollectionTable* find_collection_table(std::string_view collection_key);

bool is_canonical_document_key(std::string_view key);
// The collection keys of a canonical document, in processing order (empty for other keys).
std::span<const std::string_view> canonical_document_collections(std::string_view key);
// "currentUserId", "accessToken", "refreshToken", "accessTokenIssuedAt": the session members of
// "auth".
std::span<const std::string_view> auth_session_fields();
// The canonical document a collection belongs to ("catalog", "auth" or "syncReplica").
std::string_view document_scope_of(std::string_view collection_key);

}  // namespace pos
