/*
 * Translates between named state documents, which callers see as JSON values, and the database
 * rows that hold them. reconstruct_state_document and persist_state_document choose the storage by
 * key: one JSON text in a single-row table, one column of the session row, a row spread over typed
 * columns, or a document handled by the onboarding and sync bookkeeping functions. Tables reached
 * directly from here keep their state in the row with id 1, so a write is an upsert of that row
 * rather than a new record. A read separates a failed query, which is an error, from absent state,
 * which is an empty optional. The statements run on the connection passed in, and no transaction
 * is opened around them here.
 */
#include "core/local_db/state_documents.h"

#include <array>
#include <string>

#include "core/base/time_ids.h"
#include "core/local_db/bound_statement.h"
#include "core/local_db/onboarding_document_store.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/state_fields.h"
#include "core/local_db/sync_bookkeeping.h"

namespace pos {
namespace {

using OptionalJson = std::optional<Json>;

// A new key needs an entry here and a branch, or a table entry, reached by both
// reconstruct_state_document and persist_state_document. The array size has to grow with it: too
// large a size compiles and leaves empty keys at the end, which is_state_key would then match.
constexpr std::array<std::string_view, 17> kStateKeys{
    "lan_pki",          "device.credential", "sync.credential",  "sync.pullCursor",
    "sync.tenantPolicyPublished", "sync.pushWindow", "sync.signingKey", "auth.accessToken",
    "auth.refreshToken", "auth.currentUserId", "irn.localBlock", "hardware_config",
    "onboarding",        "sync.outbox",       "sync.lastStatus",  "sync.lastHealth",
    "auth.accessTokenIssuedAt",
};

// The keys whose whole document is one JSON text in a single-row table.
struct JsonTextKey {
  // The state key as callers spell it, compared exactly, case included.
  std::string_view key;
  // Has to select exactly one column, since read_single_value takes the first member of the row
  // without looking at its name.
  const char* read_sql;
  // Takes the serialised document as ?1 and the time in milliseconds as ?2. Its ON CONFLICT(id)
  // clause needs a unique id column in the table.
  const char* upsert_sql;
};

// The statements are written out in full because the tables differ in more than their names:
// lan_pki keeps its text in "document", the others in "value".
constexpr std::array<JsonTextKey, 5> kJsonTextKeys{{
    {"lan_pki", "SELECT document FROM lan_pki WHERE id = 1",
     "INSERT INTO lan_pki (id, document, updated_at) VALUES (1, ?1, ?2)\n"
     "         ON CONFLICT(id) DO UPDATE SET document = excluded.document, updated_at = "
     "excluded.updated_at"},
    {"device.credential", "SELECT value FROM device_credential_state WHERE id = 1",
     "INSERT INTO device_credential_state (id, value, updated_at) VALUES (1, ?1, ?2)\n"
     "         ON CONFLICT(id) DO UPDATE SET value = excluded.value, updated_at = "
     "excluded.updated_at"},
    {"sync.credential", "SELECT value FROM sync_credential_state WHERE id = 1",
     "INSERT INTO sync_credential_state (id, value, updated_at) VALUES (1, ?1, ?2)\n"
     "         ON CONFLICT(id) DO UPDATE SET value = excluded.value, updated_at = "
     "excluded.updated_at"},
    {"sync.pullCursor", "SELECT value FROM sync_pull_cursor_state WHERE id = 1",
     "INSERT INTO sync_pull_cursor_state (id, value, updated_at) VALUES (1, ?1, ?2)\n"
     "         ON CONFLICT(id) DO UPDATE SET value = excluded.value, updated_at = "
     "excluded.updated_at"},
    {"sync.tenantPolicyPublished",
     "SELECT value FROM sync_tenant_policy_published_state WHERE id = 1",
     "INSERT INTO sync_tenant_policy_published_state (id, value, updated_at) VALUES (1, ?1, ?2)\n"
     "         ON CONFLICT(id) DO UPDATE SET value = excluded.value, updated_at = "
     "excluded.updated_at"},
}};

// The pointer leads into the constant table, so it stays valid for the whole run and nobody frees
// it. Null tells the dispatchers to try the next kind of storage.
const JsonTextKey* find_json_text_key(std::string_view key) {
  for (const auto& entry : kJsonTextKeys) {
    // The wrappers for "sync.credential" and "sync.pullCursor" dereference this result without a
    // check, so those two entries must stay in the table under these exact keys.
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// When the session's access token was issued, in Unix seconds: the one session column that holds a
// number rather than a text.
constexpr const char* kIssuedAtColumn = "access_token_issued_at";

// The session column behind each "auth." key; fixed texts, never outside input.
const char* auth_session_column(std::string_view key) {
  if (key == "auth.accessToken") return "access_token";
  if (key == "auth.refreshToken") return "refresh_token";
  if (key == "auth.currentUserId") return "current_user_id";
  if (key == "auth.accessTokenIssuedAt") return kIssuedAtColumn;
  // Null means the key is not a session column; both dispatchers use that as their test.
  return nullptr;
}

// The single column of the single row of a query, read as its JSON value (none without a row).
Result<OptionalJson> read_single_value(sqlite3* db, const std::string& sql) {
  // The parameter list is empty, and execution refuses a statement whose parameter count differs,
  // so the SQL given here must hold no placeholders.
  Result<std::vector<Json>> rows = query_rows_on(db, sql, {});
  if (!rows.ok()) return std::move(rows).error();
  std::optional<Json> row = last_row(std::move(*rows));
  // The emptiness check has to come before begin() is dereferenced below. A row whose column is
  // NULL passes it and is returned as a JSON null, which callers must tell apart from no row.
  if (!row || !row->is_object() || row->empty()) return OptionalJson();
  return OptionalJson(row->begin().value());
}

// Turns the stored text back into a document. Absent row, non-text column and malformed JSON all
// give the same empty optional, so a damaged text reads as state that was never written; only a
// failed query is an error.
Result<OptionalJson> read_json_text_state(sqlite3* db, const JsonTextKey& entry) {
  Result<OptionalJson> value = read_single_value(db, entry.read_sql);
  // Passes on both the error and the missing row unchanged.
  if (!value.ok() || !*value) return value;
  if (!(*value)->is_string()) return OptionalJson();
  // The last argument turns exceptions off: malformed text gives a discarded value, which the next
  // line checks, instead of throwing through the caller.
  Json parsed = Json::parse((*value)->get<std::string>(), nullptr, false);
  if (parsed.is_discarded()) return OptionalJson();
  return OptionalJson(std::move(parsed));
}

// Replaces the whole document; nothing is merged with the stored one. Null is special for one key
// only: "device.credential" loses its row and then reads as absent, while another key, such as
// "sync.pullCursor", stores the text null and then reads as a present JSON null.
Status write_json_text_state(sqlite3* db, const JsonTextKey& entry, const Json& value) {
  if (entry.key == "device.credential" && value.is_null()) {
    Result<int64_t> deleted =
        run_statement(db, "DELETE FROM device_credential_state WHERE id = 1", {});
    if (!deleted.ok()) return std::move(deleted).error();
    return {};
  }
  // The value is serialised even when it is a plain string, so "abc" is stored with its quotes and
  // parses back to the same string.
  Result<int64_t> written = run_statement(db, entry.upsert_sql, {value.dump(), now_unix_ms()});
  if (!written.ok()) return std::move(written).error();
  return {};
}

// Drops the count of changed rows, so a statement that ran but matched no row still counts as
// success. write_auth_session_column therefore creates its row before updating it.
Status as_status(Result<int64_t> ran) {
  if (!ran.ok()) return std::move(ran).error();
  return {};
}

}  // namespace

Result<OptionalJson> read_sync_credential_state(sqlite3* db) {
  return read_json_text_state(db, *find_json_text_key("sync.credential"));
}
Status write_sync_credential_state(sqlite3* db, const Json& value) {
  return write_json_text_state(db, *find_json_text_key("sync.credential"), value);
}
Result<OptionalJson> read_pull_cursor_state(sqlite3* db) {
  return read_json_text_state(db, *find_json_text_key("sync.pullCursor"));
}
Status write_pull_cursor_state(sqlite3* db, const Json& value) {
  return write_json_text_state(db, *find_json_text_key("sync.pullCursor"), value);
}

// Unlike the other readers here, this one gives a document even without a row: a missing row or an
// unusable column reads as {"window": 0}, so callers cannot tell "never set" from zero.
Result<OptionalJson> read_push_window_state(sqlite3* db) {
  Result<std::vector<Json>> rows =
      query_rows_on(db, "SELECT push_window FROM sync_outbox_state WHERE id = 1", {});
  if (!rows.ok()) return std::move(rows).error();
  std::optional<Json> row = last_row(std::move(*rows));
  // The column push_window arrives as "pushWindow", because query_rows_on converts column names to
  // camelCase.
  int64_t window = row ? integer_field(*row, "pushWindow").value_or(0) : 0;
  return OptionalJson(Json{{"window", window}});
}

// Shares its row with the outbox sequence. A first write creates the row with next_sequence 1; a
// later one changes only push_window and updated_at, so a sequence that has reached 40 stays at
// 40. Adding next_sequence to the update part would restart the numbering.
Status write_push_window_state(sqlite3* db, const Json& value) {
  // A document without a usable "window" is stored as 0, not refused.
  int64_t window = integer_field(value, "window").value_or(0);
  return as_status(run_statement(
      db,
      "INSERT INTO sync_outbox_state (id, next_sequence, push_window, updated_at) VALUES (1, 1, "
      "?1, ?2)\n"
      "         ON CONFLICT(id) DO UPDATE SET push_window = excluded.push_window, updated_at = "
      "excluded.updated_at",
      {window, now_unix_ms()}));
}

Result<OptionalJson> read_signing_key_state(sqlite3* db) {
  Result<std::vector<Json>> rows = query_rows_on(
      db, "SELECT pkcs8_hex, public_key_hex FROM sync_signing_keys WHERE id = 1", {});
  if (!rows.ok()) return std::move(rows).error();
  std::optional<Json> row = last_row(std::move(*rows));
  if (!row) return OptionalJson();
  // Only these two members are handed out. A NULL column appears as a JSON null member rather than
  // making the whole document absent.
  return OptionalJson(Json{{"pkcs8Hex", (*row)["pkcs8Hex"]},
                           {"publicKeyHex", (*row)["publicKeyHex"]}});
}

// Both halves of the pair are overwritten in one statement, so a stored row never mixes the
// private half of one write with the public half of another.
Status write_signing_key_state(sqlite3* db, const Json& value) {
  return as_status(run_statement(db,
                                 "INSERT INTO sync_signing_keys (id, pkcs8_hex, public_key_hex, "
                                 "updated_at)\n"
                                 "         VALUES (1, ?1, ?2, ?3)\n"
                                 "         ON CONFLICT(id) DO UPDATE SET\n"
                                 "            pkcs8_hex = excluded.pkcs8_hex,\n"
                                 "            public_key_hex = excluded.public_key_hex,\n"
                                 "            updated_at = excluded.updated_at",
                                 {text_field(value, "pkcs8Hex"), text_field(value, "publicKeyHex"),
                                  now_unix_ms()}));
}

// The column name is joined into the SQL because a name cannot be bound as a parameter. Callers
// must therefore pass one of the fixed texts of auth_session_column, never text from outside.
Result<OptionalJson> read_auth_session_column(sqlite3* db, std::string_view column) {
  Result<OptionalJson> value = read_single_value(
      db, "SELECT " + std::string(column) + " FROM auth_session WHERE id = 1");
  if (!value.ok() || !*value) return value;
  // The issue time must be an integer and the other columns text. A NULL column fits neither, so a
  // cleared value reads as absent.
  bool fits = column == kIssuedAtColumn ? (*value)->is_number_integer() : (*value)->is_string();
  if (!fits) return OptionalJson();
  return value;
}

// Sets one column and leaves the rest of the session row alone, so the tokens, the user id and the
// issue time can be written in any order. The column name goes into the SQL as it is, under the
// same rule as in the reader.
Status write_auth_session_column(sqlite3* db, std::string_view column, const Json& value) {
  // Starts as no value, and stays so for a value of the wrong type or an empty string: writing ""
  // or null clears the column instead of failing.
  SqlValue text = SqlValue(std::monostate{});
  if (column == kIssuedAtColumn) {
    if (value.is_number_integer()) text = SqlValue(value.get<int64_t>());
  } else if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
    text = SqlValue(value.get<std::string>());
  }
  // The update below changes nothing when the row is missing, so the row is created first. OR
  // IGNORE keeps an existing row, with its other columns, as it is.
  Status created = as_status(run_statement(
      db, "INSERT OR IGNORE INTO auth_session (id, updated_at) VALUES (1, ?1)", {now_unix_ms()}));
  if (!created.ok()) return created;
  return as_status(run_statement(
      db, "UPDATE auth_session SET " + std::string(column) + " = ?1, updated_at = ?2 WHERE id = 1",
      {text, now_unix_ms()}));
}

namespace {

// The row itself is the document: the camelCase names made from the columns (block_id becomes
// "blockId") are the ones write_irn_block looks up, so renaming a column here breaks the round
// trip.
Result<OptionalJson> read_irn_block(sqlite3* db) {
  Result<std::vector<Json>> rows = query_rows_on(
      db,
      "SELECT block_id, branch_id, terminal_id, range_start, range_end, next_irn, expires_at\n"
      "         FROM irn_local_blocks WHERE id = 1",
      {});
  if (!rows.ok()) return std::move(rows).error();
  return last_row(std::move(*rows));
}

// Replaces every column of the block, next_irn included. A caller that wants to move only the
// counter has to pass the full document, because a number left out is stored as 0.
Status write_irn_block(sqlite3* db, const Json& value) {
  return as_status(run_statement(
      db,
      "INSERT INTO irn_local_blocks\n"
      "            (id, block_id, branch_id, terminal_id, range_start, range_end, next_irn, "
      "expires_at, updated_at)\n"
      "         VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
      "         ON CONFLICT(id) DO UPDATE SET\n"
      "            block_id = excluded.block_id,\n"
      "            branch_id = excluded.branch_id,\n"
      "            terminal_id = excluded.terminal_id,\n"
      "            range_start = excluded.range_start,\n"
      "            range_end = excluded.range_end,\n"
      "            next_irn = excluded.next_irn,\n"
      "            expires_at = excluded.expires_at,\n"
      "            updated_at = excluded.updated_at",
      {text_field(value, "blockId"), text_field(value, "branchId"), text_field(value, "terminalId"),
       integer_field(value, "rangeStart").value_or(0), integer_field(value, "rangeEnd").value_or(0),
       integer_field(value, "nextIrn").value_or(0), text_field(value, "expiresAt"),
       now_unix_ms()}));
}

// Gives the row under its camelCase column names, with one member changed in type. Without a row
// the result is empty; the defaults are applied on writing, not here.
Result<OptionalJson> read_hardware_config(sqlite3* db) {
  Result<std::vector<Json>> rows = query_rows_on(
      db,
      "SELECT printer_connection_type, printer_port, printer_ip_address, printer_tcp_port, "
      "printer_paper_width_mm, printer_dpi, printer_print_density, printer_image_mode, "
      "printer_auto_print_receipt, drawer_pin, barcode_min_length, barcode_max_key_delay_ms FROM "
      "hardware_config_state WHERE id = 1",
      {});
  if (!rows.ok()) return std::move(rows).error();
  std::optional<Json> row = last_row(std::move(*rows));
  if (!row) return OptionalJson();
  // The flag is stored as 0 or 1 but is a boolean in the document. NULL or an unreadable value
  // becomes false.
  auto stored = json_as_i64((*row)["printerAutoPrintReceipt"]);
  (*row)["printerAutoPrintReceipt"] = stored.value_or(0) != 0;
  return row;
}

// Fields left out take the defaults below, not the values already stored. Writing {"printerDpi":
// 300} over a row with port "COM5" therefore stores 300 and sets the port back to "COM3". Callers
// changing one setting must read the document, alter it and write it whole.
Status write_hardware_config(sqlite3* db, const Json& value) {
  // An empty string counts as missing, so it too gives the fallback. The printer address skips
  // this helper because it has no default and is stored as NULL.
  auto text_or = [&](std::string_view key, const char* fallback) {
    return SqlValue(nonempty_string_field(value, key).value_or(fallback));
  };
  auto integer_or = [&](std::string_view key, int64_t fallback) {
    return SqlValue(integer_field(value, key).value_or(fallback));
  };
  // The values are bound by position: their order must follow the column list, from ?1 for the
  // connection type to ?13 for the time.
  return as_status(run_statement(
      db,
      "INSERT INTO hardware_config_state (id, printer_connection_type, printer_port, "
      "printer_ip_address, printer_tcp_port, printer_paper_width_mm, printer_dpi, "
      "printer_print_density, printer_image_mode, printer_auto_print_receipt, drawer_pin, "
      "barcode_min_length, barcode_max_key_delay_ms, updated_at) VALUES (1, ?1, ?2, ?3, ?4, ?5, "
      "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)\n"
      "         ON CONFLICT(id) DO UPDATE SET printer_connection_type = "
      "excluded.printer_connection_type, printer_port = excluded.printer_port, printer_ip_address "
      "= excluded.printer_ip_address, printer_tcp_port = excluded.printer_tcp_port, "
      "printer_paper_width_mm = excluded.printer_paper_width_mm, printer_dpi = "
      "excluded.printer_dpi, printer_print_density = excluded.printer_print_density, "
      "printer_image_mode = excluded.printer_image_mode, printer_auto_print_receipt = "
      "excluded.printer_auto_print_receipt, drawer_pin = excluded.drawer_pin, barcode_min_length "
      "= excluded.barcode_min_length, barcode_max_key_delay_ms = "
      "excluded.barcode_max_key_delay_ms, updated_at = excluded.updated_at",
      {text_or("printerConnectionType", "USB"), text_or("printerPort", "COM3"),
       sql_text_or_null(nonempty_string_field(value, "printerIpAddress")),
       integer_or("printerTcpPort", 9100), integer_or("printerPaperWidthMm", 80),
       integer_or("printerDpi", 203), integer_or("printerPrintDensity", 0),
       text_or("printerImageMode", "sharp"),
       int64_t{boolean_field(value, "printerAutoPrintReceipt") ? 1 : 0},
       integer_or("drawerPin", 2), integer_or("barcodeMinLength", 4),
       integer_or("barcodeMaxKeyDelayMs", 50), now_unix_ms()}));
}

}  // namespace

// A view of the constant array, valid for the whole run.
std::span<const std::string_view> state_keys() { return kStateKeys; }

bool is_state_key(std::string_view key) {
  for (auto known : kStateKeys) {
    if (known == key) return true;
  }
  return false;
}

// The keys of the branches do not overlap, so their order does not affect the result. An unknown
// key gives the same empty optional as known state with no row; callers that need the difference
// ask is_state_key first.
Result<OptionalJson> reconstruct_state_document(sqlite3* db, std::string_view key) {
  if (const JsonTextKey* entry = find_json_text_key(key)) return read_json_text_state(db, *entry);
  if (const char* column = auth_session_column(key)) return read_auth_session_column(db, column);
  if (key == "sync.pushWindow") return read_push_window_state(db);
  if (key == "sync.signingKey") return read_signing_key_state(db);
  if (key == "irn.localBlock") return read_irn_block(db);
  if (key == "hardware_config") return read_hardware_config(db);
  if (key == "onboarding") return read_onboarding_document(db);
  if (key == "sync.outbox") return read_sync_outbox_document(db);
  if (key == "sync.lastStatus") return read_sync_last_status_document(db);
  if (key == "sync.lastHealth") return read_sync_last_health_document(db);
  return OptionalJson();
}

// Mirrors the branches of reconstruct_state_document, and the two must be changed together or a
// key could be written but never read back. Here an unknown key is an error, so a write is not
// silently lost.
Status persist_state_document(sqlite3* db, std::string_view key, const Json& value) {
  if (const JsonTextKey* entry = find_json_text_key(key)) {
    return write_json_text_state(db, *entry, value);
  }
  if (const char* column = auth_session_column(key)) {
    return write_auth_session_column(db, column, value);
  }
  if (key == "sync.pushWindow") return write_push_window_state(db, value);
  if (key == "sync.signingKey") return write_signing_key_state(db, value);
  if (key == "irn.localBlock") return write_irn_block(db, value);
  if (key == "hardware_config") return write_hardware_config(db, value);
  if (key == "onboarding") return persist_onboarding_document(db, value);
  if (key == "sync.outbox") return persist_sync_outbox_document(db, value);
  if (key == "sync.lastStatus") return persist_sync_last_status_document(db, value);
  if (key == "sync.lastHealth") return persist_sync_last_health_document(db, value);
  return fail("unsupported state key: " + std::string(key));
}

}  // namespace pos
