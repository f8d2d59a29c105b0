#pragma once
// The store side of a sale's fiscal queue entry: the one `fbr_invoices` row of an order, read as a
// JSON object with camelCase keys.
#include <filesystem>
#include <optional>
#include <string>

#include "core/api_runtime/json_fields.h"

namespace pos {

// The order's row (the last one should several match), or none when there is none or the query
// fails; callers treat both as "not reported yet".
std::optional<Json> find_fbr_invoice_for_order(const std::filesystem::path& scope_dir,
                                               const std::string& order_id);

}  // namespace pos
