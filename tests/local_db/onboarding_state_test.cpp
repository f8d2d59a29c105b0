/*
 * Covers the typed onboarding state: converting it from and to JSON, normalising it, and loading
 * and saving it in a store. The JSON tests work purely in memory, where a document that does not
 * fit the expected types yields an empty optional instead of a partial result. The fixture tests
 * go through a temporary store, saving a document and loading it back. A scope without a saved
 * document loads as the default state, not as an error.
 */
#include "core/local_db/onboarding_state.h"

#include <gtest/gtest.h>

#include "core/local_db/document_layer.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

using testing_support::TempStoreEnv;

// Json::parse throws on text that is not JSON, so an empty result here means that valid JSON had
// the wrong shape.
std::optional<OnboardingStateFile> parse(const char* text) {
  return onboarding_state_from_json(Json::parse(text));
}

TEST(OnboardingStateJson, ReadsByNameAndIgnoresUnknownMembers) {
  auto document = parse(R"({"state":"Bound","tenantId":"t1","extra":5,
      "draft":{"industry":9,"posApiUrl":"https://x","isPrimaryInventory":false,"moduleKeys":["a"],
               "stores":[{"id":"s1","name":"Main","isThisStore":true,"city":null,
                          "terminals":[{"id":"k1","storeId":"s1","displayName":"R1",
                                        "isPrimaryInventory":true,"isThisTerminal":true}],
                          "staff":[{"id":"e1","storeId":"s1","fullName":"Eve","email":"",
                                    "role":2,"passwordHash":"h"}]}]},
      "lastPublishError":null})");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->state, "Bound");
  EXPECT_EQ(document->tenant_id, "t1");
  ASSERT_TRUE(document->draft);
  EXPECT_EQ(document->draft->industry, 9);
  EXPECT_EQ(document->draft->is_primary_inventory, false);
  ASSERT_EQ(document->draft->stores.size(), 1u);
  EXPECT_EQ(document->draft->stores[0].terminals[0].display_name, "R1");
  EXPECT_EQ(document->draft->stores[0].staff[0].role, 2);
  EXPECT_EQ(document->draft->stores[0].staff[0].password_hash, "h");
  // A null member and an absent one both end up as an empty optional.
  EXPECT_FALSE(document->last_publish_error);
}

TEST(OnboardingStateJson, MalformedMembersMakeTheWholeDocumentUnreadable) {
  // One bad member anywhere rejects the document, however deep it sits. The large industry value
  // is 2^64 - 1, beyond a signed 64-bit integer, and 1.5 is not accepted as an integer either. The
  // last array has five elements where the positional form takes four.
  const char* malformed[] = {
      R"({"tenantId":"t1"})",                                   // state missing
      R"({"state":1})",                                         // state not a text
      R"({"state":"Bound","tenantId":"t1","draft":{"industry":"9"}})",
      R"({"state":"Bound","draft":{"industry":1.5}})",
      R"({"state":"Bound","draft":{"industry":18446744073709551615}})",
      R"({"state":"Bound","draft":{"stores":null}})",
      R"({"state":"Bound","draft":{"stores":[{"id":"s","name":"n","terminals":[],"staff":[]}]}})",
      R"({"state":"Bound","draft":{"stores":[{"id":"s","name":"n","isThisStore":true,"terminals":[],
          "staff":[{"id":"e","storeId":"s","fullName":"F","role":3}]}]}})",  // staff without email
      R"({"state":"Bound","draft":{"isPrimaryInventory":1}})",
      R"({"state":"Bound","draft":[]  ,"x":1, "tenantId":5})",
      R"("Bound")",
      R"(["Bound",null,null,null,"surplus"])",
  };
  for (const char* text : malformed) EXPECT_FALSE(parse(text)) << text;
}

TEST(OnboardingStateJson, DraftDefaultsAndPositionalForm) {
  // A draft may leave out its stores and gets an empty list, whereas an explicit null for stores
  // is rejected in the malformed cases above.
  auto empty_draft = parse(R"({"state":"LocalDraft","draft":{"tenantId":null,"industry":null}})");
  ASSERT_TRUE(empty_draft && empty_draft->draft);
  EXPECT_TRUE(empty_draft->draft->stores.empty());
  EXPECT_FALSE(empty_draft->draft->industry);

  // An array is read by position: state, tenantId, draft, lastPublishError. The null in third
  // place therefore means no draft.
  auto positional = parse(R"(["Bound","t9",null,"boom"])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->state, "Bound");
  EXPECT_EQ(positional->tenant_id, "t9");
  EXPECT_EQ(positional->last_publish_error, "boom");
}

TEST(OnboardingStateJson, WritesEveryMemberAndLeavesOutEmptyHashes) {
  OnboardingStateFile document;
  DraftData draft;
  OnboardingStore store{"s1", "Main", std::nullopt, std::nullopt, std::nullopt, true, {}, {}};
  OnboardingStaff staff;
  staff.id = "e1";
  staff.store_id = "s1";
  staff.full_name = "Eve";
  store.staff.push_back(staff);
  draft.stores.push_back(store);
  document.draft = draft;
  // OrderedJson keeps members in the order they were inserted, which is what makes the text
  // comparison of the prefix below meaningful.
  OrderedJson json = onboarding_state_to_json(document);
  const std::string prefix =
      R"({"state":"Uninitialized","tenantId":null,"draft":{"tenantId":null,"registryNamespace":null,)";
  EXPECT_EQ(json.dump().substr(0, prefix.size()), prefix);
  const OrderedJson& written_staff = json["draft"]["stores"][0]["staff"][0];
  // An empty password hash is left out of the output, while the other unset values in this test
  // are written as null or with their default, such as role 3.
  EXPECT_FALSE(written_staff.contains("passwordHash"));
  EXPECT_EQ(written_staff["role"], 3);
  EXPECT_TRUE(json["draft"]["industry"].is_null());
  EXPECT_TRUE(json["lastPublishError"].is_null());

  // Reading has to accept the missing passwordHash, or a document written here could not be loaded
  // again. It becomes an empty string.
  auto read_back = onboarding_state_from_json(Json::parse(json.dump()));
  ASSERT_TRUE(read_back && read_back->draft);
  EXPECT_EQ(read_back->draft->stores[0].staff[0].password_hash, "");
}

TEST(OnboardingStateJson, NormalizeMovesOnlyUninitializedToLocalDraft) {
  OnboardingStateFile fresh;
  OnboardingStateFile normalized = normalize_onboarding_state(fresh);
  EXPECT_EQ(normalized.state, "LocalDraft");
  ASSERT_TRUE(normalized.draft);
  EXPECT_TRUE(normalized.draft->stores.empty());
  // The state is compared exactly, so lower-case "uninitialized" counts as a different state and
  // is left alone.
  for (const char* kept : {"Bound", "Failed", "uninitialized"}) {
    OnboardingStateFile other;
    other.state = kept;
    EXPECT_EQ(normalize_onboarding_state(other).state, kept);
  }
}

class OnboardingStateStore : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = env_.scope_dir();
    testing_support::make_schema_store(scope_);
  }
  TempStoreEnv env_;
  std::filesystem::path scope_;
};

TEST_F(OnboardingStateStore, MissingDocumentLoadsAsTheDefault) {
  OnboardingStateFile document = load_onboarding_document(scope_).value();
  EXPECT_EQ(document.state, "Uninitialized");
  EXPECT_FALSE(document.tenant_id);
  EXPECT_FALSE(document.draft);
  EXPECT_FALSE(document.last_publish_error);
}

TEST_F(OnboardingStateStore, NoStoreAtAllLoadsAsTheDefault) {
  // SetUp built the schema only in the default scope, so this second scope has had no store
  // created in it.
  EXPECT_EQ(load_onboarding_document(env_.scope_dir("pharmacy")).value().state, "Uninitialized");
}

TEST_F(OnboardingStateStore, SavedDocumentLoadsBack) {
  // Normalising a default document also gives it an empty draft, which the draft dereferences
  // below depend on.
  OnboardingStateFile document = normalize_onboarding_state(OnboardingStateFile{});
  document.state = "Bound";
  document.tenant_id = "tenant-1";
  document.draft->industry = 2;
  document.draft->store_id = "s1";
  OnboardingStore store{"s1", "Main", "Lahore", std::nullopt, std::nullopt, true, {}, {}};
  // Aggregate order matters here: id, store id, display name, an unset optional, then the two
  // flags, the last being is_this_terminal.
  store.terminals.push_back({"k1", "s1", "Register 1", std::nullopt, true, true});
  document.draft->stores.push_back(store);
  ASSERT_TRUE(save_onboarding_state(scope_, document).ok());

  OnboardingStateFile loaded = load_onboarding_document(scope_).value();
  EXPECT_EQ(loaded.state, "Bound");
  EXPECT_EQ(loaded.tenant_id, "tenant-1");
  ASSERT_TRUE(loaded.draft);
  EXPECT_EQ(loaded.draft->industry, 2);
  ASSERT_EQ(loaded.draft->stores.size(), 1u);
  EXPECT_EQ(loaded.draft->stores[0].city, "Lahore");
  ASSERT_EQ(loaded.draft->stores[0].terminals.size(), 1u);
  EXPECT_TRUE(loaded.draft->stores[0].terminals[0].is_this_terminal);
}

}  // namespace
}  // namespace pos
