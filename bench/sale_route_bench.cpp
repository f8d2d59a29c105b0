// A sale through the till's request pipeline and router, in this process, beside the same rows
// written straight on the store's own connection: what the till adds to a sale beyond its rows,
// without a socket. Each sale also counts the store statements it ran (triggers' included) and the
// transactions it committed. `pos_bench --micro --benchmark_filter=Sale` prints them;
// POS_BENCH_SALE_STATEMENTS=1 also prints the statements of one sale.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/api_runtime/background_threads.h"
#include "core/api_runtime/local_api_server.h"
#include "core/api_runtime/request_pipeline.h"
#include "core/api_runtime/route_dispatch.h"
#include "core/app/active_industry.h"
#include "core/base/time_ids.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/store_scope.h"
#include "desktop/till_routes.h"
#include "tests/support/http_client.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace {

namespace ts = pos::testing_support;
using pos::Json;

// Gives prices from 100 to 299, as product i costs 100 + i.
constexpr int kProducts = 200;

struct SaleProduct {
  // Assigned by the till when it creates the product, and read from its answer.
  std::string id;
  std::string name;
  int64_t price = 0;
};

// What the trace saw since the last reset: statements begun (a trigger's body counts once per
// firing) and commits.
struct StatementTally {
  // Off while sales are timed, so that the trace then takes no lock and copies no text.
  std::atomic<bool> keep_texts{false};
  // The counters are atomic because SQLite calls the trace on whichever thread runs the statement,
  // and the till has threads of its own.
  std::atomic<int64_t> statements{0};
  std::atomic<int64_t> commits{0};
  // WAL frames the commits of the benchmark's own thread added (commits run one at a time).
  std::atomic<int64_t> frames{0};
  // The log's length at the last commit, from any thread. start_on_this_thread leaves it alone: it
  // is the base for the next difference, and zeroing it would count the whole log as the next
  // commit's pages.
  int last_wal_frames = 0;
  std::thread::id measured_thread;
  // Guards `texts` only.
  std::mutex mutex;
  std::vector<std::string> texts;

  // Counts from zero, for the statements the calling thread runs.
  void start_on_this_thread() {
    statements = 0;
    commits = 0;
    frames = 0;
    measured_thread = std::this_thread::get_id();
  }
};

// SQLite calls this as a statement starts to run, with the tally given at registration as
// `context`. For this kind of event `x` is the SQL text, or a comment naming the trigger when a
// trigger's body starts.
int count_statement(unsigned kind, void* context, void*, void* x) {
  auto* tally = static_cast<StatementTally*>(context);
  if (kind != SQLITE_TRACE_STMT) return 0;
  const char* text = static_cast<const char*>(x);
  ++tally->statements;
  std::string_view sql = text ? text : "";
  // Only an explicit COMMIT in capitals is counted; a statement that commits by itself outside a
  // transaction adds to `statements` alone.
  if (sql.starts_with("COMMIT")) ++tally->commits;
  if (tally->keep_texts.load()) {
    std::lock_guard lock(tally->mutex);
    // The text belongs to SQLite, so a copy is kept.
    tally->texts.emplace_back(sql);
  }
  return 0;
}

// SQLite calls this after a commit in WAL mode with the number of frames now in the log, not the
// number just added. A log that goes from 120 to 127 frames means 7 more. When the log starts
// again from its beginning, say from 1000 to 5, the difference is negative and is left out.
int count_frames(void* context, sqlite3*, const char*, int wal_frames) {
  auto* tally = static_cast<StatementTally*>(context);
  const int added = wal_frames - tally->last_wal_frames;
  tally->last_wal_frames = wal_frames;
  // The base above moves on for commits of any thread, but only those of the measured thread are
  // added up; otherwise background writes would be charged to the next sale.
  if (added > 0 && std::this_thread::get_id() == tally->measured_thread) tally->frames += added;
  // Another code would be passed back as an error of the statement that committed.
  return SQLITE_OK;
}

struct SaleTill {
  // Declared before the rest, so the folder outlives the settings and state that refer to it.
  ts::TempStoreEnv env;
  ts::ScopedEnv vars;
  pos::ApiState server;
  uint16_t port = 0;
  std::string token;
  std::string tenant_id;
  std::string register_id;
  std::string location_id;
  std::filesystem::path scope;
  std::vector<SaleProduct> products;
  // The connection's hooks keep this member's address. The till is held by a unique_ptr and never
  // moved, so the address stays good while the till lives.
  StatementTally tally;
  std::string error;
};

// The till of every sale benchmark, started by the first that runs: one published retail tenant,
// its owner signed in, a register session open and kProducts products with stock to sell.
SaleTill& sale_till() {
  // Runs once per process. A failed step returns the half-made till with `error` set, and the
  // benchmarks then skip instead of trying the start again.
  static std::unique_ptr<SaleTill> till = [] {
    auto made = std::make_unique<SaleTill>();
    // Set before the server starts, so it comes up with these settings.
    made->vars.private_folders(made->env.root()).set("POS_CLOUD_ORIGIN", "off").unset("FBR_BEARER_TOKEN");
    // The till starts under code 0 and is published with 1 below, which is why the store's folder
    // is later looked up under industry 1.
    pos::set_active_industry_code(0);
    pos::set_schema_bundle(pos::schema_bundle_for_industry(0));
    // The in-process pipeline gets the same prefixes, dispatcher, sale services and sync runtime
    // as the server started below, so a sale in process takes the same handlers as one over the
    // network.
    made->server.route_prefixes = pos::registered_route_prefixes();
    made->server.dispatch = pos::dispatch_through(pos::make_till_dispatcher());
    made->server.sale = pos::till_sale_services();
    made->server.sync = pos::till_sync_runtime();
    pos::Status started = pos::start_local_api(ts::free_port_run(6), 1, made->server.route_prefixes, {},
                                               made->server.dispatch, pos::server_limits_from_settings(),
                                               made->server.sale, made->server.sync);
    if (!started.ok()) {
      made->error = started.error().message;
      return made;
    }
    made->port = pos::bound_api_port();
    // Publishing comes before the sign-in, and the token from the sign-in is needed by each
    // request that `send` makes from here on.
    made->tenant_id = ts::publish_till(made->port, 1);
    made->token = ts::sign_in_owner(made->port);
    auto send = [&](const std::string& method, const std::string& target, const Json& body) {
      // A null body is sent as an empty one, since dump() would write the word "null".
      return ts::send_to_till(made->port, method, target, body.is_null() ? "" : body.dump(), made->token);
    };
    ts::TestResponse context = send("GET", "/api/terminals/context", nullptr);
    // With exceptions off, text that is not JSON gives a discarded value, which the is_object
    // check then refuses.
    Json parsed = Json::parse(context.body, nullptr, false);
    if (context.status != 200 || !parsed.is_object()) {
      made->error = "no terminal context: " + context.body;
      return made;
    }
    made->register_id = parsed["registers"][0]["id"].get<std::string>();
    made->location_id = parsed["locations"][0]["id"].get<std::string>();
    for (int i = 0; i < kProducts; ++i) {
      // Product 0 costs 100 and product 199 costs 299. A line sells at most 3 pieces, so the stock
      // of 100,000,000 does not run out during a run.
      SaleProduct product{"", "Product " + std::to_string(i), 100 + i};
      ts::TestResponse created = send("POST", "/api/products?locationId=" + made->location_id,
                                      Json{{"name", product.name},
                                           {"price", product.price},
                                           {"sku", "SKU-" + std::to_string(i)},
                                           {"initialStock", 100000000}});
      Json body = Json::parse(created.body, nullptr, false);
      if (created.status != 201 || !body.is_object()) {
        made->error = "product refused: " + created.body;
        return made;
      }
      product.id = body.value("id", "");
      made->products.push_back(std::move(product));
    }
    // Comes after the products and before any sale, as the sales are posted to this register.
    ts::TestResponse opened =
        send("POST", "/api/registersessions/open", Json{{"registerId", made->register_id}});
    if (opened.status != 200) {
      made->error = "no register session: " + opened.body;
      return made;
    }
    made->scope = made->env.app_data_dir() / pos::industry_folder_name(1) / made->tenant_id;
    (void)pos::connection_use(pos::store_file_path(made->scope), [&](sqlite3* db) {
      // Registered last, so the statements of the set-up are not traced. Both hooks belong to this
      // one connection, and work on another connection would not reach the tally.
      sqlite3_trace_v2(db, SQLITE_TRACE_STMT, count_statement, &made->tally);
      // A connection has one WAL hook; this replaces an earlier one, including the hook behind
      // SQLite's own automatic checkpoint.
      sqlite3_wal_hook(db, count_frames, &made->tally);
    });
    return made;
  }();
  return *till;
}

// Three random lines and one cash tender of twice their sum, as the bench's sales.
struct SaleLines {
  // Points into the till's product list, which does not change once the till is made.
  std::array<const SaleProduct*, 3> products{};
  std::array<int64_t, 3> quantities{};
  int64_t sum = 0;
};

// Quantities run from 1 to 3, and one product may be drawn for more than one line. Two at 150, one
// at 100 and three at 299 sum to 300 + 100 + 897 = 1297, for which the tender is 2594.
SaleLines pick_lines(const SaleTill& till, std::mt19937_64& rng) {
  SaleLines lines;
  for (size_t l = 0; l < 3; ++l) {
    lines.products[l] = &till.products[rng() % till.products.size()];
    lines.quantities[l] = 1 + static_cast<int64_t>(rng() % 3);
    lines.sum += lines.products[l]->price * lines.quantities[l];
  }
  return lines;
}

// The shared till, or none once the benchmark is marked skipped with the till's start-up error.
SaleTill* till_or_skip(benchmark::State& state) {
  // The first call pays for the whole start-up, before any timed loop begins.
  SaleTill& till = sale_till();
  if (till.error.empty()) return &till;
  state.SkipWithError(till.error.c_str());
  return nullptr;
}

// Turns the totals into averages per sale: 1,200 statements over 100 sales show as 12. With no
// sale finished there is nothing to divide by, so no counter is set.
void report_tally(benchmark::State& state, StatementTally& tally, int64_t sales) {
  if (sales == 0) return;
  state.counters["statements"] = static_cast<double>(tally.statements.load()) / static_cast<double>(sales);
  state.counters["commits"] = static_cast<double>(tally.commits.load()) / static_cast<double>(sales);
  state.counters["pages"] = static_cast<double>(tally.frames.load()) / static_cast<double>(sales);
}

void BM_SaleThroughTheRouter(benchmark::State& state) {
  SaleTill* ready = till_or_skip(state);
  if (ready == nullptr) return;
  SaleTill& till = *ready;
  // A fixed seed, so each call of the benchmark draws the same sequence of products and
  // quantities.
  std::mt19937_64 rng(7);
  const std::string target = "/api/orders?registerId=" + till.register_id;
  const std::string host = "127.0.0.1:" + std::to_string(till.port);
  // Builds a sale's JSON and hands it to the pipeline on this thread. The building and dumping of
  // the body are inside the measured time.
  auto one_sale = [&] {
    SaleLines picked = pick_lines(till, rng);
    Json lines = Json::array();
    for (size_t l = 0; l < 3; ++l) {
      const SaleProduct& p = *picked.products[l];
      lines.push_back(Json{{"id", p.id},
                           {"productId", p.id},
                           {"productName", p.name},
                           {"quantity", picked.quantities[l]},
                           {"unitPrice", p.price},
                           {"lineTotal", p.price * picked.quantities[l]}});
    }
    // A new key for each sale, so that none repeats an earlier sale's request.
    Json body{{"idempotencyKey", "bench-" + pos::new_clock_uuid_text()},
              {"items", std::move(lines)},
              {"payments", Json::array({{{"method", 1}, {"amount", picked.sum * 2}}})}};
    pos::IncomingRequest request{"POST", target, host, std::nullopt, "Bearer " + till.token, body.dump()};
    return pos::serve_local_api_request(std::move(request), till.server);
  };
  // Twenty sales go first, untimed and uncounted, so that work done only on first use, such as
  // preparing cached statements, stays out of the figures.
  for (int i = 0; i < 20; ++i) (void)one_sale();
  if (const char* show = std::getenv("POS_BENCH_SALE_STATEMENTS"); show && std::string(show) == "1") {
    // The statements of 100 sales by their text's beginning, with their after-sale work's.
    till.tally.keep_texts = true;
    for (int i = 0; i < 100; ++i) (void)one_sale();
    till.tally.keep_texts = false;
    // A background thread may still be adding a text that it began while keep_texts was on.
    std::lock_guard lock(till.tally.mutex);
    std::map<std::string, int> by_text;
    // Statements that agree in their first 110 characters are counted as one.
    for (const std::string& text : till.tally.texts) ++by_text[text.substr(0, 110)];
    std::fprintf(stderr, "100 sales ran %zu statements:\n", till.tally.texts.size());
    // Divided by the 100 sales, so a text seen 250 times prints as 2.50 per sale.
    for (const auto& [text, count] : by_text) std::fprintf(stderr, "  %6.2f  %s\n", count / 100.0, text.c_str());
    // Emptied so that a further call of this function starts its list afresh.
    till.tally.texts.clear();
  }
  // Stands after the warm-up and the optional listing, so that neither is in the averages.
  till.tally.start_on_this_thread();
  int64_t sales = 0;
  for (auto _ : state) {
    pos::OutgoingResponse answer = one_sale();
    if (answer.status != 201) {
      state.SkipWithError(("sale refused: " + answer.body).c_str());
      // Leaves the loop but not the function, so the sales finished so far are still reported.
      break;
    }
    ++sales;
  }
  report_tally(state, till.tally, sales);
}
// Asks for at least three seconds of measuring, which evens out commits of uneven length.
BENCHMARK(BM_SaleThroughTheRouter)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The rows of the bench's raw comparator (the order, three lines with their stock, one tender, in
// one immediate transaction), on the till's own store connection.
void BM_SaleRawRows(benchmark::State& state) {
  SaleTill* ready = till_or_skip(state);
  if (ready == nullptr) return;
  SaleTill& till = *ready;
  std::mt19937_64 rng(11);
  // The same tally as the routed sale's, so the counters of the two can be set side by side.
  till.tally.start_on_this_thread();
  int64_t sales = 0;
  for (auto _ : state) {
    SaleLines picked = pick_lines(till, rng);
    // Set inside the callback to tell whether the rows were committed; `used` tells whether the
    // connection could be used at all. A sale counts only when both are good.
    bool ok = false;
    pos::Status used = pos::connection_use(pos::store_file_path(till.scope), [&](sqlite3* db) {
      auto run = [&](const char* sql, const std::vector<std::variant<std::string, int64_t>>& params) {
        // The statement comes from the connection's cache and is not finalized here, only reset
        // for its next use.
        pos::Result<sqlite3_stmt*> stmt = pos::prepare_cached(db, sql);
        if (!stmt.ok()) return false;
        for (size_t p = 0; p < params.size(); ++p) {
          // SQLite numbers parameters from 1, the vector from 0.
          const int at = static_cast<int>(p) + 1;
          if (const auto* text = std::get_if<std::string>(&params[p])) {
            // SQLITE_TRANSIENT has SQLite copy the text, because the binding stays on the cached
            // statement after the caller's values are gone.
            sqlite3_bind_text(*stmt, at, text->c_str(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
          } else {
            sqlite3_bind_int64(*stmt, at, std::get<int64_t>(params[p]));
          }
        }
        const int rc = sqlite3_step(*stmt);
        // Reset before the result is judged, so a failed statement is also left ready for its next
        // run; `rc` already holds the outcome.
        sqlite3_reset(*stmt);
        return rc == SQLITE_DONE;
      };
      const int64_t now_ms = pos::now_unix_ms();
      const std::string order_id = pos::new_clock_uuid_text();
      // IMMEDIATE takes the write lock at once rather than at the first insert. One sale runs ten
      // statements here, triggers aside: BEGIN, the order, two for each of three lines, the tender
      // and COMMIT. ?4 fills both subtotal and total, and ?6 both times.
      bool done = run("BEGIN IMMEDIATE", {}) &&
                  run("INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
                      "total_amount, amount_paid, created_at, updated_at) VALUES (?1, ?2, ?3, 1, ?4, 0, ?4, "
                      "?5, ?6, ?6)",
                      {order_id, till.tenant_id, till.register_id, picked.sum, picked.sum * 2, now_ms});
      // Checking `done` in the condition ends the lines at the first failure, and the tender and
      // COMMIT are then skipped too.
      for (size_t l = 0; l < 3 && done; ++l) {
        const SaleProduct& p = *picked.products[l];
        done = run("INSERT INTO order_items (id, tenant_id, order_id, product_id, product_name, unit_price, "
                   "quantity, line_total, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                   {pos::new_clock_uuid_text(), till.tenant_id, order_id, p.id, p.name, p.price,
                    picked.quantities[l], p.price * picked.quantities[l], now_ms}) &&
               run("UPDATE inventory_levels SET quantity = quantity - ?1, updated_at = ?2 WHERE tenant_id = "
                   "?3 AND location_id = ?4 AND product_id = ?5",
                   {picked.quantities[l], now_ms, till.tenant_id, till.location_id, p.id});
      }
      done = done &&
             run("INSERT INTO payments (id, tenant_id, order_id, method, amount, created_at) VALUES (?1, ?2, "
                 "?3, 1, ?4, ?5)",
                 {pos::new_clock_uuid_text(), till.tenant_id, order_id, picked.sum * 2, now_ms}) &&
             run("COMMIT", {});
      // Autocommit is 0 only while a transaction is open, so nothing is rolled back when BEGIN
      // itself failed or SQLite has already undone the transaction. Without this the connection,
      // which the till uses too, would be left inside a half-written sale.
      if (!done && sqlite3_get_autocommit(db) == 0) (void)run("ROLLBACK", {});
      ok = done;
    });
    ok = ok && used.ok();
    if (!ok) {
      state.SkipWithError("the raw sale failed");
      break;
    }
    ++sales;
  }
  report_tally(state, till.tally, sales);
}
BENCHMARK(BM_SaleRawRows)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
