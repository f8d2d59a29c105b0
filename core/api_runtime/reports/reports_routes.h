#pragma once
// The route table of the reports family: the sales summary, the reports dashboard, profit and
// loss, top products, the report locations, a register's z-report, the report generator, the
// payment exception lists, the ar-aging figures and the CSV and accounting exports. The sales
// figures and the payment lists ask for the reports.sensitive.view permission, the exports for a
// manager holding data.export.
#include <span>

#include "core/api_runtime/route_table.h"

namespace pos {

std::span<const RouteRow> reports_routes();

}  // namespace pos
