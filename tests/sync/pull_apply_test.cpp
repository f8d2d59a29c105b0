// Applying pulled pages: local changes not yet pushed win, unknown types and refused records are
// listed for review without stopping the page, payment records go last through the record
// engine, every synced table can be written, and the outbox book follows what was applied.
#include "core/sync/pull_apply.h"

#include <gtest/gtest.h>

#include <cctype>

#include "core/api_runtime/industry/record_upsert.h"
#include "core/local_db/sql_helpers.h"
#include "core/sync/sync_entities.h"
#include "core/sync/sync_outbox.h"
#include "tests/support/temp_store_env.h"
#include "tests/sync/push_fixture.h"

namespace pos {
namespace {

using testing_support::stored_document;

SyncPulledChange change_of(std::string type, std::string id, Json payload, std::string operation = "upsert",
                           std::optional<std::string> change_id = std::nullopt) {
  SyncPulledChange change;
  change.entity_type = std::move(type);
  change.entity_id = std::move(id);
  change.payload = std::move(payload);
  change.operation = std::move(operation);
  change.change_id = std::move(change_id);
  change.terminal_id = "r2";
  return change;
}

Json product(const std::string& id, const std::string& name) {
  return Json{{"id", id}, {"tenantId", "t1"}, {"locationId", "l1"}, {"name", name}, {"price", 2.5}};
}

// A failed apply is recorded here with its message and gives -1, so the caller's comparison fails
// too. Cases that expect an error call apply_pulled_changes themselves.
int64_t applied(SyncPushStore& t, const std::vector<SyncPulledChange>& changes) {
  Result<int64_t> result = apply_pulled_changes(t.state_, changes);
  if (!result.ok()) {
    ADD_FAILURE() << result.error().message;
    return -1;
  }
  return *result;
}

// A missing status document reads as an empty object and a missing list as null, so a size check
// then sees 0 instead of an exception.
Json conflicts(const SyncPushStore& t) {
  return stored_document(t.scope_, "sync.lastStatus").value_or(Json::object()).value("recentConflicts", Json());
}

void use_record_engine(SyncPushStore& t) { t.runtime_->steps.write_replica_record = write_pulled_industry_record; }

const std::vector<PushCase> kCases = {
    {"PendingLocalChangeWinsUnlessTheRecordsMatch",
     [](SyncPushStore& t) {
       t.add_product("p1", "Local");
       t.add_product("p2", "Same");
       (void)t.pass();  // both now pending in the outbox
       std::optional<Json> same = load_entity_row(t.scope_, "product:p2");
       ASSERT_TRUE(same.has_value());
       // p1 differs from its pending local record, so it is skipped and stays pending for the
       // push. p2 was read back from the store and matches, so nothing local would be lost: it is
       // the 1 counted, and its outbox entry becomes superseded.
       EXPECT_EQ(applied(t, {change_of("product", "p1", product("p1", "Cloud")), change_of("product", "p2", *same)}), 1);
       EXPECT_EQ(t.rows("SELECT name FROM products WHERE id = 'p1'")[0]["name"], "Local");
       EXPECT_EQ(t.states(), Json::parse(R"([{"entityKey":"product:p1","state":"pending"},
                                             {"entityKey":"product:p2","state":"superseded"}])"));
     }},
    {"DirtyAuditLogIsApplied",
     [](SyncPushStore& t) {
       // The journal row marks a1 as changed locally and not yet pushed. A pending product holds
       // the cloud's version back, as in the case above; an audit log is taken anyway.
       t.run("INSERT INTO sync_dirty_entities (collection, entity_id, operation, revision, changed_at) "
             "VALUES ('auditLogs', 'a1', 'upsert', 1, 1)");
       Json payload{{"id", "a1"}, {"tenantId", "t1"}, {"eventType", 1}, {"description", "x"}, {"createdAt", 1}};
       EXPECT_EQ(applied(t, {change_of("auditLog", "a1", payload)}), 1);
       EXPECT_EQ(t.rows("SELECT id FROM audit_logs"), Json::parse(R"([{"id":"a1"}])"));
     }},
    {"PaymentsGoLastThroughTheRecordEngineAndLeaveNoJournal",
     [](SyncPushStore& t) {
       use_record_engine(t);
       t.add_order("o1");
       t.run("INSERT INTO payments (id, tenant_id, order_id, method, amount, created_at) "
             "VALUES ('o1-pay1', 't1', 'o1', 1, 5, 1)");
       // Clears what the setup journalled, so that the empty journal checked below speaks for the
       // pull alone and the delete of o1-pay1 meets no unpushed local change.
       t.run("DELETE FROM sync_dirty_entities");
       Json payment{{"id", "pay2"}, {"orderId", "o9"}, {"method", 1}, {"amount", 5}};
       Json order{{"id", "o9"}, {"tenantId", "t1"}, {"registerId", "r1"}, {"subtotalAmount", 5},
                  {"taxAmount", 0}, {"totalAmount", 5}};
       // The payment comes before its order in the page and is still written.
       EXPECT_EQ(applied(t, {change_of("payment", "pay2", payment), change_of("order", "o9", order),
                             change_of("payment", "o1-pay1", nullptr, "delete")}),
                 3);
       EXPECT_EQ(t.rows("SELECT id FROM payments ORDER BY id"), Json::parse(R"([{"id":"pay2"}])"));
       // A pulled write left in the journal would look like a change made on this till and be
       // queued for the push.
       EXPECT_EQ(t.rows("SELECT entity_id FROM sync_dirty_entities"), Json::array());
       // The bases follow the rows: the deleted payment's base has to go, and the written
       // payment's has to be there.
       const SyncOutboxState outbox = load_sync_outbox_state(t.scope_);
       EXPECT_FALSE(outbox.entity_bases.contains("payment:o1-pay1"));
       EXPECT_TRUE(outbox.entity_bases.contains("payment:pay2"));
     }},
    {"AWrittenRowKeepsItsBaseWhenThePageStopsLater",
     [](SyncPushStore& t) {
       // The payment's write fails as a till's own fault would, after the product was written.
       t.runtime_->steps.write_replica_record = [](const ApiState&, std::string_view, const Json&,
                                                   const EntityHashUpsert&) {
         // An error of this kind ends the page. A record that is merely refused is listed instead
         // and the call still succeeds, as with the payment that names no order.
         return Status(Error{500, {}, "disk I/O error"});
       };
       Json payment{{"id", "pay4"}, {"orderId", "o1"}, {"method", 1}, {"amount", 5}};
       Result<int64_t> result = apply_pulled_changes(
           t.state_, {change_of("product", "p1", product("p1", "Cloud")), change_of("payment", "pay4", payment)});
       ASSERT_FALSE(result.ok());
       EXPECT_EQ(t.rows("SELECT name FROM products WHERE id = 'p1'")[0]["name"], "Cloud");
       // The call failed, yet the product's base holds the cloud's payload. Bases are therefore
       // stored along with each row and not gathered for the end of the page, where this failure
       // would have lost them.
       const Json hashes = t.rows("SELECT payload FROM sync_entity_hashes WHERE entity_key = 'product:p1'");
       ASSERT_EQ(hashes.size(), 1u);
       EXPECT_EQ(Json::parse(hashes[0]["payload"].get<std::string>())["name"], "Cloud");
     }},
    {"ARowIsNeverKeptWithoutItsBase",
     [](SyncPushStore& t) {
       // The base's write fails as a till stopped right after the row would leave it: the row goes too.
       use_record_engine(t);
       t.add_order("o1");
       t.run("DELETE FROM sync_dirty_entities");
       // ABORT undoes only the failing INSERT and leaves earlier statements of the same
       // transaction in place. A product or payment row written before its base therefore stays
       // unless the apply code rolls it back, which is what the two empty selects check.
       t.run("CREATE TRIGGER lost_base BEFORE INSERT ON sync_entity_hashes "
             "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
       // The two changes take different write paths, the product's and the record engine's, and go
       // in separate calls, so the failure of one cannot hide the other's.
       for (const SyncPulledChange& change :
            {change_of("product", "p1", product("p1", "Cloud")),
             change_of("payment", "pay5", Json{{"id", "pay5"}, {"orderId", "o1"}, {"method", 1}, {"amount", 5}})}) {
         Result<int64_t> result = apply_pulled_changes(t.state_, {change});
         ASSERT_FALSE(result.ok()) << change.entity_type;
         EXPECT_EQ(result.error().message, "disk I/O error") << change.entity_type;
       }
       EXPECT_EQ(t.rows("SELECT id FROM products WHERE id = 'p1'"), Json::array());
       EXPECT_EQ(t.rows("SELECT id FROM payments WHERE id = 'pay5'"), Json::array());

       // With the trigger gone the same change is offered again and counted, so the rolled-back
       // try left nothing behind that makes it look already applied.
       t.run("DROP TRIGGER lost_base");
       EXPECT_EQ(applied(t, {change_of("product", "p1", product("p1", "Cloud"))}), 1);
       const Json hashes = t.rows("SELECT payload FROM sync_entity_hashes WHERE entity_key = 'product:p1'");
       ASSERT_EQ(hashes.size(), 1u);
       EXPECT_EQ(Json::parse(hashes[0]["payload"].get<std::string>())["name"], "Cloud");
       EXPECT_EQ(load_sync_outbox_state(t.scope_).entity_hashes.count("product:p1"), 1u);
     }},
    {"PaymentNamingNoOrderIsListedNotBooked",
     [](SyncPushStore& t) {
       use_record_engine(t);
       Json payment{{"id", "pay3"}, {"orderId", "missing"}, {"method", 1}, {"amount", 5}};
       // No order has the id "missing", so the record itself is at fault: the call succeeds with 0
       // written, and no base is kept for the payment.
       EXPECT_EQ(applied(t, {change_of("payment", "pay3", payment, "upsert", "c3")}), 0);
       EXPECT_TRUE(t.rows("SELECT entity_key FROM sync_entity_hashes WHERE entity_key = 'payment:pay3'").empty());
       const Json listed = conflicts(t);
       ASSERT_EQ(listed.size(), 1u);
       EXPECT_EQ(listed[0]["conflictId"], "pull-conflict:c3");
       EXPECT_EQ(listed[0]["resolution"], "apply_failed");
     }},
    {"UnknownTypesAreListedNewestFirstAndKeptToFifty",
     [](SyncPushStore& t) {
       Json stored = Json::array();
       for (int i = 0; i < 49; ++i) {
         stored.push_back(Json{{"conflictId", "old" + std::to_string(i)}, {"reviewed", i % 2 == 0}});
       }
       // Takes the id that the pulled n1 will get, so the old entry has to give way to the new one
       // instead of being listed twice.
       stored[0]["conflictId"] = "pull-conflict:n1";
       ASSERT_TRUE(write_document(t.scope_, "sync.lastStatus", Json{{"recentConflicts", stored}}).ok());
       std::vector<SyncPulledChange> page;
       for (const char* id : {"n1", "n2", "n3"}) page.push_back(change_of("widget", "w", nullptr, "upsert", id));
       EXPECT_EQ(applied(t, page), 0);
       const Json listed = conflicts(t);
       // The 3 new entries and the 48 stored ones left after the duplicate n1 make 51, so the
       // last, old48, is cut. New entries go in front but keep their page order, n1 to n3, which
       // puts old1 at index 3 and old47 at index 49.
       ASSERT_EQ(listed.size(), 50u);
       EXPECT_EQ(listed[0]["conflictId"], "pull-conflict:n1");
       EXPECT_EQ(listed[2]["conflictId"], "pull-conflict:n3");
       EXPECT_EQ(listed[3]["conflictId"], "old1");
       EXPECT_EQ(listed[49]["conflictId"], "old47");
       EXPECT_EQ(listed[0]["reviewNote"],
                 "Cloud has a different version than this register. Review and choose which version to keep.");
       int64_t unreviewed = 0;
       for (const Json& entry : listed) unreviewed += entry.value("reviewed", false) ? 0 : 1;
       EXPECT_EQ(stored_document(t.scope_, "sync.lastStatus")->at("unreviewedConflictCount"), unreviewed);
     }},
    {"CatalogDocumentFollowsThePulledProduct",
     [](SyncPushStore& t) {
       ASSERT_TRUE(read_document(t.scope_, "catalog").ok());  // now cached
       // Any operation but "delete" is an upsert.
       EXPECT_EQ(applied(t, {change_of("product", "p7", product("p7", "Pulled"), "DELETE")}), 1);
       // A copy kept from the first read would lack the new name, so the pulled write has to reach
       // the cached catalog as well as the products table.
       Result<std::optional<Json>> after = read_document(t.scope_, "catalog");
       ASSERT_TRUE(after.ok() && after->has_value());
       EXPECT_NE((*after)->dump().find("Pulled"), std::string::npos);
     }},
    {"APulledCustomerKeepsItsNameOnATillThatNeverWroteACustomer",
     [](SyncPushStore& t) {
       // The store as made: its customers table gains `name` with the till's first customer write.
       ASSERT_TRUE(t.rows("SELECT 1 FROM pragma_table_info('customers') WHERE name = 'name'").empty());
       // Unless the missing `name` column is added before this write, the select below fails for
       // want of it.
       Json customer{{"id", "cu1"},     {"tenantId", "t1"},          {"firstName", "Ada"},
                     {"lastName", "Lee"}, {"name", "Ada Lee"}, {"createdAt", "2026-01-01T00:00:00Z"}};
       EXPECT_EQ(applied(t, {change_of("customer", "cu1", customer)}), 1);
       EXPECT_EQ(t.rows("SELECT name FROM customers WHERE id = 'cu1'"), Json::parse(R"([{"name":"Ada Lee"}])"));
     }},
};

class SyncApply : public SyncPushStore, public ::testing::WithParamInterface<PushCase> {};
TEST_P(SyncApply, Case) { GetParam().run(*this); }
INSTANTIATE_TEST_SUITE_P(Cases, SyncApply, ::testing::ValuesIn(kCases), push_case_name);

// Turns a column name into the payload's key: "tenant_id" gives "tenantId". Each underscore is
// dropped and raises the next other character, so two in a row act as one.
std::string camel(const std::string& column) {
  std::string name;
  bool upper = false;
  for (char c : column) {
    if (c == '_') {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

// One upsert of every type outside the canonical collections (the record engine's own left
// aside), each filling its table's NOT NULL columns without a default, pulled into a store of
// each industry: what the store has a table for is written, the rest is listed, nothing stops.
TEST(SyncApplyEveryType, LandsInEveryIndustry) {
  testing_support::TempStoreEnv env;
  for (int64_t industry = 1; industry <= 7; ++industry) {
    const std::filesystem::path scope = env.root() / ("industry" + std::to_string(industry));
    testing_support::make_schema_store(scope, industry);
    ApiState state;
    state.data_dir = scope;
    state.industry_code = industry;
    std::vector<SyncPulledChange> page;
    std::vector<std::string> kept_tables;
    for (const SyncedEntity& entity : synced_entities()) {
      if (entity.handling == EntityHandling::kSpec || entity.collection.starts_with("payment") ||
          entity.collection == "fbrInvoices") {
        continue;
      }
      const std::string table(entity.table);
      auto columns = query_rows_json(scope, "PRAGMA table_info(" + table + ")", {});
      ASSERT_TRUE(columns.ok());
      Json payload{{"id", table + "-1"}};
      for (const Json& column : *columns) {
        // Leaves out what SQLite can fill by itself, with NULL or a default, and the id set above.
        // What stays are the columns without which the INSERT would be refused.
        if (column["notnull"] != 1 || !column["dfltValue"].is_null() || column["name"] == "id") continue;
        const std::string type = column["type"].get<std::string>();
        payload[camel(column["name"])] = type.find("INT") != std::string::npos || type == "REAL" ? Json(1) : Json("x");
      }
      if (!columns->empty()) kept_tables.push_back(table);
      page.push_back(change_of(std::string(entity.entity_type), table + "-1", payload));
    }
    // Pins the number of types covered, since the checks below would also pass with an empty page.
    EXPECT_EQ(page.size(), 14u);
    Result<int64_t> result = apply_pulled_changes(state, page);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, static_cast<int64_t>(kept_tables.size())) << "industry " << industry;
    for (const std::string& table : kept_tables) {
      auto row = query_rows_json(scope, "SELECT id FROM " + table + " WHERE id = ?1", {table + "-1"});
      ASSERT_TRUE(row.ok());
      EXPECT_EQ(row->size(), 1u) << table << " in industry " << industry;
    }
    const Json status = stored_document(scope, "sync.lastStatus").value_or(Json::object());
    // With the count above this accounts for the whole page: one change written per kept table,
    // the others listed. With 14 changes the list's limit of 50 plays no part.
    EXPECT_EQ(status.value("recentConflicts", Json::array()).size(), page.size() - kept_tables.size());
  }
}

// A payload's id is kept only if it is a string; a missing one or the number 5 is replaced by the
// change's entity id, e1. A payload that is not an object, null included, gives a record of the id
// alone.
TEST(SyncApplyRecord, PayloadShapes) {
  const struct {
    Json payload;
    Json record;
  } cases[] = {
      {Json{{"id", "x"}, {"a", 1}}, Json{{"id", "x"}, {"a", 1}}},
      {Json{{"a", 1}}, Json{{"id", "e1"}, {"a", 1}}},
      {Json{{"id", 5}}, Json{{"id", "e1"}}},
      {Json::array({1, 2}), Json{{"id", "e1"}}},
      {Json("text"), Json{{"id", "e1"}}},
      {Json(), Json{{"id", "e1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cloud_record_from_change(change_of("product", "e1", c.payload, "DELETE")), c.record) << c.payload.dump();
  }
}

}  // namespace
}  // namespace pos
