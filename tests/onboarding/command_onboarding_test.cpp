// The shell's side of the onboarding state: its records, and how they map onto the one stored
// document that the local API's onboarding routes share.
#include "core/onboarding/command_onboarding.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/base/time_ids.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/tenant_scope.h"
#include "core/onboarding/draft_routes.h"
#include "tests/onboarding/onboarding_fixture.h"

namespace pos {
namespace {
namespace fs = std::filesystem;
using testing_support::read_whole_file;
using testing_support::stored_document;

// The dumped text is compared, not the JSON value, because equality of objects would not notice a
// changed key order.
TEST(CommandOnboardingRecordsTest, JsonFormsKeepDeclarationOrderWithAbsentValuesAsNull) {
  OnboardingDraft draft{std::nullopt, "salon", {{"s1", "Main", {{"t1", "Till"}}, {{"m1", "a@x", "Ann", 3}}}}};
  EXPECT_EQ(onboarding_draft_to_json(draft).dump(),
            R"({"businessName":null,"industry":"salon","stores":[{"id":"s1","name":"Main",)"
            R"("terminals":[{"id":"t1","name":"Till"}],)"
            R"("staff":[{"id":"m1","email":"a@x","displayName":"Ann","role":3}]}]})");

  OnboardingStatus status;
  status.tenant_id = "t";
  status.terminal_id = "r";
  // Only two members are set; the others must show their defaults, false for isOnboarded and null
  // for the rest.
  EXPECT_EQ(onboarding_status_to_json(status).dump(),
            R"({"isOnboarded":false,"apiUrl":null,"tenantId":"t","storeId":null,"terminalId":"r",)"
            R"("thisTerminalId":null,"accessToken":null,"refreshToken":null})");
}

// One input for the strict decoder. An input that must decode carries its expected result under
// the key "expect" in the same object, which works because the decoder ignores unknown keys.
struct DecodeCase {
  const char* label;
  const char* json;
  const char* failing_field;  // null: decodes
};
// GoogleTest finds this function through the argument's namespace and prints the label in place of
// the raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.label; }

class DraftDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DraftDecodeTest, RequiredFieldsMustBeThereWithTheirTypesAndUnknownKeysAreIgnored) {
  const DecodeCase& c = GetParam();
  Result<OnboardingDraft> draft = onboarding_draft_from_json(Json::parse(c.json));
  if (c.failing_field == nullptr) {
    ASSERT_TRUE(draft.ok()) << draft.error().message;
    // Both sides are parsed from text, so key order plays no part here.
    EXPECT_EQ(Json::parse(onboarding_draft_to_json(*draft).dump()), Json::parse(c.json).at("expect"));
  } else {
    ASSERT_FALSE(draft.ok());
    // The message has to name the field that failed in backticks, at whatever depth: a terminal
    // without a name reports `name`, not `stores`.
    EXPECT_NE(draft.error().message.find(std::string("`") + c.failing_field + "`"), std::string::npos)
        << draft.error().message;
  }
}

// Null counts as absent for an optional member such as businessName, but is refused for the
// required stores. A role may go down to -2147483648, the lowest 32-bit integer, while 2147483648
// is one above the highest and fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, DraftDecodeTest,
    ::testing::Values(
        DecodeCase{"only stores",
                   R"({"stores":[],"expect":{"businessName":null,"industry":null,"stores":[]}})", nullptr},
        DecodeCase{"unknown keys and nulls",
                   R"({"businessName":null,"industry":"hotel","extra":1,"stores":[{"id":"s","name":"n",)"
                   R"("terminals":[{"id":"t","name":"r","x":2}],"staff":[{"id":"m","email":"",)"
                   R"("displayName":"d","role":-2147483648}]}],"expect":{"businessName":null,)"
                   R"("industry":"hotel","stores":[{"id":"s","name":"n","terminals":[{"id":"t","name":"r"}],)"
                   R"("staff":[{"id":"m","email":"","displayName":"d","role":-2147483648}]}]}})",
                   nullptr},
        DecodeCase{"no stores", R"({"businessName":"B"})", "stores"},
        DecodeCase{"null stores", R"({"stores":null})", "stores"},
        DecodeCase{"numeric business name", R"({"businessName":5,"stores":[]})", "businessName"},
        DecodeCase{"store without staff", R"({"stores":[{"id":"s","name":"n","terminals":[]}]})", "staff"},
        DecodeCase{"terminal without name",
                   R"({"stores":[{"id":"s","name":"n","terminals":[{"id":"t"}],"staff":[]}]})", "name"},
        DecodeCase{"role above 32 bits",
                   R"({"stores":[{"id":"s","name":"n","terminals":[],"staff":[{"id":"m","email":"e",)"
                   R"("displayName":"d","role":2147483648}]}]})",
                   "role"},
        DecodeCase{"fractional role",
                   R"({"stores":[{"id":"s","name":"n","terminals":[],"staff":[{"id":"m","email":"e",)"
                   R"("displayName":"d","role":1.5}]}]})",
                   "role"}));

TEST(CommandOnboardingRecordsTest, RequestsNeedEveryField) {
  // The extra key x is ignored, as in the draft decoder.
  EXPECT_EQ(add_draft_store_request_from_json(Json{{"name", "Main"}, {"x", 1}})->name, "Main");
  EXPECT_FALSE(add_draft_terminal_request_from_json(Json::object()).ok());
  EXPECT_EQ(add_draft_staff_request_from_json(Json{{"email", "e"}, {"displayName", "d"}, {"role", 2}})->role, 2);
  Result<AddDraftStaffRequest> no_role = add_draft_staff_request_from_json(Json{{"email", "e"}, {"displayName", "d"}});
  ASSERT_FALSE(no_role.ok());
  EXPECT_NE(no_role.error().message.find("`role`"), std::string::npos);
  EXPECT_FALSE(choose_this_terminal_request_from_json(Json{{"storeId", "s"}}).ok());
  // A value that is no object is refused as an error of the result.
  EXPECT_FALSE(choose_this_terminal_request_from_json(Json("s")).ok());
}

// Items read from the store are never refused, unlike those the page sends: whatever is missing or
// of the wrong type gets a default.
TEST(CommandOnboardingRecordsTest, StoredItemsFallBackToDefaultNamesNewIdsAndTheStaffRole) {
  // Only a JSON integer counts as a role, so the text "2" here and the number 2.0 below both fall
  // back to 4.
  DraftStaff text_role = draft_staff_from_json(Json{{"id", "m"}, {"fullName", "Ann"}, {"role", "2"}});
  EXPECT_EQ(text_role.role, 4);
  EXPECT_EQ(text_role.display_name, "Ann");
  EXPECT_EQ(draft_staff_from_json(Json{{"role", 2.0}}).role, 4);
  EXPECT_EQ(draft_staff_from_json(Json{{"role", 2}, {"displayName", "Dee"}}).display_name, "Dee");
  // A blank id is replaced by a new one, and a blank name by "Staff".
  DraftStaff bare = draft_staff_from_json(Json{{"id", " "}, {"fullName", "  "}});
  EXPECT_EQ(bare.display_name, "Staff");
  EXPECT_EQ(bare.email, "");
  // A new id differs at each call, so its length is compared with that of another generated id.
  EXPECT_EQ(bare.id.size(), new_clock_uuid_text().size());

  EXPECT_EQ(draft_terminal_from_json(Json{{"name", "Front"}}).name, "Front");
  // When both names are stored, displayName wins over name.
  EXPECT_EQ(draft_terminal_from_json(Json{{"displayName", "Back"}, {"name", "Front"}}).name, "Back");
  EXPECT_EQ(draft_terminal_from_json(Json::object()).name, "Terminal");
  // The id has blanks around a letter, so it is not blank as a whole; null in place of the
  // terminal list reads as an empty list.
  DraftStore store = draft_store_from_json(Json{{"id", " s "}, {"terminals", nullptr}});
  EXPECT_EQ(store.id, " s ");  // used as stored, untrimmed
  EXPECT_EQ(store.name, "Store");
  EXPECT_TRUE(store.terminals.empty());
  // Until a save stores one, an item without an id gets another new id at every load.
  EXPECT_NE(draft_store_from_json(Json::object()).id, draft_store_from_json(Json::object()).id);
}

TEST(CommandOnboardingRecordsTest, OptionalStringFieldsAreAlwaysWrittenBlankAsNull) {
  Json object = Json::object();
  // Blanks around real text are kept: only a value that is blank as a whole turns into null.
  set_optional_string_field(object, "a", " x ");
  // U+3000 is the ideographic space, so the test for blank has to know more than the ASCII blanks.
  set_optional_string_field(object, "b", "\u3000 ");
  set_optional_string_field(object, "c", std::nullopt);
  EXPECT_EQ(object, Json::parse(R"({"a":" x ","b":null,"c":null})"));
}

// The stored state of a real store in a temporary folder.
class CommandOnboardingStoreTest : public testing_support::OnboardingFixture {
 protected:
  const fs::path& scope() const { return state_.data_dir; }
  // Changes the tables with plain SQL to reach states that save_draft() does not write. Without
  // the invalidation the next load could answer with the document from before the change.
  void run(const std::string& sql) {
    Result<int64_t> ran = execute_sql(scope(), sql, {});
    ASSERT_TRUE(ran.ok()) << ran.error().message;
    // The tables were changed behind the document layer's back.
    invalidate_document_scope(scope(), "onboarding");
  }
  // Throws when no document is stored, so a save or a route that creates one has to come first.
  Json stored_draft() { return stored_document(scope(), "onboarding").value().at("draft"); }
  std::string stored_state() { return stored_document(scope(), "onboarding").value().at("state"); }
  // Wraps the save so that a failure shows its message; ASSERT_TRUE leaves this helper but not the
  // test.
  void save(const OnboardingDraft& draft) {
    Status saved = save_draft(scope(), draft);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
  }
};

TEST_F(CommandOnboardingStoreTest, IndustryCodesLoadAsNamesAndNamesSaveAsCodes) {
  // Creates the draft row that the UPDATE statements below change; without a row they would have
  // no effect.
  save(OnboardingDraft{"Shop", "salon", {}});
  struct Load {
    const char* stored;  // SQL literal
    Json expected;
  };
  // A known code loads as its name, so 3 gives "salon"; 0 and the unknown codes 8 and -2 load as
  // "retail". Stored text is passed on as it is, with its trailing blank, while a fraction or NULL
  // gives no industry.
  for (const Load& c : {Load{"3", "salon"}, Load{"0", "retail"}, Load{"1", "retail"}, Load{"8", "retail"},
                        Load{"-2", "retail"}, Load{"'Hotel '", "Hotel "}, Load{"2.5", nullptr},
                        Load{"NULL", nullptr}}) {
    run(std::string("UPDATE onboarding_draft SET industry = ") + c.stored);
    OnboardingDraft loaded = load_draft(scope());
    // An absent industry is turned into JSON null, so that one comparison serves all the cases.
    EXPECT_EQ(loaded.industry ? Json(*loaded.industry) : Json(nullptr), c.expected) << c.stored;
  }

  struct Save {
    std::optional<std::string> name;
    int64_t expected;
  };
  // Sets a code that differs from the fallback 1, so that the first save below shows whether it
  // was kept.
  run("UPDATE onboarding_draft SET industry = 6");
  // The case without a name must come first: it keeps the stored 6, and each later save overwrites
  // the code. Names are matched without regard to case or outer blanks, so " pHarmacy\t" gives 2,
  // and an empty or unknown name gives 1.
  for (const Save& c : {Save{std::nullopt, 6}, Save{"RESTAURANT", 4}, Save{"Hotel ", 5}, Save{"retail", 1},
                        Save{"", 1}, Save{"bogus", 1}, Save{" pHarmacy\t", 2}}) {
    save(OnboardingDraft{"Shop", c.name, {}});
    EXPECT_EQ(stored_draft().at("industry"), c.expected) << c.name.value_or("(absent)");
  }
}

TEST_F(CommandOnboardingStoreTest, StoredItemsWithoutNamesOrIdsLoadWithDefaults) {
  save(OnboardingDraft{"Shop", std::nullopt, {}});
  // The store's id is empty, and the terminal and the staff member below refer to it with an
  // equally empty store_id. They must be matched on the stored value, before the store gets its
  // new id.
  run("INSERT INTO onboarding_draft_stores (id, name) VALUES ('', '')");
  run("INSERT INTO onboarding_draft_terminals (id, store_id, display_name) VALUES ('t1', '', ' ')");
  run("INSERT INTO onboarding_draft_staff (id, store_id, full_name, email, role) VALUES ('m1', '', '', '', 2)");
  OnboardingDraft loaded = load_draft(scope());
  ASSERT_EQ(loaded.stores.size(), 1u);
  const DraftStore& store = loaded.stores[0];
  EXPECT_EQ(store.id.size(), new_clock_uuid_text().size());
  EXPECT_EQ(store.name, "Store");
  ASSERT_EQ(store.terminals.size(), 1u);
  EXPECT_EQ(store.terminals[0].name, "Terminal");
  ASSERT_EQ(store.staff.size(), 1u);
  EXPECT_EQ(store.staff[0].display_name, "Staff");
  // The role is a stored integer, so it is kept and the default does not apply.
  EXPECT_EQ(store.staff[0].role, 2);
  // Loading does not write the new id back, so a second load makes up another one.
  EXPECT_NE(load_draft(scope()).stores[0].id, store.id);
}

TEST_F(CommandOnboardingStoreTest, SavingMovesTheStateToLocalDraftUnlessBoundAndCarriesOtherMembers) {
  // Loading from a store without a draft gives an empty one instead of failing.
  EXPECT_TRUE(load_draft(scope()).stores.empty());
  // Adds a store through the local API, which creates the document and gives the save something to
  // replace.
  ASSERT_EQ(call(handle_onboarding_add_draft_store, "POST", R"({"name":"Web"})").status, 200);
  // The command side's draft record has no place for these members, so a save has to carry them
  // over from the stored document.
  run("UPDATE onboarding_draft SET registry_namespace = 'ns', store_name = 'Front', "
      "governance_api_url = 'https://gov', revenue_authority = 3");
  run("INSERT INTO onboarding_draft_modules (module_key) VALUES ('checkout')");

  // Only "Bound" survives a save; each other state, even the unknown "Odd", becomes "LocalDraft".
  for (const char* before : {"Uninitialized", "Failed", "LocalDraft", "Bound", "Odd"}) {
    run(std::string("UPDATE onboarding_state SET state = '") + before + "'");
    // The blank name is saved as null, and the empty store list takes the place of the store added
    // through the route.
    save(OnboardingDraft{" \t", std::nullopt, {}});
    EXPECT_EQ(stored_state(), std::string(before) == "Bound" ? "Bound" : "LocalDraft") << before;
  }
  Json draft = stored_draft();
  EXPECT_TRUE(draft.at("displayName").is_null());
  EXPECT_EQ(draft.at("registryNamespace"), "ns");
  EXPECT_EQ(draft.at("storeName"), "Front");
  EXPECT_EQ(draft.at("governanceApiUrl"), "https://gov");
  EXPECT_EQ(draft.at("revenueAuthority"), 3);
  EXPECT_EQ(draft.at("moduleKeys"), Json::array({"checkout"}));
  EXPECT_TRUE(draft.at("stores").empty());  // the command side's store list replaces the document's
}

TEST_F(CommandOnboardingStoreTest, TheBindingIsReadFromTheDocumentAndSavedBackWithTheState) {
  // With nothing saved yet, the status loads as not onboarded.
  EXPECT_FALSE(load_onboarding_status(scope()).is_onboarded);
  OnboardingStatus bound;
  bound.is_onboarded = true;
  bound.api_url = "https://cloud/api/retail";
  bound.tenant_id = "tenant-1";
  bound.store_id = "s1";
  bound.this_terminal_id = "r1";  // stands for the terminal when none is given
  bound.access_token = "access";
  bound.refresh_token = "refresh";
  ASSERT_TRUE(save_onboarding_status(scope(), bound).ok());

  OnboardingStatus loaded = load_onboarding_status(scope());
  EXPECT_TRUE(loaded.is_onboarded);
  EXPECT_EQ(loaded.api_url, "https://cloud/api/retail");
  EXPECT_EQ(loaded.tenant_id, "tenant-1");
  EXPECT_EQ(loaded.store_id, "s1");
  // Only this_terminal_id was set, so the stored terminal was filled in from it.
  EXPECT_EQ(loaded.terminal_id, "r1");
  EXPECT_EQ(loaded.this_terminal_id, "r1");
  EXPECT_EQ(loaded.access_token, "access");
  EXPECT_EQ(loaded.refresh_token, "refresh");
  // The local API reads the same binding.
  Json status = body_of(call(handle_onboarding_get_draft, "GET")).at("status");
  // The same values have to come out of the draft route, which reads the document without the
  // command side's records.
  EXPECT_EQ(status.at("state"), "Bound");
  EXPECT_EQ(status.at("terminalId"), "r1");

  // A blank document tenant gives way to the draft's; not onboarded means "Uninitialized".
  run("UPDATE onboarding_state SET tenant_id = ' ', last_publish_error = 'boom'");
  // Gives the draft a tenant of its own, so the load below shows where the id came from.
  run("UPDATE onboarding_draft SET tenant_id = 'from-draft'");
  loaded = load_onboarding_status(scope());
  EXPECT_EQ(loaded.tenant_id, "from-draft");
  // The loaded status is changed and saved back as a whole: the access token is removed by leaving
  // it empty, while the refresh token stays because the record still holds it.
  loaded.is_onboarded = false;
  loaded.access_token.reset();
  ASSERT_TRUE(save_onboarding_status(scope(), loaded).ok());
  Json document = stored_document(scope(), "onboarding").value();
  EXPECT_EQ(document.at("state"), "Uninitialized");
  // Saving the status also clears the publish error "boom" set above.
  EXPECT_TRUE(document.at("lastPublishError").is_null());
  EXPECT_FALSE(load_onboarding_status(scope()).access_token);
  EXPECT_EQ(load_onboarding_status(scope()).refresh_token, "refresh");
}

TEST_F(CommandOnboardingStoreTest, TheActiveTenantIsRememberedBesideTheScopeAndFailuresAreDropped) {
  remember_active_tenant(scope(), "tenant-9");
  // The file goes into the parent of the scope folder, here the industry folder, and holds the
  // bare id.
  EXPECT_EQ(read_whole_file(env_.app_data_dir() / "retail" / kActiveTenantFileName), "tenant-9");
  // The function returns nothing, so the test can only show that the call comes back without
  // throwing.
  remember_active_tenant("/", "tenant-9");  // no parent folder: nothing happens
}

}  // namespace
}  // namespace pos
