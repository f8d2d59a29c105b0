/*
 * Lists, creates, approves, cancels and fulfils stock transfers between two locations. Creation
 * checks the lines and stores a draft; approval and cancellation rewrite the loaded record with a
 * new status. Fulfilment loads the record, turns it into a plan of statements and movements
 * without touching the store, then runs that plan in one transaction, where any failed step fails
 * the whole. Both status paths look at the stored status again inside their transaction, because
 * the copy loaded earlier may be out of date by then. The cached catalog scope is dropped only
 * after a successful write.
 */
#include "core/api_runtime/catalog/inventory_transfers.h"

#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/catalog/catalog_answers.h"
#include "core/api_runtime/catalog/stock_ledger.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/time_ids.h"
#include "core/local_db/collection_documents.h"
#include "core/local_db/collection_tables.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/row_writer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/sql_placeholders.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

constexpr const char* kTransfersCollection = "transfers";
constexpr const char* kCatalogScope = "catalog";
constexpr const char* kApproved = "Approved";
constexpr const char* kFulfilled = "Fulfilled";
constexpr const char* kNotApprovedMessage = "Transfer must be Approved before fulfillment.";
constexpr const char* kSelectLines =
    "SELECT * FROM inventory_transfer_items WHERE transfer_id = ?1 ORDER BY rowid";

// A text member as stored (untrimmed); empty when absent or not a text.
std::string text_member(const Json& record, std::string_view key) {
  return std::string(json_field_str(record, key).value_or(""));
}

// What a fulfilment writes, worked out before the transaction: the record as it is to be stored,
// the two level statements of every line (source, then destination) and the ledger movements.
struct FulfilmentPlan {
  Json record;
  // Two entries per moving line, so even indexes are source takes and odd ones destination adds.
  // The fulfilment tells them apart by index alone; an entry added in between would break its
  // stock check.
  std::vector<StatementEntry> level_statements;
  std::vector<StockMovement> movements;
};

// A line's requested quantity: above 0, since a negative one would move stock the other way
// under the transfer's approval.
Result<double> transfer_quantity(const Json& line) {
  constexpr const char* kField = "quantity requested of the transfer line";
  Result<std::optional<double>> read =
      read_amount(line, "quantityRequested", kField, AmountSign::above_zero);
  if (!read.ok()) return std::move(read).error();
  // An absent quantity reads as an empty optional, not as an error, so it has to be refused here.
  // A line that names a product cannot do without one.
  if (!*read) return invalid_amount(kField, "must be above 0");
  return **read;
}

Result<FulfilmentPlan> plan_fulfilment(Json record, const std::string& tenant_id,
                                       const std::string& now) {
  // Takes the record by value and only computes, so a refused line leaves nothing to undo. One
  // line moving 3 of product P from A to B gives two level statements, a movement of -3 at A and
  // one of +3 at B.
  FulfilmentPlan plan;
  std::string from = text_member(record, "fromLocationId");
  std::string to = text_member(record, "toLocationId");
  std::string number = text_member(record, "transferNumber");
  Json items = Json::array();
  // A record without a list of lines still yields a plan: it is marked fulfilled and moves no
  // stock.
  if (auto stored = record.find("items"); stored != record.end() && stored->is_array()) {
    items = *stored;
  }
  // The sign of the change picks the type: below 0 is a transfer out, otherwise a transfer in. The
  // transfer number goes into each movement, which ties the ledger rows to this transfer.
  auto movement = [&](const std::string& location, const std::string& product, double change) {
    return StockMovement{tenant_id,
                         location,
                         product,
                         change < 0 ? StockMovementType::transfer_out
                                    : StockMovementType::transfer_in,
                         stock_quantity_text(change),
                         number,
                         std::nullopt,
                         std::nullopt};
  };
  for (Json& line : items) {
    // A line that names no product is kept as it is and moves nothing.
    std::optional<std::string_view> product = json_field_str(line, "productId");
    if (!line.is_object() || !product) continue;
    // Copied because the view points into the line, which is changed further down.
    std::string product_id(*product);
    Result<double> requested = transfer_quantity(line);
    if (!requested.ok()) return std::move(requested).error();
    const double quantity = *requested;
    // One text serves both statements, so the source loses exactly what the destination gains.
    std::string quantity_text = stock_quantity_text(quantity);
    // A missing source level is not created: the stock was never counted there. The source never
    // goes below nothing; the fulfilment checks that this statement changed its row.
    plan.level_statements.push_back(
        {"UPDATE inventory_levels SET quantity = quantity - ?1, updated_at = ?2 "
         "WHERE location_id = ?3 AND product_id = ?4 AND quantity - ?1 >= 0",
         {quantity_text, now, from, product_id}});
    // A destination without a level gets a new row, and an existing one is added to: moving 3
    // gives 3 where there was no row and 7 where there were 4. The conflict clause relies on a
    // unique location and product pair in the table.
    plan.level_statements.push_back(
        {"INSERT INTO inventory_levels (id, tenant_id, location_id, product_id, quantity, "
         "updated_at) VALUES (?1,?2,?3,?4,?5,?6) ON CONFLICT(location_id, product_id) DO UPDATE "
         "SET quantity = inventory_levels.quantity + excluded.quantity, "
         "updated_at = excluded.updated_at",
         {to + ":" + product_id, tenant_id, to, product_id, quantity_text, now}});
    // `line` refers into the local `items`, so the mark reaches the stored record only through the
    // assignment after the loop.
    line["quantityFulfilled"] = finite_or_null(quantity);
    plan.movements.push_back(movement(from, product_id, -quantity));
    plan.movements.push_back(movement(to, product_id, quantity));
  }
  record["items"] = std::move(items);
  record["status"] = kFulfilled;
  record["updatedAt"] = now;
  plan.record = std::move(record);
  return plan;
}

// Drops the count of changed rows, so it suits only statements where changing no row is no
// failure. The level statements are run directly for that reason.
Status run_statement(sqlite3* db, const StatementEntry& statement) {
  Result<int64_t> ran = execute_on(db, statement.sql, statement.params);
  if (!ran.ok()) return std::move(ran).error();
  return {};
}

// Each line's requested quantity as the fulfilment will read it.
Status check_transfer_lines(const Json& body) {
  // The conditional keeps find away from a body that is no object. A body without a list of lines
  // passes, so a draft may be created empty.
  auto items = body.is_object() ? body.find("items") : body.end();
  if (!body.is_object() || items == body.end() || !items->is_array()) return {};
  for (const Json& line : *items) {
    // A line that names no product moves nothing, whatever it says.
    if (!line.is_object() || !json_field_str(line, "productId")) continue;
    Result<double> requested = transfer_quantity(line);
    if (!requested.ok()) return std::move(requested).error();
  }
  return {};
}

const CollectionTable& transfers_table() {
  // Looked up once and kept for the life of the process. The pointer is followed unchecked, so the
  // collection name must be one the lookup knows.
  static const CollectionTable* table = find_collection_table(kTransfersCollection);
  return *table;
}

}  // namespace

std::optional<Json> load_inventory_transfer(const std::filesystem::path& scope_dir,
                                            const std::string& transfer_id) {
  Result<std::vector<Json>> rows = query_rows_json(
      scope_dir, "SELECT * FROM inventory_transfers WHERE id = ?1 LIMIT 1", {transfer_id});
  // A failed read and a missing row look the same to the callers, which answer 404 for both.
  if (!rows.ok() || rows->empty()) return std::nullopt;
  Json record = std::move(rows->front());
  Result<std::vector<Json>> lines = query_rows_json(scope_dir, kSelectLines, {transfer_id});
  record["items"] = lines.ok() ? Json(std::move(*lines)) : Json::array();
  return record;
}

ApiResponse list_inventory_transfers(const ApiState& state, const ApiRequest& request,
                                     const RouteArgs&) {
  std::string sql = "SELECT * FROM inventory_transfers WHERE tenant_id = ?1";
  // A read only: with the tenant unreadable the default tenant's transfers are listed; nothing is written.
  std::vector<std::string> params{current_tenant_id(state).value_or(kDefaultTenantId)};
  if (auto it = request.query.find("locationId"); it != request.query.end()) {
    // Used as sent: a blank location lists the transfers of a blank location, which are none.
    sql += " AND (from_location_id = ?2 OR to_location_id = ?2)";
    // Bound once although ?2 appears twice in the condition: a numbered placeholder takes the same
    // value wherever it stands.
    params.push_back(it->second);
  }
  sql += " ORDER BY rowid DESC LIMIT 500";
  Result<std::vector<Json>> transfers = query_rows_json(state.data_dir, sql, params);
  if (!transfers.ok()) return json_list_response(200, Json::array());

  // The lines of all listed transfers come from a single query and are grouped here by transfer
  // id, instead of one query per transfer. The row limit above keeps the placeholder list to 500
  // ids at most.
  std::map<std::string, Json> lines_by_transfer;
  if (!transfers->empty()) {
    std::vector<std::string> ids;
    for (const Json& transfer : *transfers) ids.push_back(text_member(transfer, "id"));
    Result<std::vector<Json>> lines = query_rows_json(
        state.data_dir,
        "SELECT * FROM inventory_transfer_items WHERE transfer_id IN (" + sql_placeholder_list(ids.size()) +
            ") ORDER BY rowid",
        ids);
    // When the lines cannot be read the transfers are still listed, each with an empty list of
    // items.
    if (lines.ok()) {
      for (Json& line : *lines) {
        Json& group = lines_by_transfer[text_member(line, "transferId")];
        // Indexing the map creates a null value for a new id; it becomes an array before the first
        // line is added.
        if (group.is_null()) group = Json::array();
        group.push_back(std::move(line));
      }
    }
  }
  Json answer = Json::array();
  for (Json& transfer : *transfers) {
    auto group = lines_by_transfer.find(text_member(transfer, "id"));
    transfer["items"] = group != lines_by_transfer.end() ? std::move(group->second) : Json::array();
    answer.push_back(std::move(transfer));
  }
  return json_list_response(200, answer);
}

ApiResponse create_inventory_transfer(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs&) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;
  if (Status lines = check_transfer_lines(body); !lines.ok()) return error_response(lines.error());
  std::optional<std::string> from = json_field_string(body, "fromLocationId");
  // Compared only when a source is named, since two absent locations would otherwise count as
  // equal and be refused.
  if (from && from == json_field_string(body, "toLocationId")) {
    return error_response(400, "transfer_same_location",
                          "A transfer moves stock between two different locations.");
  }
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());

  // Every other member passes through: locations, lines and quantities are the client's.
  Json record = body.is_object() ? body : Json::object();
  // Set after the body was copied, so an id, tenant, status or creation time sent by the client is
  // overwritten.
  std::string id = new_clock_uuid_text();
  record["id"] = id;
  record["tenantId"] = *tenant;
  // A number sent as text is kept. Otherwise it is built from the first eight characters of the
  // id: an id starting with 0190a3f2 gives TRF-0190a3f2.
  if (auto number = record.find("transferNumber"); number == record.end() || !number->is_string()) {
    record["transferNumber"] = "TRF-" + id.substr(0, 8);
  }
  record["status"] = "Draft";
  record["createdAt"] = now_iso8601();
  if (Status stored = upsert_collection_entity(state.data_dir, kTransfersCollection, record);
      !stored.ok()) {
    return store_refusal(stored.error(), "transfer_create_failed");
  }
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return json_response(201, record);
}

ApiResponse get_inventory_transfer(const ApiState& state, const ApiRequest&,
                                   const RouteArgs& args) {
  std::optional<Json> record = load_inventory_transfer(state.data_dir, args.param("id"));
  if (!record) return empty_response(404);
  return json_response(200, *record);
}

ApiResponse update_inventory_transfer_status(const ApiState& state, const ApiRequest&,
                                             const RouteArgs& args) {
  const std::string& id = args.param("id");
  std::optional<Json> record = load_inventory_transfer(state.data_dir, id);
  // The new status comes from the route row, not from the request; a route without one answers 404
  // as well.
  if (!record || args.arg == nullptr) return empty_response(404);
  (*record)["status"] = args.arg;
  (*record)["updatedAt"] = now_iso8601();

  // The status is read again inside the write's transaction: a fulfilment that commits after the
  // load above is seen here, and nothing can land between this read and the write.
  Status written = in_store_transaction(state.data_dir, [&](sqlite3* db) {
    Result<std::vector<Json>> current = query_rows_on(
        db, "SELECT status FROM inventory_transfers WHERE id = ?1 LIMIT 1", {id});
    if (!current.ok()) return Status(std::move(current).error());
    // The row can vanish between the load and this read. The 404 carries that out of the
    // transaction and is turned into an empty answer below.
    if (current->empty()) return Status(fail(404, {}, "Transfer not found."));
    if (text_member(current->front(), "status") == kFulfilled) {
      return Status(
          fail(409, "transfer_already_fulfilled", "Transfer has already been fulfilled."));
    }
    // `existed` can be true because the query above found the row within this same transaction.
    return write_collection_row(db, transfers_table(), id, *record, /*existed=*/true);
  });
  if (!written.ok()) {
    if (written.error().http_status == 404) return empty_response(404);
    return store_refusal(written.error(), "transfer_update_failed");
  }
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return empty_response(204);
}

ApiResponse fulfill_inventory_transfer(const ApiState& state, const ApiRequest&,
                                       const RouteArgs& args) {
  const std::string& id = args.param("id");
  std::optional<Json> record = load_inventory_transfer(state.data_dir, id);
  if (!record) return empty_response(404);
  // Compared as text: a status stored as a number is no approval.
  if (text_member(*record, "status") != kApproved) {
    return error_response(409, "transfer_not_approved", kNotApprovedMessage);
  }
  std::string now = now_iso8601();
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  // The record is moved into the plan here and must not be used afterwards; `plan.record` takes
  // its place. Planning before the transaction means a bad quantity is answered before anything is
  // written.
  Result<FulfilmentPlan> planned = plan_fulfilment(std::move(*record), *tenant, now);
  if (!planned.ok()) return error_response(planned.error());
  FulfilmentPlan& plan = *planned;

  Status fulfilled = in_store_transaction(state.data_dir, [&](sqlite3* db) {
    // Claiming the status first makes a second fulfilment, however close behind, change nothing.
    Result<int64_t> claimed = execute_on(
        db,
        "UPDATE inventory_transfers SET status = 'Fulfilled', updated_at = ?1 "
        "WHERE id = ?2 AND status = 'Approved'",
        {now, id});
    if (!claimed.ok()) return Status(std::move(claimed).error());
    // No changed row means the status moved on, or the row went, after the check above. The
    // transaction then ends before any stock is touched.
    if (*claimed == 0) return Status(fail(409, "transfer_not_approved", kNotApprovedMessage));
    // The statements come in pairs: the source's conditional take, then the destination's add.
    for (size_t i = 0; i < plan.level_statements.size(); ++i) {
      // Lines run in order and each sees the effect of those before it. With 5 units at the source
      // and two lines of 3 for one product, the first take leaves 2 and the second changes no row,
      // so the whole transfer is refused.
      const StatementEntry& statement = plan.level_statements[i];
      Result<int64_t> ran = execute_on(db, statement.sql, statement.params);
      if (!ran.ok()) return Status(std::move(ran).error());
      // A take that changes no row means the level is missing or too low. The message reads
      // parameters 0 and 3, the quantity and the product id, so it depends on the parameter order
      // set in plan_fulfilment.
      if (i % 2 == 0 && *ran == 0) {
        return Status(fail(409, "insufficient_stock",
                           "The source location holds fewer than the " +
                               statement.params[0].value_or("") + " units of product " +
                               statement.params[3].value_or("") + " the transfer moves."));
      }
    }
    // Stores the planned record with its fulfilled quantities. Its status is already "Fulfilled",
    // so this write keeps the claim made above.
    Status stored = write_collection_row(db, transfers_table(), id, plan.record, /*existed=*/true);
    if (!stored.ok()) return stored;
    // The ledger rows share the transaction with the levels, so a movement that cannot be written
    // also undoes the stock change it describes.
    for (const StockMovement& movement : plan.movements) {
      if (Status ran = run_statement(db, stock_movement_statement(movement, now)); !ran.ok()) {
        return ran;
      }
    }
    return Status();
  });
  if (!fulfilled.ok()) {
    // Answered as it stands, so the client learns which product ran short; other failures go out
    // under the general fulfilment code.
    if (fulfilled.error().code == "insufficient_stock") return error_response(fulfilled.error());
    return store_refusal(fulfilled.error(), "transfer_fulfillment_failed");
  }
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return empty_response(204);
}

}  // namespace pos
