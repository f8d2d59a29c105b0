// What a request costs beyond its statement: a barcode look-up, a selective product search and
// /health served whole through the till's pipeline and router (origin guard, bearer-token check,
// dispatch, handler, answer headers) without the network, each beside its statement alone on the
// same store, and the look-up and /health once more through the till's own loopback server on a
// kept-alive connection. `pos_bench --micro --benchmark_filter=Request` prints them.
#include <benchmark/benchmark.h>

#include <string>

#include "core/api_runtime/auth_settings/identity/access_tokens.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/catalog/product_list.h"
#include "core/api_runtime/catalog/products.h"
#include "core/api_runtime/local_api_server.h"
#include "core/api_runtime/request_pipeline.h"
#include "core/api_runtime/route_dispatch.h"
#include "core/local_db/onboarding_state.h"
#include "core/local_db/rows_json_text.h"
#include "core/local_db/sql_helpers.h"
#include "desktop/till_routes.h"
#include "tests/support/http_client.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace {

namespace ts = pos::testing_support;

// Must stay at 1234 or more, or the barcode and the search below would name a product that the
// store does not hold.
constexpr int kProducts = 2000;
// Product i has the barcode '200' followed by i, so this one belongs to product 1234 alone.
constexpr const char* kBarcode = "2001234";
// The routed search spells this same term percent-encoded in its URL; change both together, or the
// two benchmarks no longer compare like with like.
constexpr const char* kSelectiveSearch = "Product 1234";

// A bound retail till's store: one tenant, location and 2,000 products, a few users and the
// owner's session. Empty when set up; the reason otherwise.
struct SignedInTill {
  // Declared first and so destroyed last, after the state that points into its folder.
  ts::TempStoreEnv env;
  pos::ApiState state;
  std::string token;
  std::string error;

  // Each step that fails leaves its reason in `error` and returns early, so `state` and `token`
  // may be unset; callers check `error` before they use either.
  SignedInTill() {
    const std::filesystem::path scope = env.scope_dir();
    ts::make_schema_store(scope);
    auto run = [&](const std::string& sql) { return pos::execute_sql(scope, sql, {}).ok(); };
    // Parents go in before the rows that name them, and the first failure ends the chain. For i =
    // 1234 the last insert writes p1234, SKU1234, barcode 2001234 and price 617.
    bool filled =
        run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('t1', 'T', "
            "'retail', 0, 0)") &&
        run("INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES ('s1', 't1', "
            "'S', 1, 1)") &&
        run("INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) VALUES "
            "('l1', 't1', 's1', 'L', 1, 1)") &&
        run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kProducts) +
            ") INSERT INTO products (id, tenant_id, location_id, name, sku, barcode, description, "
            "price, cost_price, created_at, updated_at) SELECT 'p' || i, 't1', 'l1', 'Product ' || "
            "i, 'SKU' || i, '200' || i, 'A product of the bench', i * 0.5, i * 0.25, "
            "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z' FROM n");
    if (!filled) {
      error = "the store could not be filled";
      return;
    }
    // The tenant id must be the one the rows above carry, as the store is bound to it.
    pos::OnboardingStateFile onboarding;
    onboarding.state = pos::kOnboardingBound;
    onboarding.tenant_id = "t1";
    if (!pos::save_onboarding_state(scope, onboarding).ok()) {
      error = "the till could not be bound";
      return;
    }
    // user-0 is the owner and user-1 to user-4 are cashiers; the session below belongs to user-0.
    pos::AuthStateFile auth;
    for (int u = 0; u < 5; ++u) {
      pos::LocalUser user;
      user.id = "user-" + std::to_string(u);
      user.tenant_id = "t1";
      user.email = user.id + "@bench.example";
      user.username = user.id;
      user.role = u == 0 ? pos::kRoleOwner : pos::kRoleCashier;
      user.is_active = true;
      // No password is checked in these benchmarks: the session is written straight into the auth
      // state, so this text only fills the field.
      user.password_hash = "not-a-hash";
      user.created_at = user.updated_at = "2026-01-01T00:00:00Z";
      auth.users.push_back(user);
    }
    // The same token goes into the saved auth state and stays in the member, from which serve()
    // and the loopback requests build their bearer header.
    token = pos::new_opaque_access_token();
    auth.current_user_id = "user-0";
    auth.access_token = token;
    auth.access_token_issued_at = pos::token_issue_time_now();
    auth.refresh_token = pos::new_refresh_token();
    if (!pos::save_auth_state(scope, auth).ok()) {
      error = "the session could not be stored";
      return;
    }
    // Filled only once the store, the binding and the session are saved; serve() hands this state
    // to the pipeline with each request.
    state.data_dir = scope;
    state.industry_code = 1;
    state.route_prefixes = pos::registered_route_prefixes();
    state.dispatch = pos::dispatch_through(pos::make_till_dispatcher());
  }

  // Calls the pipeline directly on the calling thread, with no socket. The request is moved into
  // the pipeline, so a new one is built for each call, and that small cost is part of the measured
  // time.
  pos::OutgoingResponse serve(const std::string& target) const {
    pos::IncomingRequest request;
    request.method = "GET";
    request.target = target;
    request.host = "127.0.0.1:8790";
    request.authorization = "Bearer " + token;
    return pos::serve_local_api_request(std::move(request), state, {});
  }
};

// Makes a till of its own for each call, outside the timed loop. An answer other than 200 ends the
// run, since a quickly refused request would otherwise pass for a fast one; the return is needed
// because SkipWithError does not itself leave a range-based loop.
void serve_repeatedly(benchmark::State& state, const std::string& target) {
  SignedInTill till;
  if (!till.error.empty()) return state.SkipWithError(till.error.c_str());
  for (auto _ : state) {
    pos::OutgoingResponse answer = till.serve(target);
    if (answer.status != 200) return state.SkipWithError(("status " + answer.body).c_str());
    benchmark::DoNotOptimize(answer.body);
  }
}

void BM_RequestHealthThroughRouter(benchmark::State& state) { serve_repeatedly(state, "/health"); }
BENCHMARK(BM_RequestHealthThroughRouter)->Unit(benchmark::kMicrosecond);

// Sends the same barcode that the statement-alone benchmark binds, so the difference between the
// two times is what the pipeline, router and handler add.
void BM_RequestBarcodeLookupThroughRouter(benchmark::State& state) {
  serve_repeatedly(state, std::string("/api/products/barcode/") + kBarcode);
}
BENCHMARK(BM_RequestBarcodeLookupThroughRouter)->Unit(benchmark::kMicrosecond);

void BM_RequestBarcodeLookupStatementAlone(benchmark::State& state) {
  SignedInTill till;
  if (!till.error.empty()) return state.SkipWithError(till.error.c_str());
  for (auto _ : state) {
    // The tenant is bound by hand here, as no request is there to supply it.
    auto rows = pos::query_rows_json_text(till.state.data_dir,
                                          pos::product_lookup_statement("barcode"), {"t1", kBarcode});
    // Exactly one row is expected, because the barcode is built from the product's number and so
    // no two products share one.
    if (!rows.ok() || rows->rows != 1) return state.SkipWithError("the look-up failed");
    benchmark::DoNotOptimize(rows->text);
  }
}
BENCHMARK(BM_RequestBarcodeLookupStatementAlone)->Unit(benchmark::kMicrosecond);

// %20 is the encoded space of "Product 1234". The location, skipTotal and pageSize match those of
// the statement-alone benchmark, which keeps the two comparable.
void BM_RequestSelectiveSearchThroughRouter(benchmark::State& state) {
  serve_repeatedly(state, "/api/products?locationId=l1&search=Product%201234&skipTotal=1&pageSize=100");
}
BENCHMARK(BM_RequestSelectiveSearchThroughRouter)->Unit(benchmark::kMicrosecond);

void BM_RequestSelectiveSearchStatementAlone(benchmark::State& state) {
  SignedInTill till;
  if (!till.error.empty()) return state.SkipWithError(till.error.c_str());
  pos::ApiRequest request;
  request.method = "GET";
  request.path = "/api/products";
  request.query = {{"locationId", "l1"}, {"search", kSelectiveSearch}, {"skipTotal", "1"},
                   {"pageSize", "100"}};
  // The statement is built once, before the loop, so the time holds its run and the writing of its
  // rows but not the building of the SQL.
  pos::ProductListQuery query = pos::build_product_list_filter(till.state, "l1", request, false);
  for (auto _ : state) {
    auto rows = pos::query_rows_json_text(till.state.data_dir, query.sql, query.params);
    // A search without matches would be quick and meaningless, so an empty page counts as a
    // failure.
    if (!rows.ok() || rows->rows == 0) return state.SkipWithError("the search failed");
    benchmark::DoNotOptimize(rows->text);
  }
}
BENCHMARK(BM_RequestSelectiveSearchStatementAlone)->Unit(benchmark::kMicrosecond);

// One word that names a single product's code: the full-text match is small, so what is left is
// the search's own fixed cost (its guards, the page's rows and the answer).
void BM_RequestCodeSearchThroughRouter(benchmark::State& state) {
  // The term is the barcode 2001234, which belongs to product 1234 only; the names and SKUs hold
  // numbers up to 2000 and never contain it.
  serve_repeatedly(state, std::string("/api/products?locationId=l1&search=") + kBarcode +
                              "&skipTotal=1&pageSize=100");
}
BENCHMARK(BM_RequestCodeSearchThroughRouter)->Unit(benchmark::kMicrosecond);

// The till's server, started once for the process on the one signed-in store (the server
// resolves its store scope once per process).
struct ServedTill {
  SignedInTill till;
  uint16_t port = 0;
  std::string error;

  // A till that could not be set up passes its error on and no server is started; a server that
  // fails to start leaves its own message. Either way request_over_loopback finds it and skips.
  ServedTill() {
    if (!till.error.empty()) {
      error = till.error;
      return;
    }
    port = ts::free_port_run(1);
    pos::Status started = pos::start_local_api(port, 1, pos::registered_route_prefixes(), {},
                                               pos::dispatch_through(pos::make_till_dispatcher()));
    if (!started.ok()) error = started.error().message;
  }
  // The destructor's body runs before the members are destroyed, so the server stops while the
  // till's store folder is still there.
  ~ServedTill() { pos::stop_local_api(); }
};

// The local static is built on the first call and lives until the process ends. The library may
// call a benchmark function several times while it settles the iteration count, and each of those
// calls gets the same server.
ServedTill& served_till() {
  static ServedTill served;
  return served;
}

void request_over_loopback(benchmark::State& state, const std::string& target) {
  ServedTill& served = served_till();
  if (!served.error.empty()) return state.SkipWithError(served.error.c_str());
  // Opened before the loop and used for each request in it, so the time of connecting is not
  // counted.
  ts::TestConnection connection(served.port);
  const ts::HeaderList headers = {{"Host", "127.0.0.1"},
                                  {"Authorization", "Bearer " + served.till.token}};
  for (auto _ : state) {
    ts::TestResponse answer = connection.send("GET", target, headers);
    if (answer.status != 200) return state.SkipWithError(("status " + answer.body).c_str());
    benchmark::DoNotOptimize(answer.body);
  }
}

void BM_RequestHealthOverLoopback(benchmark::State& state) {
  request_over_loopback(state, "/health");
}
// The server answers on threads other than the benchmark's, whose own CPU time would miss that
// work; wall-clock time covers the whole round trip and also decides the number of iterations.
BENCHMARK(BM_RequestHealthOverLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Asks for the same path as the routed look-up, so what it takes beyond that one is the price of
// the HTTP exchange over loopback.
void BM_RequestBarcodeLookupOverLoopback(benchmark::State& state) {
  request_over_loopback(state, std::string("/api/products/barcode/") + kBarcode);
}
BENCHMARK(BM_RequestBarcodeLookupOverLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A full page of 100 rows: in process and over loopback, so the answer's transfer shows apart.
constexpr const char* kFullPageSearch = "/api/products?locationId=l1&search=Product&skipTotal=1&pageSize=100";

// All 2,000 products are named "Product" and a number, so the term selects none apart from the
// others and pageSize cuts the answer to 100 rows.
void BM_RequestFullPageSearchThroughRouter(benchmark::State& state) {
  serve_repeatedly(state, kFullPageSearch);
}
BENCHMARK(BM_RequestFullPageSearchThroughRouter)->Unit(benchmark::kMicrosecond);

// Uses the server shared by the other loopback benchmarks, on a store filled in the same way as
// the routed one's.
void BM_RequestFullPageSearchOverLoopback(benchmark::State& state) {
  request_over_loopback(state, kFullPageSearch);
}
BENCHMARK(BM_RequestFullPageSearchOverLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
