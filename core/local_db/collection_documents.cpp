/*
 * Translates whole JSON documents to and from collection tables, one table row per array element.
 * Reading loads the parent rows, hangs child arrays and one deeper level of nested arrays on them,
 * and converts user rows to their document form. Writing compares the new document with the
 * previous one, or with what the tables hold, and turns the difference into row deletes and
 * writes. The "auth" document also carries session fields, which are kept as separate state
 * documents under "auth." names. The single-entity functions share the same row helpers but skip
 * the user conversions.
 */
#include "core/local_db/collection_documents.h"

#include <cstdio>
#include <map>
#include <unordered_set>

#include "core/base/time_ids.h"
#include "core/local_db/collection_tables.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/state_documents.h"
#include "core/local_db/state_fields.h"
#include "core/local_db/store_init.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

std::string unsupported_collection(std::string_view key) {
  return "unsupported canonical field: " + std::string(key);
}

// Only a string counts as an id: a row with the number 7 as its id has none, which sends its whole
// collection through write_wholesale.
std::optional<std::string> text_id(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  auto id = row.find("id");
  if (id == row.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// Which child tables of the collection, and which of their nested tables, this store has.
struct ChildPresence {
  bool table = false;
  // Stays false where the child has no nested table or where the child's own table is absent.
  bool nested = false;
};

// In the collection's order.
Result<std::vector<ChildPresence>> present_child_tables(sqlite3* db,
                                                        const CollectionTable& collection) {
  std::vector<ChildPresence> present;
  for (const ChildTable& child : collection.children) {
    Result<bool> exists = table_exists(db, child.table);
    if (!exists.ok()) return std::move(exists).error();
    ChildPresence found{*exists, false};
    if (*exists && child.nested != nullptr) {
      Result<bool> nested = table_exists(db, child.nested->table);
      if (!nested.ok()) return std::move(nested).error();
      found.nested = *nested;
    }
    // Absent tables get an entry too, because attach_children pairs this list with
    // collection.children by index.
    present.push_back(found);
  }
  return present;
}

// Sets the nested array on each child row (empty where none hang off it), in rowid order.
Status attach_nested(sqlite3* db, const ChildTable& child, std::vector<Json>& child_rows,
                     const std::string& parent_id) {
  const ChildTable& nested = *child.nested;
  // One query fetches the nested rows of all this parent's children, and they are sorted out by
  // owner below. Table and column names are joined into the text because SQL parameters cannot
  // stand for identifiers; the id is bound.
  Result<std::vector<Json>> rows = query_rows_on(
      db,
      "SELECT * FROM " + std::string(nested.table) + " WHERE " + std::string(nested.parent_column) +
          " IN (SELECT id FROM " + std::string(child.table) + " WHERE " +
          std::string(child.parent_column) + " = ?1) ORDER BY rowid",
      {parent_id});
  if (!rows.ok()) return std::move(rows).error();
  // Has to give the same member name that query_rows_on gives the parent column, or no nested row
  // would find its owner.
  const std::string parent_key = snake_to_camel(nested.parent_column);
  std::map<std::string, Json> by_child;
  for (Json& row : *rows) {
    auto owner = row.find(parent_key);
    if (owner == row.end() || !owner->is_string()) continue;
    // A new map entry starts as JSON null, which push_back turns into an array; appending keeps
    // the rowid order within each child.
    by_child[owner->get<std::string>()].push_back(std::move(row));
  }
  for (Json& child_row : child_rows) {
    std::optional<std::string> id = text_id(child_row);
    auto found = id ? by_child.find(*id) : by_child.end();
    child_row[std::string(nested.field)] =
        found == by_child.end() ? Json::array() : std::move(found->second);
  }
  return {};
}

// Sets each child array of a row object read from the tables.
Status attach_children(sqlite3* db, const CollectionTable& collection,
                       const std::vector<ChildPresence>& present, Json& row,
                       const std::string& id) {
  for (size_t k = 0; k < collection.children.size(); ++k) {
    // The field is not set at all when its table is missing, whereas an existing table without
    // matching rows gives an empty array.
    if (!present[k].table) continue;
    const ChildTable& child = collection.children[k];
    Result<std::vector<Json>> rows = query_rows_on(
        db,
        "SELECT * FROM " + std::string(child.table) + " WHERE " +
            std::string(child.parent_column) + " = ?1 ORDER BY rowid",
        {id});
    if (!rows.ok()) return std::move(rows).error();
    // Nested arrays are attached first, while the child rows are still a separate list; afterwards
    // the list is moved into the parent row.
    if (present[k].nested) {
      if (Status nested = attach_nested(db, child, *rows, id); !nested.ok()) return nested;
    }
    row[std::string(child.field)] = Json(std::move(*rows));
  }
  return {};
}

Json users_for_document(std::vector<Json> rows) {
  Json out = Json::array();
  for (Json& row : rows) out.push_back(user_row_for_document(std::move(row)));
  return out;
}

// Writes a row whose existence is read from the table, so a stale picture of the table can never
// turn an insert into an update that matches nothing.
Status write_entity(sqlite3* db, const CollectionTable& collection, const std::string& id,
                    const Json& row) {
  Result<bool> existed = collection_row_exists(db, collection.table, id);
  if (!existed.ok()) return std::move(existed).error();
  return write_collection_row(db, collection, id, row, *existed);
}

// Reads the ids from the table itself, so write_wholesale also finds rows that a caller's snapshot
// does not mention. A missing table counts as empty, and stored rows without a text id are
// skipped.
Result<std::vector<std::string>> stored_ids(sqlite3* db, const CollectionTable& collection) {
  std::vector<std::string> ids;
  Result<bool> exists = table_exists(db, collection.table);
  if (!exists.ok()) return std::move(exists).error();
  if (!*exists) return ids;
  Result<std::vector<Json>> rows =
      query_rows_on(db, "SELECT id FROM " + std::string(collection.table), {});
  if (!rows.ok()) return std::move(rows).error();
  for (const Json& row : *rows) {
    if (auto id = text_id(row)) ids.push_back(std::move(*id));
  }
  return ids;
}

// Deletes, adds and changes only what differs. With old rows a, b, c and new rows b (unchanged), c
// (changed), d, it deletes a, skips b and writes c and d. Each new row must have a text id, since
// the result of text_id is used unchecked; write_canonical_document makes sure of that. Null
// `old_rows` means nothing is deleted.
Status write_by_difference(sqlite3* db, const CollectionTable& collection, const Json* old_rows,
                           const std::vector<Json>& new_rows, bool users) {
  std::map<std::string, const Json*> old_by_id;
  if (old_rows != nullptr) {
    for (const Json& row : *old_rows) {
      // Holds pointers into `old_rows`, which must stay unchanged until the end of the function.
      // Of old rows sharing an id, the last is the one compared.
      if (auto id = text_id(row)) old_by_id[*id] = &row;
    }
  }
  std::unordered_set<std::string> seen;
  for (const Json& row : new_rows) seen.insert(*text_id(row));
  // Removed rows go first, so a new row may take over a unique value (a user's e-mail address)
  // that a removed one held.
  for (const auto& [id, row] : old_by_id) {
    if (seen.count(id) > 0) continue;
    Status removed = delete_collection_row(db, collection, id);
    if (!removed.ok()) return removed;
  }
  for (const Json& row : new_rows) {
    std::string id = *text_id(row);
    auto old = old_by_id.find(id);
    // Both sides are compared in document form, before user_row_for_table; comparing after the
    // conversion would set text times against numbers and rewrite unchanged users.
    if (old != old_by_id.end() && *old->second == row) continue;
    Status written = write_entity(db, collection, id, users ? user_row_for_table(row) : row);
    if (!written.ok()) return written;
  }
  return {};
}

// Rows without a text id: every row gets one (its own or a content hash), rows whose ids are not
// in the new set are deleted and the others written in place, so rows of other tables that point
// at a kept row are not lost to a delete.
Status write_wholesale(sqlite3* db, const CollectionTable& collection,
                       const std::vector<Json>& new_rows, bool users) {
  std::vector<std::string> ids;
  // All ids are settled before anything is deleted, as they decide which stored rows stay. A row
  // with unchanged content gets the same hash on the next save and so keeps its stored row.
  for (const Json& row : new_rows) ids.push_back(text_id(row).value_or(auto_row_id(row)));
  std::unordered_set<std::string> kept(ids.begin(), ids.end());
  Result<std::vector<std::string>> existing = stored_ids(db, collection);
  if (!existing.ok()) return std::move(existing).error();
  for (const std::string& id : *existing) {
    if (kept.count(id) > 0) continue;
    Status removed = delete_collection_row(db, collection, id);
    if (!removed.ok()) return removed;
  }
  // No old content is compared here, so each row is written even if it has not changed.
  for (size_t i = 0; i < new_rows.size(); ++i) {
    Status written =
        write_entity(db, collection, ids[i], users ? user_row_for_table(new_rows[i]) : new_rows[i]);
    if (!written.ok()) return written;
  }
  return {};
}

// The result points into `document` and lasts only as long as it does. A missing member gives
// nullptr, but a member holding JSON null gives a valid pointer, and the session field comparison
// treats the two differently.
const Json* member_of(const std::optional<Json>& document, std::string_view key) {
  if (!document || !document->is_object()) return nullptr;
  auto it = document->find(key);
  return it == document->end() ? nullptr : &*it;
}

}  // namespace

// Derives the id from content alone, as a 64-bit FNV-1a hash of the row's JSON text. The result
// must stay stable: with a different hash, saving the same rows without ids again would delete the
// stored ones and insert them under new ids. An empty text leaves the starting value untouched and
// gives "auto-cbf29ce484222325".
std::string auto_row_id(const Json& row) {
  std::string text;
  try {
    text = row.dump();
  } catch (const Json::exception&) {
    text.clear();  // invalid UTF-8 in a string hashes as the empty text
  }
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  // Room for the 16 hex digits of a 64-bit value and the terminator. The digits are not padded, so
  // a hash of 0xab gives "auto-ab".
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(hash));
  return "auto-" + std::string(hex);
}

// Gives a stored user the shape the document uses; user_row_for_table turns the times back. A
// value that is not an object passes through unchanged.
Json user_row_for_document(Json row) {
  if (!row.is_object()) return row;
  coerce_bool_field(row, "isActive");
  coerce_bool_field(row, "requirePasswordChange");
  for (const char* time_field : {"createdAt", "updatedAt"}) {
    auto it = row.find(time_field);
    // Only integer times are converted; one already held as text stays as it is.
    if (it != row.end() && it->is_number_integer()) {
      *it = iso8601_from_unix_ms(it->get<int64_t>());
    }
  }
  for (const char* text : {"tenantId", "email", "firstName", "lastName", "displayName",
                           "passwordHash"}) {
    auto it = row.find(text);
    // Absent and null both become the empty string, so readers of the document need not tell them
    // apart.
    if (it == row.end() || it->is_null()) row[text] = "";
  }
  return row;
}

// Undoes only the time conversion of user_row_for_document; the flags and the other text fields go
// on as given.
Json user_row_for_table(Json row) {
  if (!row.is_object()) return row;
  // A user without a password (imported staff who never set one) is stored with the empty hash,
  // which the document form leaves out and reads back as empty.
  if (auto hash = row.find("passwordHash"); hash == row.end() || hash->is_null()) row["passwordHash"] = "";
  for (const char* time_field : {"createdAt", "updatedAt"}) {
    auto it = row.find(time_field);
    if (it == row.end() || !it->is_string()) continue;
    // A text that does not parse as a time is kept unchanged instead of being dropped.
    if (auto millis = unix_ms_from_iso8601(it->get<std::string>())) *it = *millis;
  }
  return row;
}

Result<std::vector<Json>> load_collection_rows(sqlite3* db, const CollectionTable& collection) {
  Result<bool> exists = table_exists(db, collection.table);
  if (!exists.ok()) return std::move(exists).error();
  if (!*exists) return std::vector<Json>();
  Result<std::vector<Json>> rows =
      query_rows_on(db, "SELECT * FROM " + std::string(collection.table) + " ORDER BY rowid", {});
  if (!rows.ok()) return rows;
  // Looked up once for the whole collection, since the set of tables is the same for each row.
  Result<std::vector<ChildPresence>> present = present_child_tables(db, collection);
  if (!present.ok()) return std::move(present).error();
  // Each row costs one query per child table present and one more per nested table: 100 rows with
  // two child tables, one of them with a nested table, take 300 queries.
  for (Json& row : *rows) {
    Status attached = attach_children(db, collection, *present, row, text_id(row).value_or(""));
    if (!attached.ok()) return std::move(attached).error();
  }
  return rows;
}

// Works on the caller's connection, so it also sees changes made there that are not yet committed.
// write_canonical_document relies on it for the old state when it is given no snapshot.
Result<Json> rebuild_canonical_document(sqlite3* db, std::string_view key) {
  Json document = Json::object();
  for (std::string_view collection_key : canonical_document_collections(key)) {
    const CollectionTable* collection = find_collection_table(collection_key);
    if (collection == nullptr) return fail(unsupported_collection(collection_key));
    Result<std::vector<Json>> rows = load_collection_rows(db, *collection);
    if (!rows.ok()) return std::move(rows).error();
    // The user conversion is chosen here by the document key, but in write_canonical_document by
    // the collection key "users"; the two tests must keep selecting the same rows.
    document[std::string(collection_key)] =
        key == "auth" ? users_for_document(std::move(*rows)) : Json(std::move(*rows));
  }
  if (key == "auth") {
    for (std::string_view field : auth_session_fields()) {
      Result<std::optional<Json>> value = reconstruct_state_document(db, "auth." + std::string(field));
      if (!value.ok()) return std::move(value).error();
      // A session field with no stored value is left out of the document, not set to null.
      if (*value) document[std::string(field)] = std::move(**value);
    }
  }
  return document;
}

// Builds the same document as rebuild_canonical_document, but enters with_store_file anew for each
// collection and each session field instead of staying on one connection throughout. A change to
// the document's shape has to be made in both functions.
Result<Json> assemble_canonical_document(const fs::path& store_file, std::string_view key) {
  Json document = Json::object();
  for (std::string_view collection_key : canonical_document_collections(key)) {
    const CollectionTable* collection = find_collection_table(collection_key);
    if (collection == nullptr) return fail(unsupported_collection(collection_key));
    Result<std::vector<Json>> rows = with_store_file(
        store_file, [&](sqlite3* db) { return load_collection_rows(db, *collection); });
    if (!rows.ok()) return std::move(rows).error();
    document[std::string(collection_key)] =
        key == "auth" ? users_for_document(std::move(*rows)) : Json(std::move(*rows));
  }
  if (key == "auth") {
    for (std::string_view field : auth_session_fields()) {
      Result<std::optional<Json>> value = with_store_file(store_file, [&](sqlite3* db) {
        return reconstruct_state_document(db, "auth." + std::string(field));
      });
      if (!value.ok()) return std::move(value).error();
      if (*value) document[std::string(field)] = std::move(**value);
    }
  }
  return document;
}

// Brings the tables from the previous state to `document`, collection by collection, then the
// session fields. It returns at the first failure and does not undo what was already written, so
// all-or-nothing behaviour depends on a transaction held by the caller.
Status write_canonical_document(sqlite3* db, std::string_view key,
                                const std::optional<Json>& previous_snapshot,
                                const Json& document) {
  std::optional<Json> previous = previous_snapshot;
  // Without the old state there would be nothing to tell which stored rows have gone from the
  // document.
  if (!previous) {
    Result<Json> rebuilt = rebuild_canonical_document(db, key);
    if (!rebuilt.ok()) return std::move(rebuilt).error();
    previous = std::move(*rebuilt);
  }
  for (std::string_view collection_key : canonical_document_collections(key)) {
    const CollectionTable* collection = find_collection_table(collection_key);
    if (collection == nullptr) return fail(unsupported_collection(collection_key));
    const Json* old_member = member_of(previous, collection_key);
    const Json* old_rows = old_member != nullptr && old_member->is_array() ? old_member : nullptr;
    // A collection that is missing from the document, or is not an array, counts as empty: if the
    // previous state held rows a and b, both are deleted.
    std::vector<Json> new_rows;
    if (document.is_object()) {
      auto it = document.find(collection_key);
      if (it != document.end() && it->is_array()) new_rows.assign(it->begin(), it->end());
    }
    // An empty list stays true and goes to write_by_difference, which then only deletes. A single
    // row without a text id sends the whole collection to write_wholesale.
    bool all_identified = true;
    for (const Json& row : new_rows) all_identified = all_identified && text_id(row).has_value();
    bool users = collection_key == "users";
    Status written = all_identified
                         ? write_by_difference(db, *collection, old_rows, new_rows, users)
                         : write_wholesale(db, *collection, new_rows, users);
    if (!written.ok()) return written;
  }
  if (key == "auth") {
    std::optional<Json> current(document);
    for (std::string_view field : auth_session_fields()) {
      const Json* before = member_of(previous, field);
      const Json* after = member_of(current, field);
      // Untouched fields cost no write. A field that was present before and is now gone is stored
      // as JSON null: "x" before and nothing after persists null, while "x" on both sides persists
      // nothing.
      if (before == nullptr && after == nullptr) continue;
      if (before != nullptr && after != nullptr && *before == *after) continue;
      Status persisted = persist_state_document(db, "auth." + std::string(field),
                                                after != nullptr ? *after : Json());
      if (!persisted.ok()) return persisted;
    }
  }
  return {};
}

// Inserts or updates one row, taking its id from the entity. Both the collection and the id are
// checked before the store is initialized, so bad input fails without touching it. The entity is
// written as given, without user_row_for_table.
Status upsert_collection_entity(const fs::path& scope_dir, std::string_view collection_key,
                                const Json& entity) {
  const CollectionTable* collection = find_collection_table(collection_key);
  if (collection == nullptr) return fail(unsupported_collection(collection_key));
  std::optional<std::string> id = text_id(entity);
  if (!id) return fail("canonical " + std::string(collection_key) + " row is missing id");
  Result<fs::path> store = initialize_local_store(scope_dir);
  if (!store.ok()) return std::move(store).error();
  return with_store_file(*store,
                         [&](sqlite3* db) { return write_entity(db, *collection, *id, entity); });
}

// Does the same on a connection the caller already holds, so the write can be part of the caller's
// transaction. It does not call initialize_local_store, so the store must already be set up.
Status upsert_collection_entity_on(sqlite3* db, std::string_view collection_key, const Json& entity) {
  const CollectionTable* collection = find_collection_table(collection_key);
  if (collection == nullptr) return fail(unsupported_collection(collection_key));
  std::optional<std::string> id = text_id(entity);
  if (!id) return fail("canonical " + std::string(collection_key) + " row is missing id");
  return write_entity(db, *collection, *id, entity);
}

// Needs only the id, not the row; an unknown collection fails before the store is initialized.
Status delete_collection_entity(const fs::path& scope_dir, std::string_view collection_key,
                                std::string_view id) {
  const CollectionTable* collection = find_collection_table(collection_key);
  if (collection == nullptr) return fail(unsupported_collection(collection_key));
  Result<fs::path> store = initialize_local_store(scope_dir);
  if (!store.ok()) return std::move(store).error();
  return with_store_file(*store,
                         [&](sqlite3* db) { return delete_collection_row(db, *collection, id); });
}

// Distinguishes a failure from an absent row: a missing table or an unknown id succeeds with an
// empty optional. A row that is found carries its child arrays as in load_collection_rows.
Result<std::optional<Json>> load_collection_entity(const fs::path& scope_dir,
                                                   std::string_view collection_key,
                                                   std::string_view id) {
  const CollectionTable* collection = find_collection_table(collection_key);
  if (collection == nullptr) return fail(unsupported_collection(collection_key));
  Result<fs::path> store = initialize_local_store(scope_dir);
  if (!store.ok()) return std::move(store).error();
  // The return type is spelled out because the returns inside yield different types, which a
  // lambda cannot deduce.
  return with_store_file(*store, [&](sqlite3* db) -> Result<std::optional<Json>> {
    Result<bool> exists = table_exists(db, collection->table);
    if (!exists.ok()) return std::move(exists).error();
    if (!*exists) return std::optional<Json>();
    Result<std::vector<Json>> rows = query_rows_on(
        db, "SELECT * FROM " + std::string(collection->table) + " WHERE id = ?1 LIMIT 1",
        {std::string(id)});
    if (!rows.ok()) return std::move(rows).error();
    if (rows->empty()) return std::optional<Json>();
    Json row = std::move(rows->front());
    Result<std::vector<ChildPresence>> present = present_child_tables(db, *collection);
    if (!present.ok()) return std::move(present).error();
    Status attached = attach_children(db, *collection, *present, row, std::string(id));
    if (!attached.ok()) return std::move(attached).error();
    // Returned as read from the tables: a user does not go through user_row_for_document here.
    return std::optional<Json>(std::move(row));
  });
}

}  // namespace pos
