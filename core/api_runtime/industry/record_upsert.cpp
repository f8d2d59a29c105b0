/*
 * Writes a JSON record as one whole row of the table its collection key stands for. The registry
 * entry decides the path: a collection with its own writer gets the record handed over, and for
 * the others each column is read from the record and passed to write_whole_row. Tenant, time and
 * default location are gathered in a context before the connection is taken; write_industry_record
 * then works on a connection its caller holds. Pulled records use that same function inside a
 * transaction that also updates the sync bookkeeping.
 */
#include "core/api_runtime/industry/record_upsert.h"

#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/local_db/bound_statement.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/row_writer.h"
#include "core/local_db/store_init.h"
#include "core/local_db/store_transaction.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

Error unsupported_key(std::string_view key) {
  return fail("Unsupported industry key: " + std::string(key));
}

// Everything here reads documents, so it runs before the store's connection is held.
Result<IndustryWriteContext> write_context(const ApiState& state,
                                           const RecordCollection& collection,
                                           RecordOrigin origin) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::move(tenant).error();
  // The time is taken once, so records written with one context share the same operation time and
  // business date.
  IndustryWriteContext context{std::move(*tenant), now_iso8601(), std::nullopt, origin};
  // Looked up only for a collection that uses it, so a failing lookup does not block writes to the
  // others.
  if (collection.uses_default_location()) {
    Result<std::string> location = default_location_id(state);
    if (!location.ok()) return std::move(location).error();
    context.default_location = std::move(*location);
  }
  return context;
}

// The record's own id when it is a string, unchanged; a new id otherwise (the record itself is
// left as it is).
std::string record_id(const Json& record) {
  if (record.is_object()) {
    auto id = record.find("id");
    if (id != record.end() && id->is_string()) return id->get<std::string>();
  }
  // Each call makes a new id, so writing the same record without an id twice gives two rows.
  return new_clock_uuid_text();
}

}  // namespace

Result<IndustryWriteContext> industry_write_context(const ApiState& state, std::string_view key,
                                                    RecordOrigin origin) {
  const RecordCollection* collection = find_record_collection(key);
  // A collection's own writer takes the state, not an open connection, so it cannot take part in a
  // caller's transaction and its key is refused here.
  if (collection == nullptr || collection->writer != nullptr) return unsupported_key(key);
  return write_context(state, *collection, origin);
}

Status write_industry_record(sqlite3* db, const IndustryWriteContext& context,
                             std::string_view key, const Json& record) {
  const RecordCollection* collection = find_record_collection(key);
  if (collection == nullptr || collection->writer != nullptr) return unsupported_key(key);
  // `names` and `values` are matched by position and must grow together. The tenant comes from the
  // context, not from the record.
  std::vector<std::string_view> names{"id", "tenant_id"};
  std::vector<std::optional<std::string>> values{record_id(record), context.tenant_id};
  std::vector<std::string_view> kept;
  for (const RecordColumn& column : collection->columns) {
    // A kept column is passed on by name only, so a value the record carries for it is not used.
    if (column.kept) {
      kept.push_back(column.name);
      continue;
    }
    Result<std::optional<std::string>> value = read_record_column(record, column, context);
    // A refused value returns before write_whole_row, so the row is not written in part.
    if (!value.ok()) return std::move(value).error();
    names.push_back(column.name);
    values.push_back(std::move(*value));
  }
  return write_whole_row(db, collection->table, collection->form, names, values, kept);
}

Status upsert_industry_record(const ApiState& state, std::string_view key, const Json& record,
                              RecordOrigin origin) {
  const RecordCollection* collection = find_record_collection(key);
  if (collection == nullptr) return unsupported_key(key);
  // An own writer takes its own id, tenant and times.
  std::optional<IndustryWriteContext> context;
  if (collection->writer == nullptr) {
    Result<IndustryWriteContext> read = write_context(state, *collection, origin);
    if (!read.ok()) return std::move(read).error();
    context = std::move(*read);
  }
  // The step runs for both kinds of collection, ahead of the write; when it fails, the record is
  // not written.
  if (collection->step != nullptr) {
    if (Status prepared = collection->step(state); !prepared.ok()) return prepared;
  }
  if (collection->writer != nullptr) return collection->writer(state, record);
  Result<std::filesystem::path> store = initialize_local_store(state.data_dir);
  if (!store.ok()) return std::move(store).error();
  // `context` is set on this path: it is filled whenever there is no own writer, and a collection
  // with one has returned above.
  return with_store_file(*store, [&](sqlite3* db) {
    return write_industry_record(db, *context, key, record);
  });
}

Status write_pulled_industry_record(const ApiState& state, std::string_view key, const Json& record,
                                    const EntityHashUpsert& base) {
  Result<IndustryWriteContext> context = industry_write_context(state, key, RecordOrigin::pull);
  if (!context.ok()) return std::move(context).error();
  Status stored = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Status {
    Status written = write_industry_record(db, *context, key, record);
    if (!written.ok()) return written;
    auto id = record.find("id");
    // Same test as in record_id: without a string id the row went in under a new id, which this
    // function does not learn, so there is no journal row to look for.
    if (id != record.end() && id->is_string()) {
      Result<int64_t> dropped =
          run_statement(db, "DELETE FROM sync_dirty_entities WHERE collection=?1 AND entity_id=?2",
                        SqlValues{std::string(key), id->get<std::string>()});
      if (!dropped.ok()) return std::move(dropped).error();
    }
    // Its result is the transaction's result, so a failure here also takes back the row and the
    // journal removal.
    return write_entity_base(db, base);
  });
  // The journal was changed by direct SQL, past the document layer, so that layer has to be told.
  // After a failure the journal is as it was and there is nothing to invalidate.
  if (stored.ok()) invalidate_document_scope(state.data_dir, "sync.outbox");
  return stored;
}

}  // namespace pos
