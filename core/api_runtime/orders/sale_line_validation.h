#pragma once
// The catalog check a sale's lines pass before an order is priced and stored: every line must name
// a product the till knows, so that stock, tax and reports can follow the sale.
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/sale_catalog.h"
#include "core/base/result.h"

namespace pos {

// Success when every line names a product of the `products` table (of any tenant) or a salon
// booking (a visit sold on its booking's line), as `catalog` (read for these lines) found them;
// otherwise the 422 "order_item_unknown_product" error listing the other lines by label. A failed
// read of the products counts as an empty catalog.
Status validate_sale_lines(const SaleCatalog& catalog, const std::vector<Json>& lines);

}  // namespace pos
