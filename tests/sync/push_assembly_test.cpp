/*
 * Tests how pending journal entries become the JSON changes of a push: which payload, base and
 * numbering each object carries, and which entries are left out. Some cases hand entries made by
 * entry_of straight to build_push_changes through assemble, while the base and deleted-row cases
 * call the fixture's pass(), which works through the outbox. An upsert's payload is read from the
 * tables at assembly time, so rows must be stored before either call. A delete relies on what its
 * entry holds.
 */
#include "core/sync/push_assembly.h"

#include <gtest/gtest.h>

#include "tests/sync/sync_journal_fixture.h"

namespace pos {
namespace {

// A cluster that has given every change the same branch sequence.
class NumberingLan final : public LanServices {
 public:
  std::optional<int64_t> assigned_branch_sequence(std::string_view change_id) const override {
    asked_for.emplace_back(change_id);
    return 42;
  }
  // Mutable because the lookup that fills it is a const override.
  mutable std::vector<std::string> asked_for;
};

SyncPendingChange entry_of(std::string entity_key, Json change, std::string change_id = "c1") {
  SyncPendingChange entry;
  entry.entity_key = std::move(entity_key);
  entry.change = std::move(change);
  entry.change_id = std::move(change_id);
  return entry;
}

class SyncPushAssembly : public SyncJournalStore {
 protected:
  std::vector<Json> assemble(const std::vector<SyncPendingChange>& entries,
                             const std::map<std::string, Json>& bases = {},
                             const LanServices& lan = *standalone_lan_services()) {
    return build_push_changes(scope_, entries, bases, lan);
  }
};

TEST_F(SyncPushAssembly, OrdersCarryTheirLinesAndPayments) {
  add_order("o1");
  add_order_line_and_payment("o1");
  add_order("o2");
  const Json upsert = {{"entityType", "order"}, {"operation", "upsert"}};
  const std::vector<Json> changes = assemble({entry_of("order:o1", upsert, "c1"),
                                              entry_of("order:o2", upsert, "c2"),
                                              entry_of("order:o1", upsert, "c3")});
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0]["payload"]["id"], "o1");
  EXPECT_EQ(changes[0]["payload"]["items"].size(), 1u);
  EXPECT_EQ(changes[0]["payload"]["items"][0]["id"], "o1-i1");
  EXPECT_EQ(changes[0]["payload"]["payments"].size(), 1u);
  EXPECT_EQ(changes[0]["payload"]["payments"][0]["id"], "o1-pay1");
  // An order without children gets empty arrays, not absent fields.
  EXPECT_EQ(changes[1]["payload"]["items"], Json::array());
  EXPECT_EQ(changes[1]["payload"]["payments"], Json::array());
  // Two entries of one order both carry its row.
  EXPECT_EQ(changes[2]["payload"], changes[0]["payload"]);
  EXPECT_EQ(changes[2]["changeId"], "c3");
  EXPECT_EQ(changes[0]["entityId"], "o1");
}

TEST_F(SyncPushAssembly, ChangeIdAndBranchSequenceOnlyWithAChangeId) {
  add_product("p1");
  const Json upsert = {{"entityType", "product"}, {"entityId", "p1"}, {"operation", "upsert"}};
  NumberingLan lan;
  const std::vector<Json> changes =
      assemble({entry_of("product:p1", upsert, "c1"), entry_of("product:p1", upsert, "")}, {}, lan);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0]["changeId"], "c1");
  EXPECT_EQ(changes[0]["branchSequence"], 42);
  EXPECT_FALSE(changes[1].contains("changeId"));
  EXPECT_FALSE(changes[1].contains("branchSequence"));
  // Two entries lead to one lookup: the numbering service is not asked about the entry that goes
  // out without a changeId.
  EXPECT_EQ(lan.asked_for, std::vector<std::string>{"c1"});
  // Without the LAN no object has a branch sequence.
  EXPECT_FALSE(assemble({entry_of("product:p1", upsert)})[0].contains("branchSequence"));
}

TEST_F(SyncPushAssembly, MissingRowsAreLeftOutAndDeletesSendTheirStoredPayload) {
  add_product("p1");
  const std::vector<Json> changes = assemble({
      entry_of("product:gone", {{"operation", "upsert"}}, "c1"),
      entry_of("order:gone", {{"operation", "upsert"}}, "c2"),
      entry_of("product:p9",
               {{"operation", "delete"}, {"payload", {{"id", "p9"}, {"name", "Old"}}}}, "c3"),
      entry_of("product:p8", {{"operation", "delete"}}, "c4"),
      entry_of("product:p7", {{"operation", "delete"}, {"payload", "kept as it is"}}, "c5"),
      entry_of("product:p1", {{"entityType", "product"}}, "c6"),
  });
  // Six entries go in and four come out: the upserts of product:gone and order:gone find no row to
  // read and are dropped, so the p9 delete moves up to index 0.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0]["payload"], (Json{{"id", "p9"}, {"name", "Old"}}));
  EXPECT_EQ(changes[0]["entityType"], "product");
  EXPECT_EQ(changes[0]["entityId"], "p9");
  // A delete with no stored payload falls back to an object holding just the id from the key.
  EXPECT_EQ(changes[1]["payload"], (Json{{"id", "p8"}}));
  EXPECT_EQ(changes[2]["payload"], "kept as it is");
  // Entry c6 names no operation, and upsert is the default.
  EXPECT_EQ(changes[3]["operation"], "upsert");
  EXPECT_EQ(changes[3]["payload"]["name"], "Tea");
}

TEST_F(SyncPushAssembly, AQueuedUpsertWhoseRowWasDeletedStaysQueued) {
  add_product("p1");
  ASSERT_EQ(pass().size(), 1u);
  run("DELETE FROM products WHERE id = 'p1'");
  run("DELETE FROM sync_dirty_entities");  // assembly runs before the deletion is collected
  EXPECT_TRUE(pass().empty());
  // The missing row keeps the change out of the batch but does not settle its outbox entry.
  const Json rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["state"], "pending");
}

TEST_F(SyncPushAssembly, BaseAppearsOnceTheHashRowHasAPayload) {
  add_product("p1");
  const std::vector<Json> first = pass();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].contains("base"));

  run("INSERT INTO sync_entity_hashes (entity_key, fingerprint, updated_at) VALUES "
      "('product:p1', 'acked', 1)");
  // The hash row exists now but holds no payload, and a fingerprint alone does not make a base.
  ASSERT_EQ(pass().size(), 1u);
  EXPECT_FALSE(pass()[0].contains("base"));

  run("UPDATE sync_entity_hashes SET payload = '{\"id\":\"p1\",\"name\":\"Old tea\"}'");
  const std::vector<Json> changes = pass();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["base"], (Json{{"id", "p1"}, {"name", "Old tea"}}));

  // The journaled pass carries the refreshed base too.
  rename_product("p1", "Green tea");
  // The rename changes the payload to send, not the base, which stays the hash row's Old tea
  // rather than the earlier local name.
  const std::vector<Json> journaled = pass();
  ASSERT_EQ(journaled.size(), 1u);
  EXPECT_EQ(journaled[0]["base"], (Json{{"id", "p1"}, {"name", "Old tea"}}));
}

TEST_F(SyncPushAssembly, IndexesOrdersAndAttachesChildren) {
  // Covers a row with a field already called items, a numeric id and a repeated id. Children
  // replace the field, the numeric id gets no items and no index entry, and of the two o1 rows the
  // later one, with n = 2, wins in the index.
  std::vector<Json> orders = {{{"id", "o1"}, {"items", "column"}}, {{"id", 7}}, {{"id", "o1"}, {"n", 2}}};
  attach_order_children(orders, {{"o1", {Json{{"id", "i1"}}}}}, {});
  EXPECT_EQ(orders[0]["items"], (Json::array({Json{{"id", "i1"}}})));
  EXPECT_EQ(orders[0]["payments"], Json::array());
  EXPECT_FALSE(orders[1].contains("items"));
  const OrdersById index = index_orders_by_id(orders);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ((*index.at("o1"))["n"], 2);

  EXPECT_EQ(pending_order_id(entry_of("order:o1", Json::object())), "o1");
  // An explicit entityType and entityId win over the key: this product key yields o9, while the
  // order key marked as a product below yields nothing.
  EXPECT_EQ(pending_order_id(entry_of("product:o1", {{"entityType", "order"}, {"entityId", "o9"}})),
            "o9");
  EXPECT_EQ(pending_order_id(entry_of("order:o1", {{"entityType", "product"}})), std::nullopt);
}

}  // namespace
}  // namespace pos
