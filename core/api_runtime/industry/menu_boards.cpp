/*
 * Stores a tenant's menu boards in SQLite as one row per board plus ordered link rows for its
 * categories and products, and answers the routes that list, read, save, delete and activate them.
 * A save turns the request body into a BoardFields, writes row, links and active flags in one
 * transaction, then answers with the board read back through load_menu_boards. Each route first
 * makes sure the tables exist, and the tenant and the user are read before a transaction opens.
 * Exactly one active board per tenant is kept by clearing the flags before an active board is
 * written, and by select_active_menu_board after an inactive save or the delete of the active
 * board.
 */
#include "core/api_runtime/industry/menu_boards.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

// The links of every board are read in one query per kind and grouped here, whatever the number
// of boards.
std::map<std::string, std::vector<std::string>> board_links(const ApiState& state,
                                                            const std::string& sql,
                                                            const std::string& tenant) {
  // A failed read gives an empty map, so the boards still show, with empty link lists.
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, sql, {tenant});
  if (!rows.ok()) return {};
  return group_menu_board_values(*rows);
}

// A board with no link rows has no entry in the map; it gets an empty array, so `categoryIds` and
// `productIds` are present on every loaded board.
Json ids_of(const std::map<std::string, std::vector<std::string>>& links,
            const std::string& board) {
  auto found = links.find(board);
  return found == links.end() ? Json::array() : Json(found->second);
}

constexpr const char* kDefaultName = "Restaurant menu";
// Stored for a missing or unknown kind; it equals the column's own default in the schema below.
constexpr const char* kFallbackKind = "alacarte";
// The table puts no check on `kind`, so the comparison with this list in board_fields is what
// limits the stored values. A new kind has to be added here, or saves will turn it into the
// fallback.
constexpr std::string_view kKinds[] = {"alacarte", "combo", "buffet", "seasonal", "discount"};

// Where the restaurant bundle made the tables first, these change nothing; the bundle's tables
// also carry the foreign keys to tenants, boards, categories and products.
constexpr const char* kSchemaStatements[] = {
    "CREATE TABLE IF NOT EXISTS restaurant_menu_boards (id text PRIMARY KEY NOT NULL, tenant_id "
    "text NOT NULL, name text NOT NULL, kind text NOT NULL DEFAULT 'alacarte', description text "
    "NOT NULL DEFAULT '', discount_percent numeric NOT NULL DEFAULT 0, is_active integer NOT NULL "
    "DEFAULT 0, sort_order integer NOT NULL DEFAULT 0, created_at integer NOT NULL, created_by "
    "text, updated_at integer, updated_by text)",
    "CREATE INDEX IF NOT EXISTS restaurant_menu_boards_tenant_active_idx ON "
    "restaurant_menu_boards (tenant_id, is_active, sort_order)",
    "CREATE TABLE IF NOT EXISTS restaurant_menu_board_categories (id text PRIMARY KEY NOT NULL, "
    "tenant_id text NOT NULL, menu_board_id text NOT NULL, category_id text NOT NULL, sort_order "
    "integer NOT NULL DEFAULT 0, created_at integer NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS restaurant_menu_board_categories_pair_idx ON "
    "restaurant_menu_board_categories (menu_board_id, category_id)",
    "CREATE TABLE IF NOT EXISTS restaurant_menu_board_products (id text PRIMARY KEY NOT NULL, "
    "tenant_id text NOT NULL, menu_board_id text NOT NULL, product_id text NOT NULL, sort_order "
    "integer NOT NULL DEFAULT 0, created_at integer NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS restaurant_menu_board_products_pair_idx ON "
    "restaurant_menu_board_products (menu_board_id, product_id)",
};

// The starting values of one default board. list_menu_boards turns them into a request-shaped
// body, so they pass through the same reading and saving as a posted board.
struct DefaultBoard {
  const char* name;
  const char* kind;
  const char* description;
  bool active;
};

// One entry only is active. It comes first, so the inactive boards saved after it find an active
// board and leave the flags alone. Boards created at the same instant list by name, which here
// gives the same order as this array.
constexpr DefaultBoard kDefaultBoards[] = {
    {"All Day Menu", "alacarte",
     "Default menu board for regular dine-in, takeaway, and delivery orders.", true},
    {"Combo Meals", "combo", "Meal deals and bundled offers built from base products.", false},
    {"Seasonal Menu", "seasonal",
     "Limited-time menu for winter, summer, Ramadan, events, and campaigns.", false},
};

// A board as a save writes it, read from a request body, and who saves it.
struct BoardFields {
  // Primary key across all tenants, not per tenant: store_menu_board answers 409 when another
  // tenant's row already holds it.
  std::string id;
  // The signed-in user; none when nobody is.
  std::optional<std::string> actor;
  std::string name;
  std::string kind;
  std::string description;
  // A percentage, held within 0 to 100 by board_fields.
  double discount = 0;
  // True makes this board take over from the tenant's other boards. False doesn't guarantee an
  // inactive board: it is made active again when no other is active and it comes first in display
  // order.
  bool active = false;
  // The order of both lists matters: each position is stored as the link's sort_order and decides
  // the order on reading.
  std::vector<std::string> category_ids;
  std::vector<std::string> product_ids;
};

// The body's board under `id` (a create without one takes the body's, else a new id). Fails only
// for a discount that is not a finite number of a sane size.
Result<BoardFields> board_fields(const Json& body, const std::optional<std::string>& id) {
  // The path's id wins over an `id` in the body, so an update can't move a board to another id.
  // The actor is left unset here, since it comes from the session and not from the body.
  BoardFields board;
  if (id) {
    // A path id that is not UTF-8 would be stored as bytes no answer can name again.
    if (!is_valid_utf8(*id)) {
      return fail(400, "menu_board_write_failed", "The menu board id must be UTF-8 text.");
    }
    board.id = *id;
  } else if (std::optional<std::string> given = json_field_owned_string(body, "id")) {
    board.id = std::move(*given);
  } else {
    board.id = new_clock_uuid_text();
  }
  board.name = json_field_owned_string(body, "name").value_or(kDefaultName);
  board.kind = kFallbackKind;
  if (std::optional<std::string_view> kind = json_field_str(body, "kind")) {
    for (std::string_view known : kKinds) {
      // The match is exact and case-sensitive: "combo" is kept, while "Combo" or "brunch" leaves
      // the fallback "alacarte" in place without an error.
      if (*kind == known) board.kind = known;
    }
  }
  board.description = json_field_owned_string(body, "description").value_or("");
  Result<std::optional<double>> discount =
      read_amount(body, "discountPercent", "discount of the menu board");
  if (!discount.ok()) return std::move(discount).error();
  // Out-of-range discounts are pulled to the nearest limit and not refused: 150 becomes 100, -5
  // becomes 0, and a missing one becomes 0. The failure check above has to come first, because
  // clamping can't mend a value that is not a number.
  board.discount = std::clamp(discount->value_or(0.0), 0.0, 100.0);
  auto active = body.is_object() ? body.find("isActive") : body.end();
  // Only a JSON true counts. A missing member, the number 1 or the text "true" all give an
  // inactive board, and a body that isn't an object is never searched.
  board.active = body.is_object() && active != body.end() && active->is_boolean() &&
                 active->get<bool>();
  board.category_ids = json_field_string_list(body, "categoryIds");
  board.product_ids = json_field_string_list(body, "productIds");
  return board;
}

// The member as stored when it is a text (an empty one included).
std::optional<std::string> stored_text(const Json& row, std::string_view key) {
  // The view points into the row's JSON, so the text is copied before it is returned. A NULL
  // column gives no value, which callers can tell apart from an empty text.
  std::optional<std::string_view> text = json_field_str(row, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Makes sure one of the tenant's boards is active: the first by display order when none is. A
// failed look-up counts as finding nothing; only the activating update's failure is returned.
Status select_active_menu_board(sqlite3* db, const std::string& tenant, const std::string& now,
                                const std::optional<std::string>& actor) {
  Result<std::vector<Json>> active = query_rows_on(
      db, "SELECT id FROM restaurant_menu_boards WHERE tenant_id = ?1 AND is_active = 1 LIMIT 1",
      {tenant});
  // An active board is never replaced here, so calling this after a save that left the active
  // board alone writes nothing.
  if (active.ok() && !active->empty()) return {};
  // Uses the same ordering as load_menu_boards, so the board that takes over is the one listed
  // first. The two ORDER BY clauses have to stay alike for that to hold.
  Result<std::vector<Json>> first =
      query_rows_on(db,
                    "SELECT id FROM restaurant_menu_boards WHERE tenant_id = ?1 "
                    "ORDER BY sort_order, created_at, name LIMIT 1",
                    {tenant});
  if (!first.ok() || first->empty()) return {};
  std::optional<std::string> id = stored_text(first->front(), "id");
  if (!id) return {};
  // Sets one flag and clears none, which is enough because the look-up above found no active
  // board. It runs on the caller's connection, so it commits or rolls back with the caller's other
  // writes.
  Result<int64_t> set = execute_on(db,
                                   "UPDATE restaurant_menu_boards SET is_active = 1, "
                                   "updated_at = ?1, updated_by = ?2 "
                                   "WHERE tenant_id = ?3 AND id = ?4",
                                   {now, actor, tenant, *id});
  if (!set.ok()) return std::move(set).error();
  return {};
}

// Who saves: the signed-in user, none when nobody is; an unreadable session fails.
Result<std::optional<std::string>> board_actor(const ApiState& state) {
  Result<std::string> user = signed_in_user_id(state, "");
  if (!user.ok()) return std::move(user).error();
  // An empty id means nobody is signed in. It becomes an absent value, so created_by and
  // updated_by are not filled with an empty text that would look like a user.
  if (user->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*user));
}

// The links of one kind, replaced by the board's list in its order.
Status write_board_links(sqlite3* db, const std::string& table, const std::string& column,
                         const std::string& tenant, const BoardFields& board,
                         const std::vector<std::string>& ids, const std::string& now) {
  // The old links have to go first: the unique index on board and value would refuse a link that
  // is in both the old and the new list. An empty `ids` therefore just removes the board's links.
  Result<int64_t> cleared =
      execute_on(db, "DELETE FROM " + table + " WHERE tenant_id = ?1 AND menu_board_id = ?2",
                 {tenant, board.id});
  if (!cleared.ok()) return std::move(cleared).error();
  // Table and column names can't be bound as parameters, so they are joined into the text. Both
  // calls pass literals; the values themselves are bound.
  const std::string insert = "INSERT INTO " + table + " (id, tenant_id, menu_board_id, " +
                             column + ", sort_order, created_at) VALUES (?1,?2,?3,?4,?5,?6)";
  for (size_t position = 0; position < ids.size(); ++position) {
    // The position is the sort_order: ids "c7", "c2" are stored with 0 and 1 and read back in that
    // order. An id repeated in the list breaks the unique pair index, and the error returned here
    // makes the whole save fail.
    Result<int64_t> linked = execute_on(db, insert,
                                        {new_clock_uuid_text(), tenant, board.id, ids[position],
                                         std::to_string(position), now});
    if (!linked.ok()) return std::move(linked).error();
  }
  return {};
}

// The board row, its links and the active flags written together: a refused statement (a link to
// a category or product the store lacks) leaves every board as it was.
Status store_menu_board(sqlite3* db, const std::string& tenant, const BoardFields& board,
                        const std::string& now) {
  // Read before the upsert, which overwrites created_at and created_by; without these values each
  // update would reset the board's creation time and author.
  Result<std::vector<Json>> existing =
      query_rows_on(db,
                    "SELECT id, created_at AS createdAt, created_by AS createdBy FROM "
                    "restaurant_menu_boards WHERE tenant_id = ?1 AND id = ?2 LIMIT 1",
                    {tenant, board.id});
  std::optional<std::string> created_at;
  std::optional<std::string> created_by;
  // True when the row was found, even if its created_by is NULL. Such a board keeps its missing
  // author on an update; the present user becomes the author of a new board only.
  const bool existing_author = existing.ok() && !existing->empty();
  if (existing_author) {
    created_at = stored_text(existing->front(), "createdAt");
    created_by = stored_text(existing->front(), "createdBy");
  }
  // Clears the flag on all of the tenant's boards, this one included; the upsert below then sets
  // it again on this one. The reverse order would leave no board active. The cleared boards also
  // get the new updated_at and updated_by.
  if (board.active) {
    Result<int64_t> others = execute_on(db,
                                        "UPDATE restaurant_menu_boards SET is_active = 0, "
                                        "updated_at = ?1, updated_by = ?2 WHERE tenant_id = ?3",
                                        {now, board.actor, tenant});
    if (!others.ok()) return std::move(others).error();
  }
  // Rewritten in place, never deleted and inserted again: the links point at the row. Another
  // tenant's board under the same id is left alone.
  Result<int64_t> written = execute_on(
      db,
      "INSERT INTO restaurant_menu_boards (id, tenant_id, name, kind, description, "
      "discount_percent, is_active, sort_order, created_at, created_by, updated_at, updated_by) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12) ON CONFLICT(id) DO UPDATE SET "
      "tenant_id = excluded.tenant_id, name = excluded.name, kind = excluded.kind, "
      "description = excluded.description, discount_percent = excluded.discount_percent, "
      "is_active = excluded.is_active, sort_order = excluded.sort_order, "
      "created_at = excluded.created_at, created_by = excluded.created_by, "
      "updated_at = excluded.updated_at, updated_by = excluded.updated_by "
      "WHERE restaurant_menu_boards.tenant_id = excluded.tenant_id",
      {board.id, tenant, board.name, board.kind, board.description,
       display_number(board.discount), std::string(board.active ? "1" : "0"), std::string("0"),
       created_at.value_or(now), existing_author ? created_by : board.actor, now, board.actor});
  if (!written.ok()) return std::move(written).error();
  // The WHERE of the upsert turns a conflict with another tenant's row into zero changed rows and
  // not an SQL error, so the count is the only sign of it. Failing here also takes back the flags
  // cleared above.
  if (*written == 0) {
    return fail(409, {}, "The menu board id " + board.id + " is taken by another tenant.");
  }
  const std::string link_time = now_iso8601();
  // The links come after the board row, because the bundle's tables have foreign keys from the
  // links to the board.
  if (Status linked = write_board_links(db, "restaurant_menu_board_categories", "category_id",
                                        tenant, board, board.category_ids, link_time);
      !linked.ok()) {
    return linked;
  }
  if (Status linked = write_board_links(db, "restaurant_menu_board_products", "product_id",
                                        tenant, board, board.product_ids, link_time);
      !linked.ok()) {
    return linked;
  }
  // Runs after the row is written so that this board is a candidate too: a tenant's first board
  // saved as inactive ends up active. Switching off the active board hands the flag to the first
  // in display order, which may be the same board.
  if (!board.active) return select_active_menu_board(db, tenant, now, board.actor);
  return {};
}

// The board as the routes answer it, read back from the store; absent when it is not there.
std::optional<Json> reload_board(const ApiState& state, const std::string& id) {
  // Goes through the full listing so that one board has the same shape as in the list. A failed
  // read looks the same as a missing board.
  for (Json& board : load_menu_boards(state)) {
    if (json_field_str(board, "id") == std::optional<std::string_view>(id)) return std::move(board);
  }
  return std::nullopt;
}

// Saves the board and answers it as read back.
Result<Json> save_menu_board(const ApiState& state, const std::string& tenant,
                             const BoardFields& board) {
  // The tenant is read before the store is held: a document read from inside would wait on it.
  const std::string now = now_iso8601();
  Status saved = in_store_transaction(state.data_dir, [&](sqlite3* db) {
    return store_menu_board(db, tenant, board, now);
  });
  if (!saved.ok()) return std::move(saved).error();
  // The transaction has ended by now, so the read sees the committed board, including an active
  // flag that select_active_menu_board may have changed.
  std::optional<Json> reloaded = reload_board(state, board.id);
  if (!reloaded) return fail("Saved menu board could not be reloaded");
  return std::move(*reloaded);
}

// Used by each route for a failed ensure_menu_board_schema. It is a fixed 500, whereas refused
// writes go through store_write_refusal.
ApiResponse schema_failure(const Error& error) {
  return error_response(500, "menu_board_schema_failed", error.message);
}

// The tenant's board row under `id`, as "SELECT id, is_active AS isActive"; absent when there is
// none or the look-up fails.
std::optional<Json> tenant_board_row(const ApiState& state, const std::string& tenant,
                                     const std::string& id) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT id, is_active AS isActive FROM restaurant_menu_boards "
      "WHERE tenant_id = ?1 AND id = ?2 LIMIT 1",
      {tenant, id});
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

// Create (no id, 201) and update (the path's id, 200).
ApiResponse write_menu_board(const ApiState& state, const ApiRequest& request,
                             const std::optional<std::string>& id, uint16_t success_status) {
  // The body is parsed before the tables are touched, so malformed JSON is answered without any
  // work in the store.
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  if (Status schema = ensure_menu_board_schema(state.data_dir); !schema.ok()) {
    return schema_failure(schema.error());
  }
  Result<BoardFields> board = board_fields(*body, id);
  if (!board.ok()) return error_response(board.error());
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  Result<std::optional<std::string>> actor = board_actor(state);
  if (!actor.ok()) return error_response(actor.error());
  // Filled in after board_fields, so the author is the session's user whatever the body holds.
  board->actor = std::move(*actor);
  Result<Json> saved = save_menu_board(state, *tenant, *board);
  if (!saved.ok()) {
    return error_response(store_write_refusal(saved.error(), "menu_board_write_failed"));
  }
  return json_response(success_status, *saved);
}

}  // namespace

std::map<std::string, std::vector<std::string>> group_menu_board_values(
    const std::vector<Json>& rows) {
  std::map<std::string, std::vector<std::string>> grouped;
  for (const Json& row : rows) {
    std::optional<std::string_view> board = json_field_str(row, "menuBoardId");
    std::optional<std::string_view> value = json_field_str(row, "valueId");
    if (!board || !value) continue;
    // Appending keeps the order of the rows, so the query's ORDER BY decides the order in each
    // list. Rows (b1, c7), (b2, c1), (b1, c2) give b1: c7, c2 and b2: c1.
    grouped[std::string(*board)].emplace_back(*value);
  }
  return grouped;
}

std::vector<Json> load_menu_boards(const ApiState& state) {
  // A read only: with the tenant unreadable no board is shown rather than another tenant's.
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return {};
  Result<std::vector<Json>> boards =
      query_rows_json(state.data_dir,
                      "SELECT id, name, kind, description, discount_percent AS discountPercent, "
                      "is_active AS isActive FROM restaurant_menu_boards WHERE tenant_id = ?1 "
                      "ORDER BY sort_order, created_at, name",
                      {*tenant});
  if (!boards.ok()) return {};
  // Categories and products are each read once for the tenant and then looked up per board. The
  // rowid settles equal sort_order values, so the order stays stable.
  auto categories = board_links(state,
                                "SELECT menu_board_id AS menuBoardId, category_id AS valueId "
                                "FROM restaurant_menu_board_categories WHERE tenant_id = ?1 "
                                "ORDER BY sort_order, rowid",
                                *tenant);
  auto products = board_links(state,
                              "SELECT menu_board_id AS menuBoardId, product_id AS valueId "
                              "FROM restaurant_menu_board_products WHERE tenant_id = ?1 "
                              "ORDER BY sort_order, rowid",
                              *tenant);
  for (Json& board : *boards) {
    std::string id(json_field_str(board, "id").value_or(""));
    board["id"] = id;
    // The store holds 0 or 1, and the answer needs a boolean. A missing or non-numeric value
    // compares unequal to 1.0 and so reads as false.
    board["isActive"] = json_field_f64(board, "isActive") == 1.0;
    std::optional<double> discount = json_field_f64(board, "discountPercent");
    board["discountPercent"] = discount && std::isfinite(*discount) ? *discount : 0.0;
    board["categoryIds"] = ids_of(categories, id);
    board["productIds"] = ids_of(products, id);
  }
  return std::move(*boards);
}

Status ensure_menu_board_schema(const std::filesystem::path& scope_dir) {
  // Runs in array order, since each index needs its table. IF NOT EXISTS makes repeated calls
  // harmless to stored rows, which lets every route call this first; it also means that editing a
  // CREATE TABLE text doesn't alter a table that already exists.
  for (const char* statement : kSchemaStatements) {
    Result<int64_t> ran = execute_sql(scope_dir, statement, {});
    if (!ran.ok()) return std::move(ran).error();
  }
  return {};
}

ApiResponse list_menu_boards(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  if (Status schema = ensure_menu_board_schema(state.data_dir); !schema.ok()) {
    return schema_failure(schema.error());
  }
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  Result<std::vector<Json>> any = query_rows_json(
      state.data_dir, "SELECT id FROM restaurant_menu_boards WHERE tenant_id = ?1 LIMIT 1",
      {*tenant});
  if (!any.ok() || any->empty()) {
    // The user is read only when defaults have to be written, so listing existing boards doesn't
    // depend on a readable session.
    Result<std::optional<std::string>> actor = board_actor(state);
    if (!actor.ok()) return error_response(actor.error());
    // One save per default: a failure keeps the boards saved before it.
    for (const DefaultBoard& preset : kDefaultBoards) {
      Json body = {{"name", preset.name},
                   {"kind", preset.kind},
                   {"description", preset.description},
                   {"isActive", preset.active}};
      // No id is given, so each default gets a new one, and two tenants' defaults don't collide on
      // the primary key.
      Result<BoardFields> board = board_fields(body, std::nullopt);
      if (board.ok()) board->actor = *actor;
      Result<Json> saved = board.ok() ? save_menu_board(state, *tenant, *board)
                                      : Result<Json>(std::move(board).error());
      if (!saved.ok()) {
        return error_response(500, "menu_board_defaults_failed", saved.error().message);
      }
    }
  }
  return json_list_response(200, Json(load_menu_boards(state)));
}

ApiResponse create_menu_board(const ApiState& state, const ApiRequest& request,
                              const RouteArgs&) {
  // Without a path id the body's `id` is used if there is one. When the tenant already has a board
  // under it, the upsert rewrites that board, still with 201.
  return write_menu_board(state, request, std::nullopt, 201);
}

ApiResponse update_menu_board(const ApiState& state, const ApiRequest& request,
                              const RouteArgs& args) {
  return write_menu_board(state, request, args.param("id"), 200);
}

ApiResponse get_menu_board(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  if (Status schema = ensure_menu_board_schema(state.data_dir); !schema.ok()) {
    return schema_failure(schema.error());
  }
  std::optional<Json> board = reload_board(state, args.param("id"));
  if (!board) return empty_response(404);
  return json_response(200, *board);
}

ApiResponse delete_menu_board(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  const std::string& id = args.param("id");
  if (Status schema = ensure_menu_board_schema(state.data_dir); !schema.ok()) {
    return schema_failure(schema.error());
  }
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  std::optional<Json> row = tenant_board_row(state, *tenant, id);
  if (!row) return empty_response(404);
  // Taken before the delete, because the row that holds the flag is gone afterwards.
  const bool was_active = json_field_f64(*row, "isActive") == 1.0;
  Result<std::optional<std::string>> actor = board_actor(state);
  if (!actor.ok()) return error_response(actor.error());
  const std::string now = now_iso8601();
  // The links go with the board, and another board takes over as the active one in the same
  // step; only a refused delete of the board itself is reported.
  Status deleted = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Status {
    // Links are deleted before the board they point at, in line with the bundle's foreign keys.
    // Their results are ignored; a link that still blocks the board shows up as the refused board
    // delete below.
    for (const char* links : {"DELETE FROM restaurant_menu_board_categories "
                              "WHERE tenant_id = ?1 AND menu_board_id = ?2",
                              "DELETE FROM restaurant_menu_board_products "
                              "WHERE tenant_id = ?1 AND menu_board_id = ?2"}) {
      (void)execute_on(db, links, {*tenant, id});
    }
    Result<int64_t> board = execute_on(
        db, "DELETE FROM restaurant_menu_boards WHERE tenant_id = ?1 AND id = ?2", {*tenant, id});
    if (!board.ok()) return std::move(board).error();
    // Has to follow the delete, or the board being removed could be picked again. With no boards
    // left it does nothing, and the next listing lays the defaults down.
    if (was_active) (void)select_active_menu_board(db, *tenant, now, *actor);
    return {};
  });
  if (!deleted.ok()) {
    return error_response(store_write_refusal(deleted.error(), "menu_board_delete_failed"));
  }
  return empty_response(204);
}

ApiResponse activate_menu_board(const ApiState& state, const ApiRequest& request,
                                const RouteArgs& args) {
  const std::string& id = args.param("id");
  if (Status schema = ensure_menu_board_schema(state.data_dir); !schema.ok()) {
    return schema_failure(schema.error());
  }
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  // This check must come before the update: for an unknown id the CASE below would match no row
  // and switch off every board of the tenant.
  if (!tenant_board_row(state, *tenant, id)) return empty_response(404);
  Result<std::optional<std::string>> actor = board_actor(state);
  if (!actor.ok()) return error_response(actor.error());
  // One statement sets the chosen board and clears the others, so no reader sees two active boards
  // or none. It touches all of the tenant's rows, so each gets the new updated_at and updated_by.
  Result<int64_t> activated = execute_sql(
      state.data_dir,
      "UPDATE restaurant_menu_boards SET is_active = CASE WHEN id = ?1 THEN 1 ELSE 0 END, "
      "updated_at = ?2, updated_by = ?3 WHERE tenant_id = ?4",
      {id, now_iso8601(), *actor, *tenant});
  if (!activated.ok()) {
    return error_response(store_write_refusal(activated.error(), "menu_board_activate_failed"));
  }
  // Answers with the board as stored after the update, in the same shape as the read route.
  return get_menu_board(state, request, args);
}

}  // namespace pos
