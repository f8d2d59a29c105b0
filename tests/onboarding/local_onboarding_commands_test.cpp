// The shell's local onboarding commands, called through the command bridge on a real store in a
// temporary folder, checked against what the local API's onboarding routes read and write in the
// same store.
#include "core/onboarding/local_onboarding_commands.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/app/active_industry.h"
#include "core/base/time_ids.h"
#include "core/embedded_env/embedded_env.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_key.h"
#include "core/local_db/store_scope.h"
#include "core/local_db/tenant_scope.h"
#include "core/onboarding/draft_routes.h"
#include "core/onboarding/runtime_config.h"
#include "core/onboarding/status_routes.h"
#include "core/sync/cloud_api_url.h"
#include "platform/credential_store.h"
#include "tests/onboarding/command_call.h"
#include "tests/onboarding/onboarding_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/scoped_env.h"

namespace pos {
namespace {
namespace fs = std::filesystem;
using testing_support::read_log_lines;
using testing_support::stored_document;
using testing_support::write_whole_file;

// The commands work in the scope of the current industry code; the fixture's store is that scope.
class LocalOnboardingCommandsTest : public testing_support::OnboardingFixture {
 protected:
  // The fixture has already made the retail pending store with industry code 1. Commands are
  // handed no scope, so that folder must be activated before they run, or they would not work on
  // the store the tests inspect. POS_API_URL is unset so that a value from the machine cannot show
  // up in a status view.
  void SetUp() override {
    OnboardingFixture::SetUp();
    activate_tenant_scope(state_.data_dir);
    env_vars_.unset("POS_API_URL");
  }
  CommandDataDir app_dir() const { return env_.app_data_dir(); }
  const fs::path& scope() const { return state_.data_dir; }
  // Goes through the command bridge by name, as the shell would, and hands back the result
  // unchecked so that a test can look at a refusal.
  Result<Json> run(const std::string& command, const Json& args = Json::object()) {
    return testing_support::call_command(app_dir(), command, args);
  }
  // A failure is recorded here but does not end the test. The caller then gets a null value, and a
  // later at() on it throws instead of passing unnoticed.
  Json run_ok(const std::string& command, const Json& args = Json::object()) {
    Result<Json> answer = run(command, args);
    EXPECT_TRUE(answer.ok()) << answer.error().message;
    return answer.ok() ? *answer : Json();
  }
  Result<Json> status_view() { return run("onboarding_get_status"); }
  // Loads the draft from the store rather than from a command's answer. The trip through text
  // yields a plain Json value that can be compared directly with what a command returned.
  Json stored_draft() { return Json::parse(onboarding_draft_to_json(load_draft(scope())).dump()); }
  std::string stored_state() { return stored_document(scope(), "onboarding").value().at("state"); }
  // Changes tables behind the document layer's back, so the onboarding document has to be
  // invalidated afterwards or the next read could miss the change. A failed assertion returns from
  // this helper only; the calling test carries on.
  void sql(const std::string& text) {
    Result<int64_t> ran = execute_sql(scope(), text, {});
    ASSERT_TRUE(ran.ok()) << ran.error().message;
    invalidate_document_scope(scope(), "onboarding");
  }
  // Sends a minimal owner through the till's route table, guards included, which leaves the till
  // in state "Bound". Tests use it to get from a draft to an onboarded till.
  void publish(int industry) {
    Json body = {{"industry", industry}, {"ownerFullName", "O"}, {"ownerEmail", "o@x.pk"},
                 {"ownerPassword", "12345678"}};
    ApiResponse published = send("POST", "/api/onboarding/publish", body.dump());
    ASSERT_EQ(published.status, 200) << published.body;
  }

  testing_support::ScopedEnv env_vars_;
};

// Every new id has the one id helper's fixed length.
bool is_new_id(const std::string& id) { return id.size() == new_clock_uuid_text().size(); }

// A draft as "id:name[terminal names|staff names]" per store, new ids shown as "*".
std::string outline(const Json& draft) {
  std::string out;
  for (const Json& store : draft.at("stores")) {
    std::string id = store.at("id");
    // Ids are judged by length alone. A hand-written "s1" stays readable, while a generated id,
    // different in each run, becomes "*" so that the expected text can be fixed.
    out += (out.empty() ? "" : " ") + (is_new_id(id) ? std::string("*") : id) + ":" +
           store.at("name").get<std::string>() + "[";
    std::string names;
    for (const Json& terminal : store.at("terminals")) names += (names.empty() ? "" : ",") + terminal.at("name").get<std::string>();
    out += names + "|";
    // The same string collects terminals and then staff. Without clearing it, store s1 would come
    // out as "A[Till|Till,Ann]" instead of "A[Till|Ann]".
    names.clear();
    for (const Json& member : store.at("staff")) names += (names.empty() ? "" : ",") + member.at("displayName").get<std::string>();
    out += names + "]";
  }
  return out;
}

// One row of the table below: a command with its arguments and the outcome it must have. The error
// field picks the branch the test takes.
struct DraftCase {
  const char* label;
  const char* command;
  Json args;
  const char* error;  // null: succeeds
  const char* after;  // the answer's and the stored draft's outline; on a failure the stored one
};
// GoogleTest finds this overload by name and prints the label for a case; without it a failing
// case would be shown as raw bytes.
void PrintTo(const DraftCase& c, std::ostream* out) { *out << c.label; }

class DraftCommandTest : public LocalOnboardingCommandsTest,
                         public ::testing::WithParamInterface<DraftCase> {};

// Each case gets a fresh fixture and the same starting draft, so the cases do not depend on each
// other's edits or on their order.
TEST_P(DraftCommandTest, EditsTheStoredDraftAndAnswersIt) {
  const DraftCase& c = GetParam();
  // Store s1 has one terminal and one staff member to remove, and s2 is empty, so an edit that
  // lands in the wrong store changes the outline.
  OnboardingDraft before{"Shop", "retail",
                         {{"s1", "A", {{"t1", "Till"}}, {{"m1", "a@x", "Ann", 3}}}, {"s2", "B", {}, {}}}};
  ASSERT_TRUE(save_draft(scope(), before).ok());

  Result<Json> answer = run(c.command, c.args);
  if (c.error != nullptr) {
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, c.error);
  } else {
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(outline(*answer), c.after);
    EXPECT_EQ(*answer, stored_draft());  // the answer is what the store now holds
  }
  // Checked for both outcomes. After a refusal the expected outline is the starting draft, which
  // shows that a failed edit wrote nothing.
  EXPECT_EQ(outline(stored_draft()), c.after);
  // Saving the starting draft already set this state, and neither an edit nor a refusal may move
  // it.
  EXPECT_EQ(stored_state(), "LocalDraft");
}

// Removing an unknown store, terminal or staff id succeeds and leaves the draft as it was, while
// naming an unknown store to add to, or to remove staff from, is an error. "S1" does not match
// "s1", so ids are case-sensitive. Removing a terminal takes no store id, unlike removing staff.
INSTANTIATE_TEST_SUITE_P(
    Cases, DraftCommandTest,
    ::testing::Values(
        DraftCase{"add store", "onboarding_add_draft_store", {{"req", {{"name", "C"}}}}, nullptr,
                  "s1:A[Till|Ann] s2:B[|] *:C[|]"},
        DraftCase{"remove store", "onboarding_remove_draft_store", {{"storeId", "s1"}}, nullptr,
                  "s2:B[|]"},
        DraftCase{"remove unknown store", "onboarding_remove_draft_store", {{"storeId", "S1"}},
                  nullptr, "s1:A[Till|Ann] s2:B[|]"},
        DraftCase{"add terminal", "onboarding_add_draft_terminal",
                  {{"storeId", "s2"}, {"req", {{"name", "Back"}}}}, nullptr, "s1:A[Till|Ann] s2:B[Back|]"},
        DraftCase{"add terminal to unknown store", "onboarding_add_draft_terminal",
                  {{"storeId", "nope"}, {"req", {{"name", "Back"}}}}, "Store nope not found",
                  "s1:A[Till|Ann] s2:B[|]"},
        DraftCase{"remove terminal", "onboarding_remove_draft_terminal", {{"terminalId", "t1"}},
                  nullptr, "s1:A[|Ann] s2:B[|]"},
        DraftCase{"remove unknown terminal", "onboarding_remove_draft_terminal",
                  {{"terminalId", "nope"}}, nullptr, "s1:A[Till|Ann] s2:B[|]"},
        DraftCase{"add staff", "onboarding_add_draft_staff",
                  {{"storeId", "s1"}, {"req", {{"email", "b@x"}, {"displayName", "Bo"}, {"role", 2}}}},
                  nullptr, "s1:A[Till|Ann,Bo] s2:B[|]"},
        DraftCase{"add staff to unknown store", "onboarding_add_draft_staff",
                  {{"storeId", "s3"}, {"req", {{"email", "b@x"}, {"displayName", "Bo"}, {"role", 2}}}},
                  "Store s3 not found", "s1:A[Till|Ann] s2:B[|]"},
        DraftCase{"remove staff", "onboarding_remove_draft_staff",
                  {{"storeId", "s1"}, {"staffId", "m1"}}, nullptr, "s1:A[Till|] s2:B[|]"},
        DraftCase{"remove unknown staff", "onboarding_remove_draft_staff",
                  {{"storeId", "s1"}, {"staffId", "m9"}}, nullptr, "s1:A[Till|Ann] s2:B[|]"},
        DraftCase{"remove staff of unknown store", "onboarding_remove_draft_staff",
                  {{"storeId", "nope"}, {"staffId", "m1"}}, "Store nope not found",
                  "s1:A[Till|Ann] s2:B[|]"}));

TEST_F(LocalOnboardingCommandsTest, AStoreAddedToAnEmptyDraftIsWhatTheLocalApiListsNext) {
  // A store without a draft still answers the full shape, with nulls for the unset names and an
  // empty list, so the caller need not handle missing keys.
  EXPECT_EQ(run_ok("onboarding_get_draft"), Json::parse(R"({"businessName":null,"industry":null,"stores":[]})"));
  Json draft = run_ok("onboarding_add_draft_store", {{"req", {{"name", "Main"}}}});
  ASSERT_EQ(draft.at("stores").size(), 1u);
  // This refers into draft, which must stay alive and unchanged while store is used in the
  // comparisons below.
  const Json& store = draft["stores"][0];
  EXPECT_EQ(store.at("name"), "Main");
  EXPECT_TRUE(is_new_id(store.at("id")));
  EXPECT_EQ(store.at("terminals"), Json::array());
  EXPECT_EQ(store.at("staff"), Json::array());
  // Adding one store is enough to put the till in the draft state; no separate save is needed.
  EXPECT_EQ(stored_state(), "LocalDraft");

  // The local API's handler reads the same store by its own route. Finding the generated id there
  // proves that the command and the API share one draft rather than keeping two.
  Json listed = body_of(call(handle_onboarding_get_draft, "GET"));
  ASSERT_EQ(listed.at("stores").size(), 1u);
  EXPECT_EQ(listed["stores"][0].at("id"), store.at("id"));
  EXPECT_EQ(listed["stores"][0].at("name"), "Main");
  EXPECT_EQ(listed.at("status").at("state"), "LocalDraft");
}

TEST(DraftEditTest, AnAdditionGoesToTheFirstStoreOfAnIdAndARemovalTakesThemAll) {
  // The store keeps one row per store id, so only a draft in memory can hold two.
  OnboardingDraft draft{std::nullopt, std::nullopt, {{"s", "First", {}, {}}, {"x", "Other", {}, {}}, {"s", "Second", {}, {}}}};
  // Stores 0 and 2 both have the id "s". The terminal and the staff member must land in store 0,
  // and store 2 must keep its empty list of terminals.
  ASSERT_TRUE(add_draft_terminal(draft, "s", AddDraftTerminalRequest{"T"}).ok());
  ASSERT_TRUE(add_draft_staff(draft, "s", AddDraftStaffRequest{"e", "D", 3}).ok());
  EXPECT_EQ(draft.stores[0].terminals.size(), 1u);
  EXPECT_EQ(draft.stores[0].staff.size(), 1u);
  EXPECT_TRUE(draft.stores[2].terminals.empty());
  EXPECT_FALSE(add_draft_terminal(draft, "S", AddDraftTerminalRequest{"T"}).ok());  // byte for byte
  // Both stores with the id "s" go in one call, taking the list from three to one, and "Other" is
  // what remains.
  remove_draft_store(draft, "s");
  ASSERT_EQ(draft.stores.size(), 1u);
  EXPECT_EQ(draft.stores[0].name, "Other");
}

TEST_F(LocalOnboardingCommandsTest, SavingALocalDraftStoresItAsSentAndDropsWhatOnlyTheLocalApiEdits) {
  // A draft without its stores list is refused, and the message names the missing field in
  // backquotes. The check two lines further down shows that no draft was written on the way.
  Result<Json> refused = run("onboarding_save_local_draft", {{"draft", {{"businessName", "B"}}}});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("`stores`"), std::string::npos);
  EXPECT_FALSE(stored_document(scope(), "onboarding").value().at("draft").is_object());

  // Built through the local API: a city, this store, a primary terminal, staff with a password.
  Json store = body_of(call(handle_onboarding_add_draft_store, "POST", R"({"name":"Main","city":"Lahore"})"));
  std::string store_id = store.at("id");
  ApiResponse terminal = call(handle_onboarding_add_draft_terminal, "POST",
                              R"({"displayName":"Front","isPrimaryInventory":true})", params({{"storeId", store_id}}));
  ASSERT_EQ(terminal.status, 200) << terminal.body;
  ApiResponse staff = call(handle_onboarding_add_draft_staff, "POST",
                           R"({"fullName":"Cash","email":"c@x.pk","password":"cashier-pw","role":3})",
                           params({{"storeId", store_id}}));
  ASSERT_EQ(staff.status, 200) << staff.body;
  // Choosing the terminal through the API sets the "this store" and "this terminal" marks, which
  // the later save has to clear.
  Json chosen = {{"storeId", store_id}, {"terminalId", body_of(terminal).at("id")}};
  ASSERT_EQ(call(handle_onboarding_choose_this_terminal, "POST", chosen.dump()).status, 200);
  // Confirms that a password hash is really stored at this point. Otherwise the empty hash
  // expected at the end would prove nothing.
  ASSERT_EQ(stored_document(scope(), "onboarding").value()["draft"]["stores"][0]["staff"][0]["passwordHash"]
                .get<std::string>()
                .empty(),
            false);

  Json loaded = run_ok("onboarding_get_draft");
  EXPECT_EQ(outline(loaded), "*:Main[Front|Cash]");
  // Clearing the name tests that null is taken as a value: the stored displayName has to become
  // null instead of keeping an earlier one.
  loaded["businessName"] = nullptr;
  // The save replaces the stored draft with exactly the shape the commands know. It does not
  // merge, so details that this shape lacks are lost even though store and terminal keep their
  // ids.
  EXPECT_EQ(run_ok("onboarding_save_local_draft", {{"draft", loaded}}), loaded);

  // Reads the whole stored document, because the commands' view of the draft would not show the
  // dropped fields. City goes back to null, the marks to false and the hash to empty, while id and
  // email survive since the command's draft carries them.
  Json document = stored_document(scope(), "onboarding").value();
  EXPECT_TRUE(document["draft"]["displayName"].is_null());
  const Json& kept = document["draft"]["stores"][0];
  EXPECT_EQ(kept.at("id"), store_id);
  EXPECT_TRUE(kept.at("city").is_null());
  EXPECT_FALSE(kept.at("isThisStore").get<bool>());
  EXPECT_FALSE(kept["terminals"][0].at("isPrimaryInventory").get<bool>());
  EXPECT_FALSE(kept["terminals"][0].at("isThisTerminal").get<bool>());
  EXPECT_EQ(kept["staff"][0].at("passwordHash"), "");
  EXPECT_EQ(kept["staff"][0].at("email"), "c@x.pk");
}

// The ids "s-1" and "t-1" do not look like generated ones, yet they must come back unchanged both
// in the answer and from the store.
TEST_F(LocalOnboardingCommandsTest, SavedIdsAreKeptAsSentEvenBlank) {
  Json draft = Json::parse(
      R"({"businessName":"B","industry":null,"stores":[{"id":"s-1","name":"A","terminals":[{"id":"t-1","name":"T"}],)"
      R"("staff":[]}]})");
  EXPECT_EQ(run_ok("onboarding_save_local_draft", {{"draft", draft}}), draft);
  EXPECT_EQ(stored_draft(), draft);
}

TEST_F(LocalOnboardingCommandsTest, ChoosingThisTerminalRewritesTheStateFromTheBinding) {
  // Starting from "LocalDraft" makes the change visible: the choice below has to overwrite this
  // state, not merely leave it alone.
  ASSERT_TRUE(save_draft(scope(), OnboardingDraft{"Shop", std::nullopt, {}}).ok());
  ASSERT_EQ(stored_state(), "LocalDraft");
  // Neither s9 nor r9 exists in the saved draft, which has no stores. The command records the pair
  // without looking it up.
  Json req = {{"req", {{"storeId", "s9"}, {"terminalId", "r9"}}}};
  Json status = run_ok("onboarding_choose_this_terminal", req);
  EXPECT_EQ(status.at("isOnboarded"), false);
  EXPECT_EQ(status.at("storeId"), "s9");
  EXPECT_EQ(status.at("terminalId"), "r9");
  EXPECT_EQ(status.at("thisTerminalId"), "r9");
  // The till has no tenant yet, so the state worked out from its binding is "Uninitialized",
  // although a draft was saved before.
  Json http = body_of(call(handle_onboarding_get_status, "GET"));
  EXPECT_EQ(http.at("state"), "Uninitialized");
  EXPECT_EQ(http.at("terminalId"), "r9");

  publish(1);
  // The identical request now runs on a published till. The state is worked out again and comes to
  // "Bound", so choosing a terminal does not undo the onboarding.
  status = run_ok("onboarding_choose_this_terminal", req);
  EXPECT_EQ(status.at("isOnboarded"), true);
  EXPECT_EQ(body_of(call(handle_onboarding_get_status, "GET")).at("state"), "Bound");
}

// The complete status view expected when there is nothing stored. Note that isPrimaryInventory
// defaults to true and the two timestamps to empty text, while most other unset fields are null.
Json default_view() {
  Json view = Json::parse(
      R"({"businessType":null,"createdAt":"","displayName":null,"governanceApiUrl":null,)"
      R"("hasGovernanceConnection":false,"industry":null,"isPrimaryInventory":true,"lastPublishAttemptAt":null,)"
      R"("lastPublishError":null,"posApiUrl":null,"registryNamespace":"public","revenueAuthority":null,)"
      R"("state":"Uninitialized","storeAddress":null,"storeCity":null,"storeId":null,"storeName":null,)"
      R"("storePhone":null,"tenantId":null,"terminalDisplayName":null,"terminalId":null,)"
      R"("terminalSerialHint":null,"updatedAt":""})");
  // These two values depend on the configuration the test runs with, so they are asked from the
  // same helpers instead of being written down as fixed text.
  view["cloudConfigured"] = cloud_backend_configured();
  view["governanceConfig"] = {{"envPathHint", "embedded .env"},
                              {"missingEnv", missing_cloud_config_keys()},
                              {"provider", "cloudflare-d1"}};
  return view;
}

TEST_F(LocalOnboardingCommandsTest, AScopeWithoutAStoreAnswersTheDefaultViewInByteOrder) {
  // An address is configured on purpose, yet the expected view has a null posApiUrl: without a
  // store the setting is not reported.
  env_vars_.set("POS_API_URL", "https://configured.example/api");
  // Moves the commands to a salon folder that has no store. The last check relies on nothing here
  // creating that folder.
  activate_tenant_scope(env_.scope_dir("salon", "_pending"));
  Result<Json> view = status_view();
  ASSERT_TRUE(view.ok()) << view.error().message;
  EXPECT_EQ(*view, default_view());
  // Comparing Json values does not check the order of keys in the text, so the dump is examined
  // too: businessType comes directly before cloudConfigured, and envPathHint before missingEnv.
  std::string text = view->dump();
  EXPECT_TRUE(text.starts_with(R"({"businessType":null,"cloudConfigured":)")) << text;
  EXPECT_NE(text.find(R"("governanceConfig":{"envPathHint":"embedded .env","missingEnv":)"), std::string::npos);
  EXPECT_FALSE(fs::exists(env_.scope_dir("salon", "_pending")));  // reading creates no store
}

// Publishing with industry 2 moves the till from the fixture's retail setup to pharmacy. With
// POS_API_URL unset, the address is built from the default cloud origin and that industry's path,
// "/api/pharmacy".
TEST_F(LocalOnboardingCommandsTest, ABoundTillWithoutAConfiguredApiGetsItsIndustrysCloudApi) {
  publish(2);
  Result<Json> view = status_view();
  ASSERT_TRUE(view.ok()) << view.error().message;
  EXPECT_EQ(view->at("state"), "Bound");
  EXPECT_EQ(view->at("industry"), 2);
  EXPECT_EQ(view->at("posApiUrl"), default_cloud_origin() + "/api/pharmacy");
  EXPECT_EQ(view->at("tenantId"), body_of(call(handle_onboarding_get_status, "GET")).at("tenantId"));
}

TEST_F(LocalOnboardingCommandsTest, OnlyAStoredFalseOrZeroMakesTheTerminalNotPrimary) {
  // The UPDATE in the loop needs an existing draft row to change, and this save provides it.
  ASSERT_TRUE(save_draft(scope(), OnboardingDraft{"Shop", std::nullopt, {}}).ok());
  // The first item of each pair is an SQL literal, so the inner quotes make a text value. Number 0
  // and the texts '0' and 'False' read as false, whereas NULL and the text 'no' read as true.
  for (const auto& [stored, expected] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"'no'", true}, {"NULL", true}, {"0", false}, {"'False'", false}, {"'0'", false}}) {
    sql("UPDATE onboarding_draft SET is_primary_inventory = " + stored);
    Result<Json> view = status_view();
    ASSERT_TRUE(view.ok()) << view.error().message;
    EXPECT_EQ(view->at("isPrimaryInventory"), expected) << stored;
  }
}

TEST_F(LocalOnboardingCommandsTest, ResetRemovesTheStoreFilesAndNothingElse) {
  ASSERT_TRUE(save_draft(scope(), OnboardingDraft{"Shop", "hotel", {}}).ok());
  // The files planted here lie inside and outside the store: some in the scope's own folder, one
  // naming the active tenant, and a complete second store under salon.
  write_whole_file(scope() / "pos-local.sqlite-journal", "j");
  write_whole_file(scope() / "notes.txt", "kept");
  write_whole_file(env_.app_data_dir() / "retail" / kActiveTenantFileName, "tenant-1");
  fs::path other = env_.scope_dir("salon", "_pending");
  // Running a statement in the other scope creates its store file, which the reset has to leave in
  // place.
  ASSERT_TRUE(execute_sql(other, "CREATE TABLE kept (v)", {}).ok());
  const int64_t industry = active_industry_code();

  // A successful reset answers null, which is also what run_ok returns on failure. It is the check
  // inside run_ok that tells the two apart.
  EXPECT_EQ(run_ok("onboarding_reset"), Json(nullptr));
  for (const fs::path& file : store_file_paths(store_file_path(scope()))) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(scope() / "notes.txt"));
  EXPECT_TRUE(fs::exists(store_file_path(other)));
  EXPECT_EQ(testing_support::read_whole_file(env_.app_data_dir() / "retail" / kActiveTenantFileName), "tenant-1");
  EXPECT_EQ(active_industry_code(), industry);

  // With its store gone, the scope has to answer like one that never had a store, with no remains
  // of the "Shop" draft.
  Result<Json> view = status_view();
  ASSERT_TRUE(view.ok()) << view.error().message;
  EXPECT_EQ(*view, default_view());
  EXPECT_EQ(run_ok("onboarding_get_draft").at("stores"), Json::array());
}

// A document the store holds but cannot read is refused, not replaced: the reader needs a column
// the writer would not, so without the refusal the write would go through.
TEST_F(LocalOnboardingCommandsTest, ACommandRefusesToSaveOverADocumentTheStoreCannotRead) {
  ASSERT_TRUE(save_draft(scope(), OnboardingDraft{"Shop", "salon", {{"s1", "A", {{"t1", "T"}}, {}}}}).ok());
  publish(1);
  // Takes stores, state and name as one row straight from the tables, without the document reader
  // that this test is about to break. Comparing two such rows shows whether a refused command
  // still wrote something.
  auto snapshot = [&] {
    Result<std::vector<Json>> rows = query_rows_json(
        scope(), "SELECT (SELECT json_group_array(json_array(id, name)) FROM onboarding_draft_stores) AS stores, "
                 "(SELECT state FROM onboarding_state) AS state, (SELECT display_name FROM onboarding_draft) AS name",
        {});
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? rows->front() : Json();
  };
  const Json before = snapshot();
  ASSERT_EQ(before.at("state"), "Bound");
  // The rows stay, but the reader no longer finds its column. The helper also invalidates the
  // document, so the next command really reads the changed table and not an earlier copy.
  sql("ALTER TABLE onboarding_draft_modules RENAME COLUMN module_key TO moved_key");

  // The draft reads as empty, so an edit that went through would save the draft without its store.
  EXPECT_TRUE(run_ok("onboarding_get_draft").at("stores").empty());
  EXPECT_FALSE(run("onboarding_add_draft_store", {{"req", {{"name", "New"}}}}).ok());
  EXPECT_FALSE(run("onboarding_save_local_draft", {{"draft", {{"stores", Json::array()}}}}).ok());
  // The binding reads as not onboarded; saving it would move the bound till back to the wizard.
  EXPECT_FALSE(run("onboarding_choose_this_terminal", {{"req", {{"storeId", "s"}, {"terminalId", "r"}}}}).ok());

  // The column gets its name back because stored_state below goes through the document reader
  // again.
  sql("ALTER TABLE onboarding_draft_modules RENAME COLUMN moved_key TO module_key");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(stored_state(), "Bound");
}

TEST_F(LocalOnboardingCommandsTest, EveryCommandFirstLogsItsCallVerbatim) {
  ASSERT_TRUE(save_draft(scope(), OnboardingDraft{"Shop", std::nullopt, {{"s1", "A", {}, {}}}}).ok());
  struct LogCase {
    const char* command;
    Json args;
    const char* message;
  };
  // The cases share one store and run in this order: s1 has to exist for the terminal to be added,
  // and the reset comes last because it removes the store. Names are logged without quoting or
  // escaping, as in Main "1" and "t 1".
  const LogCase cases[] = {
      {"onboarding_get_draft", Json::object(), "onboarding_get_draft"},
      {"onboarding_save_local_draft",
       Json::parse(R"({"draft":{"stores":[{"id":"s1","name":"A","terminals":[],"staff":[]}]}})"),
       "onboarding_save_local_draft stores=1"},
      {"onboarding_add_draft_store", {{"req", {{"name", "Main \"1\""}}}}, "onboarding_add_draft_store name=Main \"1\""},
      {"onboarding_add_draft_terminal", {{"storeId", "s1"}, {"req", {{"name", "T"}}}},
       "onboarding_add_draft_terminal store_id=s1 name=T"},
      {"onboarding_remove_draft_terminal", {{"terminalId", "t 1"}}, "onboarding_remove_draft_terminal terminal_id=t 1"},
      {"onboarding_add_draft_staff",
       {{"storeId", "nope"}, {"req", {{"email", "E"}, {"displayName", "D"}, {"role", 3}}}},
       "onboarding_add_draft_staff store_id=nope email=E"},
      {"onboarding_remove_draft_staff", {{"storeId", "S"}, {"staffId", "m"}},
       "onboarding_remove_draft_staff store_id=S staff_id=m"},
      {"onboarding_remove_draft_store", {{"storeId", "s2"}}, "onboarding_remove_draft_store store_id=s2"},
      {"onboarding_choose_this_terminal", {{"req", {{"storeId", "s"}, {"terminalId", "r"}}}},
       "onboarding_choose_this_terminal store_id=s terminal_id=r"},
      {"onboarding_reset", Json::object(), "onboarding_reset"},
  };
  // Results are ignored because the log line is what counts. The staff case names an unknown store
  // and so is refused, yet its call line must still be the last one: the refusal adds no line of
  // its own.
  for (const LogCase& c : cases) {
    (void)run(c.command, c.args);
    std::vector<std::string> lines = read_log_lines(env_.app_data_dir());
    ASSERT_FALSE(lines.empty()) << c.message;
    EXPECT_TRUE(lines.back().ends_with(std::string(" [INFO] [command] ") + c.message)) << lines.back();
  }
  (void)status_view();
  // Searched for rather than compared with the end of the line, so further text after the command
  // name would be accepted here.
  EXPECT_NE(read_log_lines(env_.app_data_dir()).back().find("[INFO] [command] onboarding_get_status"), std::string::npos);

  // Without an application data folder nothing is logged and the draft still answers.
  const size_t lines = read_log_lines(env_.app_data_dir()).size();
  EXPECT_TRUE(testing_support::call_command(std::nullopt, "onboarding_get_draft").ok());
  EXPECT_EQ(read_log_lines(env_.app_data_dir()).size(), lines);
}

// Uses no fixture, since the fixture would first create a working store and this test needs the
// broken one in place before the first open.
TEST(LocalOnboardingStatusTest, AStoreThatCannotBeOpenedRejectsWithTheStoresTextAndLogsIt) {
  testing_support::TempStoreEnv env;
  fs::path scope = env.scope_dir("retail", "_pending");
  // The file has to exist: a scope without a store file would answer the default view instead of
  // an error.
  write_whole_file(store_file_path(scope), "not a database");
  std::string malformed(63, 'a');
  // The target name is derived from this test's data folder, so the bad key of 63 characters is
  // found for this store. The write returns 0 on success.
  ASSERT_EQ(platform::write_credential(store_key_target_name(env.app_data_dir()),
                                       std::vector<uint8_t>(malformed.begin(), malformed.end())),
            0);
  activate_tenant_scope(scope);

  Result<Json> view = testing_support::call_command(env.app_data_dir(), "onboarding_get_status");
  ASSERT_FALSE(view.ok());
  const std::string text = "Windows Credential Manager returned a malformed local database key";
  EXPECT_EQ(view.error().message, text);
  std::vector<std::string> lines = read_log_lines(env.app_data_dir());
  // Guards the size() - 2 below, which would wrap round to a huge index if fewer than two lines
  // were logged.
  ASSERT_GE(lines.size(), 2u);
  // The call is logged first and the failure after it, with the same text the caller receives.
  EXPECT_NE(lines[lines.size() - 2].find("[INFO] [command] onboarding_get_status"), std::string::npos);
  EXPECT_NE(lines.back().find("[INFO] [command] onboarding_get_status failed: " + text), std::string::npos);
}

}  // namespace
}  // namespace pos
