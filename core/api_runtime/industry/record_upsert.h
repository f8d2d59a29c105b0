#pragma once
// The one writer of the industry collections: a record (a JSON value) of a collection key written
// as one whole row of the collection's table, creating it or rewriting it in place. A rewrite
// keeps every row that points at the record.
#include <sqlite3.h>

#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/industry/record_values.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/local_db/sync_store_ops.h"

namespace pos {

// The record's row under its `id` when that is a string (taken as it is, even empty), else under
// a new id, stamped with the current tenant. A key the engine does not serve fails "Unsupported
// industry key: <key>"; a refused write fails with the store's text (answer it through
// store_write_refusal). Nothing is written on a failure.
Status upsert_industry_record(const ApiState& state, std::string_view key, const Json& record,
                              RecordOrigin origin = RecordOrigin::request);

// For callers writing several records inside one in_store_transaction: what the writes share,
// read before the store is held (a read of the documents from inside would wait on the held
// connection). Fails for a key without a column table, and runs no preparatory step.
Result<IndustryWriteContext> industry_write_context(const ApiState& state, std::string_view key,
                                                    RecordOrigin origin = RecordOrigin::request);
// One record on the held connection `db`, as upsert_industry_record writes it.
Status write_industry_record(sqlite3* db, const IndustryWriteContext& context,
                             std::string_view key, const Json& record);

// A record pulled from the cloud (origin pull), written together with the removal of the entity's
// journal row, so a local edit landing in between keeps its journal row and is still pushed, and
// with the entity's new sync base, so the row is never kept without it.
Status write_pulled_industry_record(const ApiState& state, std::string_view key, const Json& record,
                                    const EntityHashUpsert& base);

}  // namespace pos
