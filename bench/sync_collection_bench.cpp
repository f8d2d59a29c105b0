// The sync pass that runs beside sales: one collection of 5,000 journaled products (all queued,
// 200 assembled for the push), one of 100 beside 20,000 changes already waiting, and the
// fingerprint of a 200-line order, the largest single change.
// `pos_bench --micro --benchmark_filter=Sync` prints both.
#include <benchmark/benchmark.h>

#include <string>

#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/sync/change_collection.h"
#include "core/sync/change_identity.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace {

namespace ts = pos::testing_support;

// Reduces a statement to success or failure, so setup steps can be chained with && and stop at the
// first that fails.
bool run(const std::filesystem::path& scope, const std::string& sql) {
  return pos::execute_sql(scope, sql, {}).ok();
}

// A tenant with one store and location, and `count` products p1..p<count>.
bool seed_products(const std::filesystem::path& scope, int count) {
  // Parents go in before the rows that name them: tenant, store, location, then products. The
  // recursive query counts from 1 and adds a row while i is below `count`, so 100 gives p1 to
  // p100, with p3 priced at 1.5. It yields its first row before any test, so a count of 0 would
  // still insert p1.
  return run(scope, "INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('t1', "
                    "'T', 'retail', 0, 0)") &&
         run(scope, "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES ('s1', "
                    "'t1', 'S', 1, 1)") &&
         run(scope, "INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
                    "VALUES ('l1', 't1', 's1', 'L', 1, 1)") &&
         run(scope, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                        std::to_string(count) +
                        ") INSERT INTO products (id, tenant_id, location_id, name, sku, price, "
                        "created_at, updated_at) SELECT 'p' || i, 't1', 'l1', 'Product ' || i, "
                        "'SKU' || i, i * 0.5, 1, 1 FROM n");
}

// Every product journaled as changed, as an edit of each would leave them.
bool journal_every_product(const std::filesystem::path& scope) {
  // The entries are copied from the products table, so the products must be seeded first.
  return run(scope, "INSERT INTO sync_dirty_entities (collection, entity_id, operation, revision, "
                    "changed_at) SELECT 'products', id, 'upsert', 1, 0 FROM products");
}

// The products are seeded once; each iteration then rebuilds the journal and empties the outbox
// with the clock paused, so the timed part is the collection itself. Without that reset, later
// passes would not start from the same 5,000 journaled changes.
void BM_SyncCollect5000JournaledProducts(benchmark::State& state) {
  ts::TempStoreEnv env;
  const std::filesystem::path scope = env.scope_dir();
  ts::make_schema_store(scope);
  bool ready = seed_products(scope, 5000);
  if (!ready) {
    state.SkipWithError("the store could not be filled");
    return;
  }
  size_t returned = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Clearing the journal before refilling it also removes whatever the previous pass left there.
    // The sequence goes back to 1 because the outbox is empty again.
    ready = run(scope, "DELETE FROM sync_outbox") && run(scope, "DELETE FROM sync_dirty_entities") &&
            run(scope, "UPDATE sync_outbox_state SET next_sequence = 1") &&
            journal_every_product(scope);
    // The statements above changed the outbox tables directly, not through the document layer, so
    // that layer's view of "sync.outbox" has to be invalidated before the pass reads it.
    pos::invalidate_document_scope(scope, "sync.outbox");
    state.ResumeTiming();
    auto changes = pos::collect_dirty_changes(scope, *pos::standalone_lan_services());
    // A failed reset is noticed only here, after the clock resumes. SkipWithError does not leave
    // the loop by itself, hence the return.
    if (!ready || !changes.ok()) {
      state.SkipWithError("the pass failed");
      return;
    }
    returned = changes->size();
  }
  // The counter shows the size of the last pass's answer, not a sum or an average over the
  // iterations.
  state.counters["returned"] = static_cast<double>(returned);
}
BENCHMARK(BM_SyncCollect5000JournaledProducts)->Unit(benchmark::kMillisecond);

// A pass of 100 journaled products while 20,000 changes wait in the outbox (a till long out of
// reach of the cloud).
void BM_SyncCollect100BesideAWaitingOutboxOf20000(benchmark::State& state) {
  ts::TempStoreEnv env;
  const std::filesystem::path scope = env.scope_dir();
  ts::make_schema_store(scope);
  // The waiting rows are orders o1 to o20000 with sequences 1 to 20000, so the next free sequence
  // must be set to 20001. Each note is 200 random bytes in hex, 400 characters, which gives the
  // payloads some weight.
  bool ready = seed_products(scope, 100) &&
      run(scope, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                 "INSERT INTO sync_outbox (change_id, sequence, entity_key, fingerprint, payload, "
                 "state, attempts, next_attempt_at, created_at, updated_at) SELECT 'w' || i, i, "
                 "'order:o' || i, 'f', json_object('entityType', 'order', 'entityId', 'o' || i, "
                 "'operation', 'upsert', 'payload', json_object('id', 'o' || i, 'note', "
                 "hex(randomblob(200)))), 'pending', 0, 0, 1, 1 FROM n") &&
      run(scope, "UPDATE sync_outbox_state SET next_sequence = 20001");
  if (!ready) {
    state.SkipWithError("the store could not be filled");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Only product changes are removed, so the 20,000 waiting orders stay and every pass meets the
    // same backlog. The key prefix is what tells the two groups apart.
    ready = run(scope, "DELETE FROM sync_outbox WHERE entity_key LIKE 'product:%'") &&
            run(scope, "DELETE FROM sync_dirty_entities") &&
            journal_every_product(scope);
    pos::invalidate_document_scope(scope, "sync.outbox");
    state.ResumeTiming();
    auto changes = pos::collect_dirty_changes(scope, *pos::standalone_lan_services());
    if (!ready || !changes.ok()) {
      // If the collection succeeded, the failure must lie in the reset, so the message names that;
      // otherwise the collection's own error is shown.
      state.SkipWithError(changes.ok() ? "the store could not be reset" : changes.error().message.c_str());
      return;
    }
  }
}
BENCHMARK(BM_SyncCollect100BesideAWaitingOutboxOf20000)->Unit(benchmark::kMillisecond);

void BM_SyncFingerprintOrderOf200Lines(benchmark::State& state) {
  pos::Json items = pos::Json::array();
  for (int i = 0; i < 200; ++i) {
    items.push_back({{"id", "item-" + std::to_string(i)},
                     {"orderId", "o1"},
                     {"productId", "p" + std::to_string(i)},
                     {"productName", "Product " + std::to_string(i)},
                     {"quantity", 1 + i % 3},
                     {"unitPrice", 2.5 + i},
                     {"lineTotal", (2.5 + i) * (1 + i % 3)},
                     {"createdAt", 1767225600000}});
  }
  const pos::Json change = {
      {"entityType", "order"},
      {"entityId", "o1"},
      {"operation", "upsert"},
      {"payload",
       {{"id", "o1"}, {"totalAmount", 12345.5}, {"items", items}, {"payments", pos::Json::array()}}}};
  // The change is built once outside the loop, so only the fingerprint is timed. DoNotOptimize
  // keeps the compiler from dropping a call whose result is otherwise unused.
  for (auto _ : state) benchmark::DoNotOptimize(pos::change_fingerprint(change));
}
BENCHMARK(BM_SyncFingerprintOrderOf200Lines)->Unit(benchmark::kMicrosecond);

}  // namespace
