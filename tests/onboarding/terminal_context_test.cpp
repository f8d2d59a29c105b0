/*
 * Checks how the terminal context answer picks one location and one register out of the onboarding
 * document. A test writes a draft as plain JSON, or none at all, then builds the answer and
 * compares its body.
 */
#include "core/onboarding/terminal_context.h"

#include <gtest/gtest.h>

#include "core/api_runtime/json_fields.h"
#include "core/local_db/document_layer.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

class TerminalContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.data_dir = env_.scope_dir();
    testing_support::make_schema_store(state_.data_dir);
  }
  // Fails the test unless the status is 200. The parse throws on a body that is not JSON, which
  // ends the test.
  Json context() {
    ApiResponse response = build_terminal_context(state_);
    EXPECT_EQ(response.status, 200);
    return Json::parse(response.body);
  }
  void store_draft(const Json& draft) {
    // Writes the document as raw JSON without the typed onboarding structs, so a draft can leave
    // fields out.
    ASSERT_TRUE(
        write_document(state_.data_dir, "onboarding", Json{{"state", "LocalDraft"}, {"draft", draft}})
            .ok());
  }
  testing_support::TempStoreEnv env_;
  ApiState state_;
};

TEST_F(TerminalContextTest, WithoutDraftEverythingIsTheDefault) {
  EXPECT_EQ(build_terminal_context(state_).body,
            R"({"locations":[{"city":null,"id":"local-store-main","isActive":true,"name":"Main Store"}],)"
            R"("registers":[{"id":"local-register-main","isActive":true,"locationId":"local-store-main",)"
            R"("name":"Main Register"}]})");
}

TEST_F(TerminalContextTest, FirstStoreAndTerminalWhenNothingIsMarked) {
  // Neither store is marked as this till's and neither is a terminal, so the first of each in
  // document order is expected.
  store_draft(Json::parse(R"({"stores":[
      {"id":"s1","name":"One","city":"Lahore","isThisStore":false,"staff":[],
       "terminals":[{"id":"k1","storeId":"s1","displayName":"Till 1","isPrimaryInventory":true,
                     "isThisTerminal":false},
                    {"id":"k2","storeId":"s1","displayName":"Till 2","isPrimaryInventory":false,
                     "isThisTerminal":false}]},
      {"id":"s2","name":"Two","isThisStore":false,"staff":[],"terminals":[]}]})"));
  Json body = context();
  EXPECT_EQ(body["locations"][0]["id"], "s1");
  EXPECT_EQ(body["locations"][0]["name"], "One");
  EXPECT_EQ(body["locations"][0]["city"], "Lahore");
  EXPECT_EQ(body["registers"][0]["id"], "k1");
  EXPECT_EQ(body["registers"][0]["name"], "Till 1");
  EXPECT_EQ(body["registers"][0]["locationId"], "s1");
}

TEST_F(TerminalContextTest, ViewStoreIdWinsEvenWithoutAMatchingStore) {
  // The location's id comes from the draft's storeId although no store has it, while the name
  // comes from the marked store. The register must name the same overridden id, or the two parts
  // of the answer would not fit together.
  store_draft(Json::parse(R"({"storeId":"elsewhere","stores":[
      {"id":"s1","name":"One","isThisStore":false,"staff":[],"terminals":[]},
      {"id":"s2","name":"Two","isThisStore":true,"staff":[],"terminals":[]}]})"));
  Json body = context();
  EXPECT_EQ(body["locations"][0]["id"], "elsewhere");
  EXPECT_EQ(body["locations"][0]["name"], "Two");  // the store marked as this till's
  // The marked store has no terminals, so the register falls back to the default.
  EXPECT_EQ(body["registers"][0]["id"], "local-register-main");
  EXPECT_EQ(body["registers"][0]["locationId"], "elsewhere");
}

}  // namespace
}  // namespace pos
