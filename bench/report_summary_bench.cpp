// The all-time sales summary and z-report taken apart on a store of 200,000 past orders: the whole
// answer of each beside the reads and the writing it is made of, so a slow answer shows which part
// holds its time. `pos_bench --micro --benchmark_filter=Report` prints them; the store is written
// once, on the first of them (about half a minute).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/store_bench_data.h"
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/orders/order_lists.h"
#include "core/api_runtime/reports/report_filter.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/reports/sales_report_body.h"
#include "core/api_runtime/reports/sales_summary.h"
#include "core/api_runtime/reports/z_report.h"
#include "core/api_runtime/request_context.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace {

namespace ts = pos::testing_support;

constexpr const char* kRegister = "r1";

struct ReportStore {
  ts::TempStoreEnv env;
  std::filesystem::path scope;
  pos::ApiState state;
  bool ready = false;
};

// The store of every report benchmark, written by the first that runs.
ReportStore& report_store() {
  static std::unique_ptr<ReportStore> store = [] {
    auto made = std::make_unique<ReportStore>();
    made->scope = made->env.scope_dir();
    ts::make_schema_store(made->scope);
    auto run = [&](const std::string& sql) { return pos::execute_sql(made->scope, sql, {}).ok(); };
    const std::string tenant = pos::kDefaultTenantId;
    bool ready =
        run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('" + tenant +
            "', 'T', 'retail', 0, 0)") &&
        run("INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES ('s1', '" +
            tenant + "', 'S', 1, 1)") &&
        run("INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) VALUES "
            "('l1', '" + tenant + "', 's1', 'L', 1, 1)") &&
        run("INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) "
            "VALUES ('r1', '" + tenant + "', 'l1', 'R', 0, 0)");
    pos::bench::StoreShape shape;
    shape.products = 2000;
    shape.orders = 200000;
    pos::bench::GeneratedStore generated =
        pos::bench::generate_store(made->scope, shape, tenant, "l1", kRegister);
    made->ready = ready && generated.error.empty();
    made->state.data_dir = made->scope;
    made->state.industry_code = 1;
    return made;
  }();
  return *store;
}

pos::ApiRequest all_time() {
  pos::ApiRequest request;
  request.method = "GET";
  request.path = "/api/reports/sales";
  return request;
}

// Runs `work` on the store; skipped when the store could not be written.
template <typename Work>
void on_store(benchmark::State& state, Work work) {
  ReportStore& store = report_store();
  if (!store.ready) {
    state.SkipWithError("the store could not be written");
    return;
  }
  for (auto _ : state) work(store);
}

// The route's whole work: totals, the newest 500 orders with lines and payments, the answer's text.
void BM_ReportSalesAllBody(benchmark::State& state) {
  size_t bytes = 0;
  on_store(state, [&](ReportStore& store) {
    std::string body = pos::sales_report_body(store.state, all_time());
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  });
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReportSalesAllBody)->Unit(benchmark::kMillisecond);

void BM_ReportSalesAllTotals(benchmark::State& state) {
  on_store(state, [&](ReportStore& store) {
    benchmark::DoNotOptimize(pos::compute_sales_totals(store.state, all_time()));
  });
}
BENCHMARK(BM_ReportSalesAllTotals)->Unit(benchmark::kMillisecond);

void BM_ReportSalesAllFilter(benchmark::State& state) {
  on_store(state, [&](ReportStore& store) {
    benchmark::DoNotOptimize(pos::build_order_filter_sql(store.state, all_time()));
  });
}
BENCHMARK(BM_ReportSalesAllFilter)->Unit(benchmark::kMicrosecond);

// The newest 500 orders as the body reads them.
void BM_ReportSalesAllOrderLoad(benchmark::State& state) {
  on_store(state, [&](ReportStore& store) {
    pos::ReportFilter filter = pos::report_filter_for(all_time(), pos::kDefaultTenantId);
    benchmark::DoNotOptimize(pos::report_scalar_rows(
        store.state, "sales", "orders",
        "SELECT * FROM orders" + filter.sql + " ORDER BY created_at DESC, rowid DESC LIMIT " +
            std::to_string(pos::kReportOrderCap),
        filter.params));
  });
}
BENCHMARK(BM_ReportSalesAllOrderLoad)->Unit(benchmark::kMillisecond);

// The lines and payments of those 500 orders.
void BM_ReportSalesAllLinesAndPayments(benchmark::State& state) {
  ReportStore& store = report_store();
  std::vector<std::string> ids;
  if (store.ready) {
    pos::ReportFilter filter = pos::report_filter_for(all_time(), pos::kDefaultTenantId);
    pos::ScalarRows orders = pos::report_scalar_rows(
        store.state, "sales", "orders",
        "SELECT id FROM orders" + filter.sql + " ORDER BY created_at DESC, rowid DESC LIMIT " +
            std::to_string(pos::kReportOrderCap),
        filter.params);
    for (const auto& row : orders.rows) ids.push_back(row[0].get<std::string>());
  }
  on_store(state, [&](ReportStore& s) {
    benchmark::DoNotOptimize(
        pos::query_scalar_rows(s.state.data_dir, pos::order_lines_statement(ids.size()), ids));
    benchmark::DoNotOptimize(
        pos::query_scalar_rows(s.state.data_dir, pos::order_payments_statement(ids.size()), ids));
  });
}
BENCHMARK(BM_ReportSalesAllLinesAndPayments)->Unit(benchmark::kMillisecond);

void BM_ReportZAll(benchmark::State& state) {
  pos::RouteArgs args;
  args.params.emplace_back("registerId", kRegister);
  on_store(state, [&](ReportStore& store) {
    pos::ApiRequest request = all_time();
    request.path = std::string("/api/reports/z-report/") + kRegister;
    benchmark::DoNotOptimize(pos::get_z_report(store.state, request, args));
  });
}
BENCHMARK(BM_ReportZAll)->Unit(benchmark::kMillisecond);

}  // namespace
