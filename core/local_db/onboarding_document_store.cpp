/*
 * Stores the onboarding document as table rows and builds the nested JSON back from them.
 * Persisting updates the single state row, clears the draft tables, then writes the draft row, its
 * module keys and its stores with their terminals and staff. Reading nests the child rows under
 * their store by store_id. Both directions stop at the first failing statement and neither begins
 * or ends a transaction, so undoing a half-finished persist depends on a transaction held by the
 * caller.
 */
#include "core/local_db/onboarding_document_store.h"

#include <algorithm>
#include <string>

#include "core/base/time_ids.h"
#include "core/local_db/bound_statement.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/state_fields.h"

namespace pos {
namespace {

// Default ids are the prefix and the current millisecond. Two entries of one persist written in
// the same millisecond would share an id and the later would replace the earlier, so within one
// persist each default takes a millisecond value above the one before.
class DefaultIdSource {
 public:
  std::string next(std::string_view prefix) {
    // The clock wins only when it has moved past the last value: with last_ at 1000 and the clock
    // still at 1000 the result is 1001, then 1002. A clock set back cannot repeat a value either.
    last_ = std::max(now_unix_ms(), last_ + 1);
    return std::string(prefix) + std::to_string(last_);
  }

 private:
  int64_t last_ = -1;
};

Status as_status(Result<int64_t> ran) {
  if (!ran.ok()) return std::move(ran).error();
  return {};
}

SqlValue optional_text(const Json& object, std::string_view key) {
  return sql_text_or_null(nonempty_string_field(object, key));
}

// A table name cannot be a bound parameter, so it is joined into the text and must stay one of
// this file's fixed names. SQLite normally hands out rising rowids, so the rows come back in the
// order they were inserted.
Result<std::vector<Json>> child_rows(sqlite3* db, const std::string& table,
                                     const std::string& store_id) {
  return query_rows_on(db, "SELECT * FROM " + table + " WHERE store_id = ?1 ORDER BY rowid",
                       {store_id});
}

// Writes the one draft row under the fixed id 1. It is a plain INSERT with no conflict clause, so
// it counts on persist_onboarding_document having deleted the earlier row.
Status write_draft_row(sqlite3* db, const Json& draft) {
  // Three states are kept: NULL for a missing or non-boolean value, 0 for false and 1 for true.
  // Starting from 0 would make "not answered" look like false.
  SqlValue primary = std::monostate{};
  if (draft.is_object()) {
    auto it = draft.find("isPrimaryInventory");
    if (it != draft.end() && it->is_boolean()) primary = int64_t{it->get<bool>() ? 1 : 0};
  }
  return as_status(run_statement(
      db,
      "INSERT INTO onboarding_draft (id, tenant_id, registry_namespace, display_name, "
      "business_type, industry, revenue_authority, store_id, store_name, store_city, "
      "store_address, store_phone, terminal_id, terminal_display_name, terminal_serial_hint, "
      "is_primary_inventory, governance_api_url, pos_api_url, updated_at)\n"
      "         VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
      "?17, ?18)",
      {optional_text(draft, "tenantId"), optional_text(draft, "registryNamespace"),
       optional_text(draft, "displayName"), optional_text(draft, "businessType"),
       sql_integer_or_null(integer_field(draft, "industry")),
       sql_integer_or_null(integer_field(draft, "revenueAuthority")),
       optional_text(draft, "storeId"), optional_text(draft, "storeName"),
       optional_text(draft, "storeCity"), optional_text(draft, "storeAddress"),
       optional_text(draft, "storePhone"), optional_text(draft, "terminalId"),
       optional_text(draft, "terminalDisplayName"), optional_text(draft, "terminalSerialHint"),
       primary, optional_text(draft, "governanceApiUrl"), optional_text(draft, "posApiUrl"),
       now_unix_ms()}));
}

int64_t flag(const Json& object, std::string_view key) {
  return boolean_field(object, key) ? 1 : 0;
}

// The store's id is settled first because its children are filed under it. A storeId member inside
// a terminal or staff entry is not looked at: a child belongs to the store it is nested in.
Status write_store(sqlite3* db, const Json& store, DefaultIdSource& ids) {
  std::string store_id = nonempty_string_field(store, "id").value_or("");
  if (store_id.empty()) store_id = ids.next("store-");
  Status stored = as_status(run_statement(
      db,
      "INSERT OR REPLACE INTO onboarding_draft_stores (id, name, city, address, phone_number, "
      "is_this_store) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {store_id, nonempty_string_field(store, "name").value_or("Store"),
       optional_text(store, "city"), optional_text(store, "address"),
       optional_text(store, "phoneNumber"), flag(store, "isThisStore")}));
  if (!stored.ok()) return stored;

  // Declared outside the lambda because the lambda can return a reference to it, and the loops
  // below walk that reference after the call has returned.
  const Json empty = Json::array();
  auto array_member = [&](std::string_view key) -> const Json& {
    if (!store.is_object()) return empty;
    auto it = store.find(key);
    return it != store.end() && it->is_array() ? *it : empty;
  };
  for (const Json& terminal : array_member("terminals")) {
    std::string id = nonempty_string_field(terminal, "id").value_or("");
    if (id.empty()) id = ids.next("terminal-");
    Status written = as_status(run_statement(
        db,
        "INSERT OR REPLACE INTO onboarding_draft_terminals (id, store_id, display_name, "
        "serial_hint, is_primary_inventory, is_this_terminal) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        {id, store_id, nonempty_string_field(terminal, "displayName").value_or("Terminal"),
         optional_text(terminal, "serialHint"), flag(terminal, "isPrimaryInventory"),
         flag(terminal, "isThisTerminal")}));
    if (!written.ok()) return written;
  }
  for (const Json& staff : array_member("staff")) {
    std::string id = nonempty_string_field(staff, "id").value_or("");
    if (id.empty()) id = ids.next("staff-");
    // A missing email or password hash is stored as empty text, while the other optional texts
    // become NULL. A missing role falls back to 4.
    Status written = as_status(run_statement(
        db,
        "INSERT OR REPLACE INTO onboarding_draft_staff (id, store_id, full_name, date_of_birth, "
        "gender, email, address, role, shift_timing, password_hash) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7, ?8, ?9, ?10)",
        {id, store_id, nonempty_string_field(staff, "fullName").value_or("Staff"),
         optional_text(staff, "dateOfBirth"), optional_text(staff, "gender"),
         nonempty_string_field(staff, "email").value_or(""), optional_text(staff, "address"),
         integer_field(staff, "role").value_or(4), optional_text(staff, "shiftTiming"),
         nonempty_string_field(staff, "passwordHash").value_or("")}));
    if (!written.ok()) return written;
  }
  return {};
}

}  // namespace

Result<std::optional<Json>> read_onboarding_document(sqlite3* db) {
  Result<std::vector<Json>> state_rows = query_rows_on(
      db, "SELECT state, tenant_id, last_publish_error FROM onboarding_state WHERE id = 1", {});
  if (!state_rows.ok()) return std::move(state_rows).error();
  std::optional<Json> state = last_row(std::move(*state_rows));
  Json document = state ? std::move(*state)
                        : Json{{"state", "Uninitialized"},
                               {"tenantId", nullptr},
                               {"lastPublishError", nullptr}};

  Result<std::vector<Json>> draft_rows =
      query_rows_on(db, "SELECT * FROM onboarding_draft WHERE id = 1", {});
  if (!draft_rows.ok()) return std::move(draft_rows).error();
  std::optional<Json> draft = last_row(std::move(*draft_rows));
  // The draft row decides whether there is a draft at all: without it the module and store tables
  // are not queried and the member is an explicit null.
  if (!draft) {
    document["draft"] = nullptr;
    return std::optional<Json>(std::move(document));
  }
  // SQLite has no boolean column type, and the record reader in onboarding_state.cpp accepts only
  // JSON booleans for flags. A new flag column needs the same conversion, or the whole document
  // fails to parse.
  coerce_bool_field(*draft, "isPrimaryInventory");

  Result<std::vector<Json>> modules =
      query_rows_on(db, "SELECT module_key FROM onboarding_draft_modules ORDER BY rowid", {});
  if (!modules.ok()) return std::move(modules).error();
  // Set even when the table has no rows, so a draft saved without moduleKeys reads back with an
  // empty list.
  Json module_keys = Json::array();
  for (const Json& row : *modules) {
    auto it = row.find("moduleKey");
    if (it != row.end() && it->is_string()) module_keys.push_back(*it);
  }
  (*draft)["moduleKeys"] = std::move(module_keys);

  Result<std::vector<Json>> stores =
      query_rows_on(db, "SELECT * FROM onboarding_draft_stores ORDER BY rowid", {});
  if (!stores.ok()) return std::move(stores).error();
  Json store_array = Json::array();
  for (Json& store : *stores) {
    auto id_member = store.find("id");
    std::string store_id =
        id_member != store.end() && id_member->is_string() ? id_member->get<std::string>() : "";
    // The store_id column comes back with each child row and supplies the storeId member that the
    // terminal and staff parsers require.
    Result<std::vector<Json>> terminals = child_rows(db, "onboarding_draft_terminals", store_id);
    if (!terminals.ok()) return std::move(terminals).error();
    Result<std::vector<Json>> staff = child_rows(db, "onboarding_draft_staff", store_id);
    if (!staff.ok()) return std::move(staff).error();
    coerce_bool_field(store, "isThisStore");
    Json terminal_array = Json::array();
    for (Json& terminal : *terminals) {
      coerce_bool_field(terminal, "isPrimaryInventory");
      coerce_bool_field(terminal, "isThisTerminal");
      terminal_array.push_back(std::move(terminal));
    }
    store["terminals"] = std::move(terminal_array);
    store["staff"] = Json(std::move(*staff));
    store_array.push_back(std::move(store));
  }
  (*draft)["stores"] = std::move(store_array);
  document["draft"] = std::move(*draft);
  return std::optional<Json>(std::move(document));
}

Status persist_onboarding_document(sqlite3* db, const Json& document) {
  Status state = as_status(run_statement(
      db,
      "INSERT INTO onboarding_state (id, state, tenant_id, last_publish_error, updated_at) VALUES "
      "(1, ?1, ?2, ?3, ?4)\n"
      "         ON CONFLICT(id) DO UPDATE SET state = excluded.state, tenant_id = "
      "excluded.tenant_id, last_publish_error = excluded.last_publish_error, updated_at = "
      "excluded.updated_at",
      {nonempty_string_field(document, "state").value_or("Uninitialized"),
       optional_text(document, "tenantId"), optional_text(document, "lastPublishError"),
       now_unix_ms()}));
  if (!state.ok()) return state;

  // Staff and terminals go before the stores they refer to, so no step leaves child rows pointing
  // at a deleted store.
  for (const char* clear :
       {"DELETE FROM onboarding_draft_modules", "DELETE FROM onboarding_draft_staff",
        "DELETE FROM onboarding_draft_terminals", "DELETE FROM onboarding_draft_stores",
        "DELETE FROM onboarding_draft WHERE id = 1"}) {
    Status cleared = as_status(run_statement(db, clear, {}));
    if (!cleared.ok()) return cleared;
  }

  // Returning here, after the deletes, is what makes a null or absent draft remove the stored one.
  if (!document.is_object()) return {};
  auto draft_member = document.find("draft");
  if (draft_member == document.end() || draft_member->is_null()) return {};
  const Json& draft = *draft_member;

  Status draft_written = write_draft_row(db, draft);
  if (!draft_written.ok()) return draft_written;

  if (draft.is_object()) {
    auto modules = draft.find("moduleKeys");
    if (modules != draft.end() && modules->is_array()) {
      for (const Json& key : *modules) {
        if (!key.is_string()) continue;
        // Where module_key is unique, a repeated key replaces the earlier row and takes a new
        // rowid, so the list a, b, a reads back as b, a.
        Status added = as_status(run_statement(
            db, "INSERT OR REPLACE INTO onboarding_draft_modules (module_key) VALUES (?1)",
            {key.get<std::string>()}));
        if (!added.ok()) return added;
      }
    }
    auto stores = draft.find("stores");
    if (stores != draft.end() && stores->is_array()) {
      // One source serves all stores with their terminals and staff. A fresh one per store could
      // hand out the same millisecond value twice.
      DefaultIdSource ids;
      for (const Json& store : *stores) {
        Status written = write_store(db, store, ids);
        if (!written.ok()) return written;
      }
    }
  }
  return {};
}

}  // namespace pos
