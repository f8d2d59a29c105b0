/*
 * Checks that an onboarding document written to a local store and read back comes out nested and
 * normalised. The fixture gives a test its own temporary store with the schema in place. The tests
 * then send JSON through persist and compare what read rebuilds, or count table rows directly with
 * SQL. Both helpers open the same scope through the connection registry, so the data passes
 * through the database in between.
 */
#include "core/local_db/onboarding_document_store.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::TempStoreEnv;

class OnboardingDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = env_.scope_dir();
    testing_support::make_schema_store(scope_);
  }
  // A failed ASSERT in a void helper leaves only the helper, so the calling test carries on and
  // its later checks run against whatever the store holds.
  void persist(const Json& document) {
    Status written = with_connection(
        scope_, [&](sqlite3* db) { return persist_onboarding_document(db, document); });
    ASSERT_TRUE(written.ok()) << written.error().message;
  }
  // The result has two layers: an error, or a success whose optional may be empty. Either one
  // records a failure and yields a null Json, so the caller's comparisons can still run without
  // dereferencing nothing.
  Json read() {
    auto read = with_connection(scope_, [&](sqlite3* db) { return read_onboarding_document(db); });
    EXPECT_TRUE(read.ok() && *read);
    return read.ok() && *read ? **read : Json();
  }
  Json rows(const std::string& sql) {
    auto result = query_rows_json(scope_, sql, {});
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? Json(*result) : Json();
  }
  TempStoreEnv env_;
  fs::path scope_;
};

TEST_F(OnboardingDocumentTest, EmptyStoreReadsUninitializedWithoutDraft) {
  EXPECT_EQ(read(), Json::parse(
                        R"({"state":"Uninitialized","tenantId":null,"lastPublishError":null,
                            "draft":null})"));
}

TEST_F(OnboardingDocumentTest, DraftRoundTripsNestedUnderItsStores) {
  persist(Json::parse(R"({
    "state":"Drafting","tenantId":"t1",
    "draft":{"tenantId":"t1","displayName":"Shop","industry":1,"isPrimaryInventory":true,
             "moduleKeys":["a",3,"b","a"],
             "stores":[{"id":"s1","name":"Main","isThisStore":true,
                        "terminals":[{"id":"k1","storeId":"elsewhere","isThisTerminal":true}],
                        "staff":[{"id":"e1","fullName":"Eve","role":2.0}]},
                       {"id":"s2","isThisStore":1}]}})"));
  Json document = read();
  EXPECT_EQ(document["state"], "Drafting");
  Json draft = document["draft"];
  EXPECT_EQ(draft["id"], 1);
  EXPECT_TRUE(draft["updatedAt"].is_number_integer());
  EXPECT_EQ(draft["isPrimaryInventory"], true);
  EXPECT_EQ(draft["industry"], 1);
  // From ["a",3,"b","a"] the number is dropped and the repeated "a" counts at its last position,
  // which leaves b before a.
  EXPECT_EQ(draft["moduleKeys"], Json::parse(R"(["b","a"])"));
  ASSERT_EQ(draft["stores"].size(), 2u);
  Json main = draft["stores"][0];
  EXPECT_EQ(main["isThisStore"], true);
  // The terminal was sent with storeId "elsewhere"; the store it is nested under decides instead.
  EXPECT_EQ(main["terminals"][0]["storeId"], "s1");
  EXPECT_EQ(main["terminals"][0]["displayName"], "Terminal");
  EXPECT_EQ(main["terminals"][0]["isThisTerminal"], true);
  EXPECT_EQ(main["terminals"][0]["isPrimaryInventory"], false);
  // The role went in as the floating-point 2.0 and comes back as 4, not 2.
  EXPECT_EQ(main["staff"][0]["role"], 4);
  EXPECT_EQ(main["staff"][0]["email"], "");
  EXPECT_EQ(main["staff"][0]["passwordHash"], "");
  Json second = draft["stores"][1];
  EXPECT_EQ(second["name"], "Store");
  // Sent as the number 1, which is not taken as a boolean true.
  EXPECT_EQ(second["isThisStore"], false);
  EXPECT_EQ(second["terminals"], Json::array());
  EXPECT_EQ(second["staff"], Json::array());

  // The document read back persists again unchanged, its draft id and time ignored.
  persist(document);
  Json again = read();
  again["draft"].erase("updatedAt");
  document["draft"].erase("updatedAt");
  EXPECT_EQ(again, document);
}

TEST_F(OnboardingDocumentTest, StoresWithoutIdsGetDistinctTimeIdsSharedByTheirChildren) {
  persist(Json::parse(R"({"draft":{"stores":[
    {"terminals":[{}, {}],"staff":[{}]},{"name":"Second"}]}})"));
  Json stores = read()["draft"]["stores"];
  ASSERT_EQ(stores.size(), 2u);
  // Thirteen or more digits fit a count of milliseconds since the epoch.
  const std::regex store_id("store-[0-9]{13,}");
  std::string first = stores[0]["id"];
  EXPECT_TRUE(std::regex_match(first, store_id)) << first;
  // Both ids are made within one persist call, so the time alone could repeat; they must differ
  // all the same.
  EXPECT_NE(first, stores[1]["id"].get<std::string>());
  ASSERT_EQ(stores[0]["terminals"].size(), 2u);
  EXPECT_NE(stores[0]["terminals"][0]["id"], stores[0]["terminals"][1]["id"]);
  EXPECT_EQ(stores[0]["terminals"][1]["storeId"], first);
  EXPECT_EQ(stores[0]["staff"][0]["storeId"], first);
}

TEST_F(OnboardingDocumentTest, EmptyStateAndNullDraftClearEveryDraftTable) {
  persist(Json::parse(R"({"state":"Drafting","draft":{"moduleKeys":["a"],
                          "stores":[{"id":"s","terminals":[{}],"staff":[{}]}]}})"));
  // An empty state reads back as Uninitialized, and the null draft has to remove the rows left by
  // the first persist, nested ones included.
  persist(Json::parse(R"({"state":"","draft":null})"));
  EXPECT_EQ(read()["state"], "Uninitialized");
  EXPECT_EQ(read()["draft"], Json());
  for (const char* table : {"onboarding_draft", "onboarding_draft_modules",
                            "onboarding_draft_stores", "onboarding_draft_terminals",
                            "onboarding_draft_staff"}) {
    EXPECT_EQ(rows(std::string("SELECT count(*) AS n FROM ") + table),
              Json::parse(R"([{"n":0}])"))
        << table;
  }
}

}  // namespace
}  // namespace pos
