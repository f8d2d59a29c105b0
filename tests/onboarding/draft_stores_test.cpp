/*
 * Checks that a draft's flat store and terminal fields are reconciled with its list of stores,
 * that active stores are built from cloud JSON rows, and that a draft comes back unchanged after
 * saving. Reconciling works in place and in both directions: flat names and details go into the
 * chosen store and terminal, and the chosen ids go back into the flat fields. Those tests use
 * plain values in memory, while the round trip needs a temporary data directory whose schema
 * exists before the first save or count.
 */
#include "core/onboarding/draft_stores.h"

#include <gtest/gtest.h>

#include "core/api_runtime/api_types.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/onboarding_state.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

// The name is derived from the id, such as "Store s1", so a test can tell an untouched store from
// one that reconciling renamed.
OnboardingStore store_of(std::string id, bool is_this = false) {
  return OnboardingStore{id, "Store " + id, std::nullopt, std::nullopt, std::nullopt, is_this, {}, {}};
}

// The terminal carries its store's id itself, so the caller must pass the id of the store it
// pushes the terminal into.
OnboardingTerminal terminal_of(std::string id, std::string store_id, bool is_this = false) {
  return OnboardingTerminal{id, store_id, "T " + id, std::nullopt, false, is_this};
}

TEST(ReconcileDraftStores, EmptyDraftGetsOneStoreWithOneTerminalBothMarked) {
  struct Case {
    std::optional<std::string> store_name, display_name, terminal_name;
    std::string expected_store, expected_terminal;
  };
  // The store name falls back from store_name to display_name to "Main Store". The terminal name
  // falls back straight to "Register 1", so "Biz" never ends up on a terminal.
  for (const Case& c : {Case{"Shop", "Biz", std::nullopt, "Shop", "Register 1"},
                        Case{std::nullopt, "Biz", "Till A", "Biz", "Till A"},
                        Case{std::nullopt, std::nullopt, std::nullopt, "Main Store", "Register 1"}}) {
    DraftData draft;
    draft.store_name = c.store_name;
    draft.display_name = c.display_name;
    draft.terminal_display_name = c.terminal_name;
    draft.store_city = "Lahore";
    reconcile_draft_stores(draft);
    ASSERT_EQ(draft.stores.size(), 1u);
    const OnboardingStore& store = draft.stores[0];
    EXPECT_EQ(store.name, c.expected_store);
    EXPECT_EQ(store.city, "Lahore");
    EXPECT_TRUE(store.is_this_store);
    // Comparing an optional with a plain string is false when the optional is empty, so this also
    // proves that the flat id was filled in.
    EXPECT_EQ(draft.store_id, store.id);
    ASSERT_EQ(store.terminals.size(), 1u);
    EXPECT_EQ(store.terminals[0].display_name, c.expected_terminal);
    EXPECT_TRUE(store.terminals[0].is_this_terminal);
    EXPECT_TRUE(store.terminals[0].is_primary_inventory);
    EXPECT_EQ(store.terminals[0].store_id, store.id);
    EXPECT_EQ(draft.terminal_id, store.terminals[0].id);
    EXPECT_FALSE(store.id.empty());
    EXPECT_NE(store.id, store.terminals[0].id);
  }
}

// A store id that matches nothing is kept as it is, and no store is picked or created in its
// place. The terminal id is still filled, with a value that names none of the listed terminals.
TEST(ReconcileDraftStores, UnknownStoreIdChangesNoStoreButSetsTheTerminalId) {
  DraftData draft;
  draft.store_id = "nowhere";
  draft.stores.push_back(store_of("s1"));
  draft.stores[0].terminals.push_back(terminal_of("k1", "s1"));
  reconcile_draft_stores(draft);
  ASSERT_EQ(draft.stores.size(), 1u);
  EXPECT_EQ(draft.stores[0].name, "Store s1");
  EXPECT_FALSE(draft.stores[0].is_this_store);
  EXPECT_EQ(draft.stores[0].terminals.size(), 1u);
  // The next line dereferences the optional, so an empty one must end the test here.
  ASSERT_TRUE(draft.terminal_id);
  EXPECT_NE(*draft.terminal_id, "k1");
  EXPECT_EQ(draft.store_id, "nowhere");
}

// No flat ids are given, so only the marks decide. Both marked entries stand second in their
// lists, so simply taking the first store or terminal would fail.
TEST(ReconcileDraftStores, PicksTheMarkedStoreAndTerminalAndCopiesTheFlatFields) {
  DraftData draft;
  draft.store_name = "Renamed";
  draft.is_primary_inventory = false;
  draft.stores.push_back(store_of("s1"));
  draft.stores.push_back(store_of("s2", true));
  draft.stores[0].city = "Kept";
  draft.stores[1].city = "Cleared";
  draft.stores[1].terminals.push_back(terminal_of("k1", "s2"));
  draft.stores[1].terminals.push_back(terminal_of("k2", "s2", true));
  reconcile_draft_stores(draft);
  EXPECT_EQ(draft.store_id, "s2");
  EXPECT_EQ(draft.terminal_id, "k2");
  EXPECT_EQ(draft.stores[1].name, "Renamed");
  // The flat city was never set, and the copy carries that absence over too: "Cleared" becomes
  // empty in the chosen store, while "Kept" stays in the other one.
  EXPECT_FALSE(draft.stores[1].city);
  EXPECT_EQ(draft.stores[0].city, "Kept");
  EXPECT_EQ(draft.stores[0].name, "Store s1");
  // The draft has no terminal name, so the default replaces "T k2" on the chosen terminal. Its
  // neighbour k1 keeps "T k1".
  EXPECT_EQ(draft.stores[1].terminals[1].display_name, "Register 1");
  EXPECT_FALSE(draft.stores[1].terminals[1].is_primary_inventory);
  EXPECT_EQ(draft.stores[1].terminals[0].display_name, "T k1");
  EXPECT_FALSE(draft.stores[1].terminals[0].is_this_terminal);
}

TEST(OnboardingStoresFromCloud, BuildsActiveStoresWithTheirTerminalsAndActiveStaff) {
  std::vector<Json> stores = {
      Json::parse(R"({"id":"s1","isActive":true,"city":" Lahore "})"),
      Json::parse(R"({"id":"s2","name":"Gone"})"),  // no isActive: dropped
      Json::parse(R"({"id":7,"name":"Numbered","isActive":1})"),
  };
  // k2 names no store and so appears in none. k3 refers to its store by the text "7", although
  // that store's own id is the number 7.
  std::vector<Json> terminals = {
      Json::parse(R"({"id":"k1","storeId":"s1","isPrimaryInventory":true})"),
      Json::parse(R"({"id":"k2","displayName":"Orphan"})"),
      Json::parse(R"({"id":"k3","storeId":"7","displayName":"Seven","serialHint":"SN"})"),
  };
  // Each user tries another fallback: u1 has no name or role and gets its email and role 3, u3 has
  // no email either and becomes "Staff", and u4 is inactive and dropped.
  std::vector<Json> users = {
      Json::parse(R"({"id":"u1","storeId":"s1","isActive":true,"email":"a@b.c"})"),
      Json::parse(R"({"id":"u2","storeId":"s1","isActive":true,"role":2,"fullName":"Bo",
                      "passwordHash":"h"})"),
      Json::parse(R"({"id":"u3","storeId":"s1","isActive":true})"),
      Json::parse(R"({"id":"u4","storeId":"s1","isActive":false,"email":"x@y.z"})"),
  };
  auto built = onboarding_stores_from_cloud(stores, terminals, users, "s1", "k1");
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[0].name, "Store");
  EXPECT_EQ(built[0].city, "Lahore");
  EXPECT_TRUE(built[0].is_this_store);
  ASSERT_EQ(built[0].terminals.size(), 1u);
  EXPECT_EQ(built[0].terminals[0].display_name, "Register");
  EXPECT_TRUE(built[0].terminals[0].is_this_terminal);
  EXPECT_TRUE(built[0].terminals[0].is_primary_inventory);
  ASSERT_EQ(built[0].staff.size(), 3u);
  EXPECT_EQ(built[0].staff[0].full_name, "a@b.c");
  EXPECT_EQ(built[0].staff[0].role, 3);
  EXPECT_EQ(built[0].staff[1].role, 2);
  EXPECT_EQ(built[0].staff[1].password_hash, "h");
  EXPECT_EQ(built[0].staff[2].full_name, "Staff");
  EXPECT_EQ(built[0].staff[2].email, "");
  EXPECT_EQ(built[1].id, "7");
  EXPECT_FALSE(built[1].is_this_store);
  ASSERT_EQ(built[1].terminals.size(), 1u);
  EXPECT_EQ(built[1].terminals[0].serial_hint, "SN");
  EXPECT_FALSE(built[1].terminals[0].is_primary_inventory);
}

TEST(BoolOrInt, AcceptsBooleansAndIntegersOnly) {
  for (const char* yes : {"true", "1", "-5"}) EXPECT_TRUE(*bool_or_int_from_json(Json::parse(yes)));
  for (const char* no : {"false", "0"}) EXPECT_FALSE(*bool_or_int_from_json(Json::parse(no)));
  // 18446744073709551615 is 2^64 - 1, an integer too large for a signed 64-bit value, and it is
  // refused like the fraction 1.5. Text is not converted either, even when it spells a boolean.
  for (const char* bad : {"1.5", "\"true\"", "null", "18446744073709551615", "[]"}) {
    auto read = bool_or_int_from_json(Json::parse(bad));
    ASSERT_FALSE(read.ok()) << bad;
    EXPECT_EQ(read.error().message, "data did not match any variant of untagged enum BoolOrInt");
  }
}

class DraftRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.data_dir = env_.scope_dir();
    testing_support::make_schema_store(state_.data_dir);
  }
  // The table name is joined into the SQL, so pass only fixed names. A failed query gives -1,
  // which no expected count can equal.
  int64_t count(const char* table) {
    auto rows = query_rows_json(state_.data_dir, std::string("SELECT COUNT(*) AS n FROM ") + table, {});
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? rows->front()["n"].get<int64_t>() : -1;
  }
  testing_support::TempStoreEnv env_;
  ApiState state_;
};

TEST_F(DraftRoundTrip, TwoStoresThreeTerminalsTwoStaffLoadBackEqual) {
  OnboardingStateFile document = normalize_onboarding_state(OnboardingStateFile{});
  // This is a reference into the document, so every change below is part of what gets saved and
  // compared.
  DraftData& draft = *document.draft;
  draft.display_name = "Biz";
  draft.industry = 2;
  draft.module_keys = std::vector<std::string>{"dashboard", "checkout"};
  draft.stores.push_back(store_of("s1", true));
  draft.stores.push_back(store_of("s2"));
  draft.stores[0].address = "Mall Road";
  draft.stores[0].terminals.push_back(terminal_of("k1", "s1", true));
  draft.stores[0].terminals.push_back(terminal_of("k2", "s1"));
  draft.stores[1].terminals.push_back(terminal_of("k3", "s2"));
  draft.stores[1].terminals[0].serial_hint = "SN-3";
  OnboardingStaff owner;
  owner.id = "e1";
  owner.store_id = "s1";
  owner.full_name = "Owner";
  owner.email = "o@x.pk";
  owner.role = 1;
  owner.password_hash = "hash";
  // The cashier starts as a copy of the owner and keeps the owner's email and name, so two staff
  // rows differ by id and store but share an email.
  OnboardingStaff cashier = owner;
  cashier.id = "e2";
  cashier.store_id = "s2";
  cashier.role = 3;
  cashier.password_hash.clear();
  cashier.shift_timing = "9-5";
  draft.stores[0].staff.push_back(owner);
  draft.stores[1].staff.push_back(cashier);
  // Reconciling comes before the save, so the document used for comparison already holds the ids
  // and names it fills in.
  reconcile_draft_stores(draft);
  ASSERT_TRUE(save_onboarding_state(state_.data_dir, document).ok());

  // Drops the cached document so that the load has to rebuild it from the tables instead of
  // answering from memory.
  invalidate_document_scope(state_.data_dir, "onboarding");
  OnboardingStateFile loaded = load_onboarding_document(state_.data_dir).value();
  EXPECT_EQ(onboarding_state_to_json(loaded).dump(), onboarding_state_to_json(document).dump());
  EXPECT_EQ(count("onboarding_state"), 1);
  EXPECT_EQ(count("onboarding_draft"), 1);
  EXPECT_EQ(count("onboarding_draft_modules"), 2);
  EXPECT_EQ(count("onboarding_draft_stores"), 2);
  // Terminals are counted over both stores: two in s1 and one in s2.
  EXPECT_EQ(count("onboarding_draft_terminals"), 3);
  EXPECT_EQ(count("onboarding_draft_staff"), 2);
}

}  // namespace
}  // namespace pos
