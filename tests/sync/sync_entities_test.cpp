/*
 * Checks the map between stored collections and the entity types that sync uses, and the loading
 * of one record by its "type:id" key. The map tests compare it in both directions with the store's
 * own table lists, so an entry missing on either side fails. The loader tests insert rows with SQL
 * and read them back through the key, including keys that must yield nothing.
 */
#include "core/sync/sync_entities.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/local_db/collection_tables.h"
#include "core/local_db/operational_tables.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/sync/sync_journal_fixture.h"

namespace pos {
namespace {

// Linear search by collection name. The pointer refers to the entry in the map itself, and null
// means the map has no such collection.
const SyncedEntity* row_of_collection(std::string_view collection) {
  for (const SyncedEntity& entity : synced_entities()) {
    if (entity.collection == collection) return &entity;
  }
  return nullptr;
}

// A retail store with one tenant, store, location and register; the map's pure lookups share it
// with the loader's tests.
class SyncEntityMap : public SyncJournalStore {
 protected:
  // Inserts the order before its items, as the items refer to it by order_id. The totals agree:
  // two lines of 5 give the subtotal of 10, and tax of 1 makes 11.
  void add_order_with_two_items() {
    run("INSERT INTO orders (id, tenant_id, register_id, subtotal_amount, tax_amount, "
        "total_amount, created_at, updated_at) VALUES ('o1', 't1', 'r1', 10, 1, 11, 1, 1)");
    for (const char* item : {"i1", "i2"}) {
      run(std::string("INSERT INTO order_items (id, tenant_id, order_id, product_id, "
                      "product_name, unit_price, quantity, line_total, created_at) VALUES ('") +
          item + "', 't1', 'o1', 'p1', 'Tea', 5, 1, 5, 1)");
    }
  }
};

TEST_F(SyncEntityMap, MatchesTheStoresOwnLists) {
  std::set<std::string_view> types;
  std::set<std::string_view> collections;
  for (const SyncedEntity& entity : synced_entities()) {
    types.insert(entity.entity_type);
    collections.insert(entity.collection);
  }
  // The sets drop duplicates, so equal sizes prove that each type and each collection occurs once.
  // A new synced entity changes all three numbers.
  EXPECT_EQ(synced_entities().size(), 88u);
  EXPECT_EQ(types.size(), 88u);
  EXPECT_EQ(collections.size(), 88u);

  std::set<std::string_view> spec;
  for (const CollectionTable& table : collection_tables()) {
    const SyncedEntity* entity = row_of_collection(table.collection);
    ASSERT_NE(entity, nullptr) << table.collection;
    EXPECT_EQ(entity->handling, EntityHandling::kSpec) << table.collection;
    EXPECT_EQ(entity->table, table.table) << table.collection;
    spec.insert(table.collection);
  }
  // The numbers fit together: 69 spec entities are part of the 75 journaled ones, which leaves 6
  // that are journaled directly and 13 of the 88 that are not journaled.
  EXPECT_EQ(spec.size(), 69u);

  std::set<std::string_view> journaled;
  for (const SyncedCollection& synced : synced_collections()) {
    const SyncedEntity* entity = row_of_collection(synced.collection);
    ASSERT_NE(entity, nullptr) << synced.collection;
    EXPECT_TRUE(entity->handling == EntityHandling::kSpec ||
                entity->handling == EntityHandling::kDirectJournaled)
        << synced.collection;
    EXPECT_EQ(entity->table, synced.table) << synced.collection;
    journaled.insert(synced.collection);
  }
  EXPECT_EQ(journaled.size(), 75u);
  // The loops above went from the store's lists to the map. This one goes the other way and
  // catches an entity whose handling claims a journal or spec table that the store's lists don't
  // have.
  for (const SyncedEntity& entity : synced_entities()) {
    const bool is_journaled = entity.handling == EntityHandling::kSpec ||
                              entity.handling == EntityHandling::kDirectJournaled;
    EXPECT_EQ(is_journaled, journaled.contains(entity.collection)) << entity.collection;
    EXPECT_EQ(entity.handling == EntityHandling::kSpec, spec.contains(entity.collection))
        << entity.collection;
  }
}

TEST_F(SyncEntityMap, LooksUpBothWaysExactly) {
  EXPECT_EQ(collection_entity_type("hotelRoomTypes"), "roomType");
  EXPECT_EQ(collection_entity_type("inventory"), "inventory");
  EXPECT_EQ(collection_entity_type("productBatches"), "productBatch");
  // "order" is an entity type and not a collection, so this direction must not accept it.
  EXPECT_EQ(collection_entity_type("order"), std::nullopt);
  EXPECT_EQ(collection_entity_type(""), std::nullopt);

  const auto order = entity_type_collection("order");
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->scope, "syncReplica");
  EXPECT_EQ(order->collection, "orders");
  EXPECT_EQ(entity_type_collection("category")->scope, "catalog");
  EXPECT_EQ(entity_type_collection("user")->scope, "auth");
  // Lookups are case-sensitive, and a collection name is not taken for a type.
  for (const char* unknown : {"Order", "orders", ""}) {
    EXPECT_FALSE(entity_type_collection(unknown).has_value()) << unknown;
  }
}

TEST_F(SyncEntityMap, SplitsKeysAtTheFirstColon) {
  struct Case {
    const char* key;
    const char* type;
    const char* id;
  };
  // Only the first colon separates, so "order:ord:7" keeps "ord:7" as its id. A key with no colon
  // gets the type "item", and an empty type or id is passed on as it is.
  const Case cases[] = {
      {"order:ord:7", "order", "ord:7"}, {":x", "", "x"}, {"x:", "x", ""}, {"ord_1", "item", "ord_1"}};
  for (const Case& c : cases) {
    const auto [type, id] = split_entity_key(c.key);
    EXPECT_EQ(type, c.type) << c.key;
    EXPECT_EQ(id, c.id) << c.key;
  }
}

// An order is loaded as a whole record with its children, while a payment comes back as its plain
// row.
TEST_F(SyncEntityMap, LoadsCanonicalRecordsAndDirectRows) {
  add_order_with_two_items();
  const auto order = load_entity_row(scope_, "order:o1");
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->value("id", ""), "o1");
  ASSERT_TRUE(order->contains("items"));
  EXPECT_EQ((*order)["items"].size(), 2u);
  // No payment exists yet, so the field is an empty array and not absent.
  EXPECT_EQ((*order)["payments"], Json::array());

  // Three ways to get nothing: a known type with no such row, a key without a type, and a type in
  // the wrong case for an order that does exist.
  EXPECT_FALSE(load_entity_row(scope_, "order:missing").has_value());
  EXPECT_FALSE(load_entity_row(scope_, "ord_1").has_value());
  EXPECT_FALSE(load_entity_row(scope_, "Order:o1").has_value());

  run("INSERT INTO payments (id, tenant_id, order_id, method, amount, created_at) VALUES ('p1', "
      "'t1', 'o1', 1, 11, 1)");
  const auto payment = load_entity_row(scope_, "payment:p1");
  ASSERT_TRUE(payment.has_value());
  EXPECT_EQ(payment->value("id", ""), "p1");
  EXPECT_FALSE(payment->contains("items"));
  EXPECT_FALSE(payment->contains("payments"));
}

// Uses its own pharmacy store, separate from the fixture's retail one, because the claims table is
// needed here.
TEST_F(SyncEntityMap, PullOnlyTypesLoadNothing) {
  testing_support::TempStoreEnv env;
  const auto scope = env.scope_dir("pharmacy");
  testing_support::make_schema_store(scope, 2);
  ASSERT_TRUE(execute_sql(scope,
                          "INSERT INTO tenants (id, name, industry, created_at, updated_at) "
                          "VALUES ('t1', 'T', 'pharmacy', 0, 0)",
                          {})
                  .ok());
  ASSERT_TRUE(execute_sql(scope,
                          "INSERT INTO pharmacy_claims (id, tenant_id, claim_number, created_at) "
                          "VALUES ('c1', 't1', 'N1', 1)",
                          {})
                  .ok());
  // Proves that the row is there, so the empty result below is due to the type and not to a
  // missing record.
  EXPECT_EQ(query_rows_json(scope, "SELECT id FROM pharmacy_claims", {})->size(), 1u);
  EXPECT_FALSE(load_entity_row(scope, "pharmacyClaim:c1").has_value());
}

}  // namespace
}  // namespace pos
