#pragma once
// Two history reports that list raw rows, newest first: the sold lines of paid orders (which
// receipts sold a product) and the stock movement journal.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"

namespace pos {

// The receipts report's row count: decimal digits with an optional "+", a count past the signed
// range reading as the largest signed count; 200 when absent or anything else.
int64_t product_receipts_limit(std::optional<std::string_view> text);

// The statements as they are run; time bounds compare as the store's stored times.
ReportStatement product_receipts_statement(const ApiRequest& request);
ReportStatement inventory_movements_statement(const ApiRequest& request);

// {createdAt, lineTotal, orderId, productId, productName, quantity, receiptNumber, unitPrice} of
// one row of the receipts statement; texts default to "" ("Unnamed item" for the name), numbers
// to 0 (1 for the quantity), and a number that is not finite is null.
Json product_receipt_row(const Json& row);

// GET /api/reports/product-receipts and GET /api/reports/inventory-movements: 200 with the rows,
// an empty list when the read fails.
ApiResponse get_product_sales_history(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs& args);
ApiResponse get_inventory_movements_report(const ApiState& state, const ApiRequest& request,
                                           const RouteArgs& args);

}  // namespace pos
