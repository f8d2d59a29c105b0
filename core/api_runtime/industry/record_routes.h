#pragma once
// The generic operations on the industry collections: lists (newest first, with child rows),
// create, edit by merge, delete and status writes, each callable with plain arguments by the
// industry handlers, and the route adapters the route table points at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"

namespace pos {

// The collection's rows, most recently written first, each with its child rows; at most `limit`
// when one is given. Empty for a key without a table or a read that fails.
std::vector<Json> list_collection_records(const ApiState& state, std::string_view key,
                                          std::optional<uint64_t> limit);

// 200 with the newest 500 records.
ApiResponse list_collection_route(const ApiState& state, std::string_view key);
// 200 with the newest 500 records whose `field` holds `value`; [] for a field the collection is
// not filtered by.
ApiResponse list_records_by_field(const ApiState& state, std::string_view key,
                                  std::string_view field, const std::string& value);
// 201 with the new record as normalised (the stored row is not read back).
ApiResponse create_collection_record(const ApiState& state, std::string_view key,
                                     const ApiRequest& request);
// 200 with the stored record merged with the body; the record keeps the path's id whatever the
// body says. 404 with an empty body when there is no such record.
ApiResponse update_collection_record(const ApiState& state, std::string_view key,
                                     const std::string& id, const ApiRequest& request);
// 204 with an empty body, also when no row had the id.
ApiResponse delete_collection_record(const ApiState& state, std::string_view key,
                                     const std::string& id);
// The body's `status` (a body that is not JSON counts as {}), else "Updated", written by
// write_collection_status.
ApiResponse set_collection_record_status(const ApiState& state, std::string_view key,
                                         const std::string& id, const ApiRequest& request);
// 200 with the record after its status became `status` (its code where the collection has a
// vocabulary); 404 with an empty body when there is no such record.
ApiResponse write_collection_status(const ApiState& state, std::string_view key,
                                    const std::string& id, const std::string& status);

// The record under the path's id: merged and written as update_collection_record (200) when it
// exists, else created as create_collection_record under that id (201). For screens that save a
// new record under an id they made.
ApiResponse save_collection_record(const ApiState& state, std::string_view key,
                                   const std::string& id, const ApiRequest& request);

// Route adapters: the key is the row's `arg`; the filter field or fixed status its `arg2`; the
// filter value the path parameter named by `arg2`; the record id the parameter "id".
ApiResponse list_collection_adapter(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args);
ApiResponse list_by_field_adapter(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);
ApiResponse create_record_adapter(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);
ApiResponse save_record_adapter(const ApiState& state, const ApiRequest& request,
                                const RouteArgs& args);
ApiResponse update_record_adapter(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);
ApiResponse delete_record_adapter(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);
ApiResponse set_status_adapter(const ApiState& state, const ApiRequest& request,
                               const RouteArgs& args);
ApiResponse fixed_status_adapter(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);

}  // namespace pos
