/*
 * Seeds a tenant's store, location and register, lets tests write catalogue and sale rows with
 * SQL, and runs change collection over what the journal then holds. The later inserts name the ids
 * 't1', 'l1' and 'r1', so they depend on SetUp having run. The outbox helpers write its tables
 * directly and then invalidate the "sync.outbox" document, which keeps the next pass and the table
 * queries looking at the same rows.
 */
#pragma once
// A retail store whose journal starts empty, with the wall clock pinned, for the tests of change
// collection and push assembly. Records go in with SQL so the store's own triggers journal them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/local_db/document_layer.h"
#include "core/sync/change_collection.h"
#include "core/sync/lan_services.h"
#include "tests/support/schema_store.h"
#include "tests/support/settable_clock.h"

namespace pos {

class SyncJournalStore : public testing_support::TenantStoreTest {
 protected:
  static constexpr int64_t kNowMs = 1767225600000;  // 2026-01-01T00:00:00Z

  void SetUp() override {
    TenantStoreTest::SetUp();
    // The pinned clock does not move between calls, so a time a test reads from it is exactly
    // kNowMs however long the test runs.
    platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(kNowMs); });
    run("INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES ('s1', 't1', "
        "'S', 1, 1)");
    run("INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) VALUES "
        "('l1', 't1', 's1', 'L', 1, 1)");
    run("INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) VALUES "
        "('r1', 't1', 'l1', 'R', 1, 1)");
    // This has to come after the seeding inserts: whatever they journaled is dropped here, and the
    // tests then see only the entries of their own writes.
    run("DELETE FROM sync_dirty_entities");
  }
  // The clock override is set outside the fixture object, so it is replaced with an empty function
  // here to keep the pinned time from reaching later tests.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  void add_category(const std::string& id) {
    run("INSERT INTO categories (id, tenant_id, name, created_at, updated_at) VALUES ('" + id +
        "', 't1', 'Drinks', 1, 1)");
  }
  void add_product(const std::string& id, const std::string& name = "Tea") {
    run("INSERT INTO products (id, tenant_id, location_id, name, price, created_at, updated_at) "
        "VALUES ('" + id + "', 't1', 'l1', '" + name + "', 2.5, 1, 1)");
  }
  void rename_product(const std::string& id, const std::string& name) {
    run("UPDATE products SET name = '" + name + "' WHERE id = '" + id + "'");
  }
  void add_order(const std::string& id) {
    run("INSERT INTO orders (id, tenant_id, register_id, subtotal_amount, tax_amount, "
        "total_amount, created_at, updated_at) VALUES ('" + id + "', 't1', 'r1', 5, 0, 5, 1, 1)");
  }
  // The amounts agree with add_order: one unit at 5 gives a line total of 5, and the payment of 5
  // covers the order's total. Ids derive from the order, so 'o1' gets 'o1-i1' and 'o1-pay1'. The
  // line names product 'p1'.
  void add_order_line_and_payment(const std::string& order_id) {
    run("INSERT INTO order_items (id, tenant_id, order_id, product_id, product_name, unit_price, "
        "quantity, line_total, created_at) VALUES ('" + order_id + "-i1', 't1', '" + order_id +
        "', 'p1', 'Tea', 5, 1, 5, 1)");
    run("INSERT INTO payments (id, tenant_id, order_id, method, amount, created_at) VALUES ('" +
        order_id + "-pay1', 't1', '" + order_id + "', 1, 5, 1)");
  }
  // A pending outbox row written straight into the table; the cached outbox document is dropped
  // so the next pass reads the table.
  void queue_row(const std::string& change_id, int64_t sequence, const std::string& entity_key,
                 const std::string& fingerprint, const std::string& payload,
                 int64_t next_attempt_at = 0) {
    run("INSERT INTO sync_outbox (change_id, sequence, entity_key, fingerprint, payload, state, "
        "attempts, next_attempt_at, created_at, updated_at) VALUES ('" + change_id + "', " +
        std::to_string(sequence) + ", '" + entity_key + "', '" + fingerprint + "', '" + payload +
        "', 'pending', 0, " + std::to_string(next_attempt_at) + ", 1, 1)");
    invalidate_document_scope(scope_, "sync.outbox");
  }
  // The state table keeps a single row under id 1. The upsert works whether or not that row exists
  // yet, and on a conflict it changes next_sequence alone.
  void set_next_sequence(int64_t next) {
    run("INSERT INTO sync_outbox_state (id, next_sequence, updated_at) VALUES (1, " +
        std::to_string(next) + ", 1) ON CONFLICT(id) DO UPDATE SET next_sequence = " +
        std::to_string(next));
    invalidate_document_scope(scope_, "sync.outbox");
  }

  // A failed collection is recorded as a test failure and returned as an empty list, so a test
  // that expects no changes cannot pass by way of an error.
  std::vector<Json> pass(const LanServices& lan = *standalone_lan_services()) {
    auto changes = collect_dirty_changes(scope_, lan);
    EXPECT_TRUE(changes.ok()) << (changes.ok() ? "" : changes.error().message);
    return changes.ok() ? *changes : std::vector<Json>{};
  }
  // change_id, sequence, entity_key, state and the stored change of every outbox row.
  Json outbox() {
    // The change id breaks ties between equal sequences, which keeps whole-array comparisons
    // stable.
    return rows("SELECT change_id, sequence, entity_key, state, payload FROM sync_outbox "
                "ORDER BY sequence, change_id");
  }
  Json journal() { return rows("SELECT collection, entity_id, revision FROM sync_dirty_entities"); }
};

}  // namespace pos
