#pragma once
// The two tax readers the order totals rest on: the tax of lines that carry their own rate, and
// the catalog rate of each product of a sale.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/json_fields.h"

namespace pos {

// Sum over the lines of base (`lineTotal`, else `total`) times `taxRate`, each line's tax and the
// sum rounded to cents, halves away from zero. Unreadable values count as 0.
double sum_line_tax(const std::vector<Json>& lines);

// Product id to catalog tax rate from the rows of "SELECT id, tax_rate FROM products WHERE id IN
// (...)" (key `taxRate`); no rate for NULL or non-numeric values. Rows without a text id are
// skipped; a later row of the same id wins.
std::map<std::string, std::optional<double>> product_tax_rate_map(const std::vector<Json>& rows);

}  // namespace pos
