#pragma once
// The register's settings row in `hardware_configs` (printer, drawer, barcode, fiscal, payment and
// restaurant settings of one register), beside the shell's own hardware document.
#include <cstdint>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// Makes sure the register has its row, every column at its schema default; an existing row is
// never replaced. On restaurant tills a row still at order type 1 that nobody has updated is raised
// to dine-in (2). The number of rows the last statement changed, or the store's error text.
Result<int64_t> ensure_hardware_config_row(const ApiState& state, const std::string& register_id);

// Turns `restaurant.defaultOrderType` into its code (1 takeaway, 2 dine-in, 3 delivery) when it is
// a known text or a JSON integer; anything else stays as it is.
void normalize_restaurant_order_type(Json& settings);

}  // namespace pos
