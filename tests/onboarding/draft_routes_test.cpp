/*
 * Drives the onboarding draft handlers against the state file in the fixture's directory: adding
 * and removing stores, terminals and staff, choosing this till's register, and saving the local
 * draft. Most tests call a handler directly, take the generated id from its answer and pass it to
 * the next call, so a store has to be added before its terminals and staff. Answers and the saved
 * document are checked separately, because a password hash is kept in the document but left out of
 * the answers. The last test sends requests by path instead, and shows how the signed-in user's
 * role matters once the till is bound.
 */
#include "core/onboarding/draft_routes.h"

#include <gtest/gtest.h>

#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/auth_settings/identity/passwords.h"
#include "core/local_db/onboarding_state.h"
#include "tests/onboarding/onboarding_fixture.h"

namespace pos {
namespace {

class DraftRoutesTest : public testing_support::OnboardingFixture {
 protected:
  Json add_store(const std::string& body = "{}") {
    ApiResponse response = call(handle_onboarding_add_draft_store, "POST", body);
    EXPECT_EQ(response.status, 200);
    return body_of(response);
  }
  ApiResponse add_staff(const std::string& store_id, const std::string& body) {
    return call(handle_onboarding_add_draft_staff, "POST", body, params({{"storeId", store_id}}));
  }
  Json draft_view() { return body_of(call(handle_onboarding_get_draft, "GET")); }
};

TEST_F(DraftRoutesTest, FirstStoreIsThisStoreAndDefaultsNameEverything) {
  Json first = add_store();
  // Text fields are trimmed, so "  Branch " becomes "Branch", and a city of only blanks becomes
  // null instead of an empty string.
  Json second = add_store(R"({"name":"  Branch ","city":" ","phoneNumber":"042"})");
  EXPECT_EQ(first["name"], "Main Store");
  EXPECT_TRUE(first["isThisStore"].get<bool>());
  EXPECT_EQ(second["name"], "Branch");
  EXPECT_FALSE(second["isThisStore"].get<bool>());
  EXPECT_TRUE(second["city"].is_null());
  EXPECT_EQ(second["phoneNumber"], "042");
  // Records answer in their declared member order.
  EXPECT_EQ(call(handle_onboarding_add_draft_store, "POST").body.substr(0, 6), R"({"id":)");

  ApiResponse terminal = call(handle_onboarding_add_draft_terminal, "POST", "{}",
                              params({{"storeId", first["id"]}}));
  EXPECT_EQ(body_of(terminal)["displayName"], "Register");
  ApiResponse staff = add_staff(first["id"], "{}");
  EXPECT_EQ(body_of(staff)["fullName"], "Staff");
  EXPECT_EQ(body_of(staff)["email"], "");
  // The first saved record is enough to move the state from "Uninitialized" to "LocalDraft".
  EXPECT_EQ(load_onboarding_document(state_.data_dir).value().state, "LocalDraft");
}

TEST_F(DraftRoutesTest, StaffWithoutAUsableRoleBecomeCashiers) {
  std::string store_id = add_store()["id"];
  struct Case {
    const char* body;
    int64_t role;
  };
  // Only a JSON number with a whole value counts as a role. So 2.0 is taken as 2, while 2.5, the
  // string "2", null and a missing role all fall back to 3, the cashier. The fallback must not be
  // a role with more rights than the caller asked for.
  for (const Case& c : {Case{"{}", 3}, Case{R"({"role":"2"})", 3}, Case{R"({"role":2.5})", 3},
                        Case{R"({"role":null})", 3}, Case{R"({"role":2.0})", 2},
                        Case{R"({"role":1})", 1}, Case{R"({"role":4})", 4}}) {
    // All seven records go into the same store without an email, so blank emails must not be
    // treated as duplicates.
    EXPECT_EQ(body_of(add_staff(store_id, c.body))["role"], c.role) << c.body;
  }
}

TEST_F(DraftRoutesTest, PasswordsAreHashedTrimmedAndNeverShownInTheView) {
  std::string store_id = add_store()["id"];
  // Only the outer blanks go: "  pass word  " is hashed as "pass word", with the inner space kept.
  Json added = body_of(add_staff(store_id, R"({"fullName":"Ann","password":"  pass word  "})"));
  EXPECT_FALSE(added.contains("passwordHash"));
  std::string hash =
      load_onboarding_document(state_.data_dir).value().draft->stores[0].staff[0].password_hash;
  EXPECT_TRUE(verify_password_text(hash, "pass word"));
  // verify_password_text compares the text as given, so the padded form fails. Code that checks a
  // typed password against this hash has to trim it the same way first.
  EXPECT_FALSE(verify_password_text(hash, "  pass word  "));
  // A password of only blanks is trimmed to nothing and stored as an empty string, not as the hash
  // of an empty password.
  Json blank = body_of(add_staff(store_id, R"({"password":"   "})"));
  EXPECT_FALSE(blank.contains("passwordHash"));
  EXPECT_EQ(load_onboarding_document(state_.data_dir).value().draft->stores[0].staff[1].password_hash, "");

  Json view = draft_view();
  EXPECT_EQ(view["status"]["state"], "LocalDraft");
  EXPECT_EQ(view["stores"][0]["staff"].size(), 2u);
  // Searching the whole dump catches the member at any depth, not just in the staff records looked
  // at above.
  EXPECT_EQ(view.dump().find("passwordHash"), std::string::npos);
  // The stored draft keeps the hash for publishing.
  EXPECT_FALSE(load_onboarding_document(state_.data_dir).value().draft->stores[0].staff[0].password_hash.empty());
}

TEST_F(DraftRoutesTest, OnlyABooleanTrueMakesAPrimaryInventoryTerminal) {
  std::string store_id = add_store()["id"];
  // The number 1 and the string "true" are not converted. Anything but a real boolean true leaves
  // the terminal as a secondary one.
  for (auto [body, expected] : {std::pair{R"({"isPrimaryInventory":1})", false},
                                std::pair{R"({"isPrimaryInventory":"true"})", false},
                                std::pair{R"({"isPrimaryInventory":true})", true}}) {
    ApiResponse response = call(handle_onboarding_add_draft_terminal, "POST", body,
                                params({{"storeId", store_id}}));
    EXPECT_EQ(body_of(response)["isPrimaryInventory"], expected) << body;
    // Adding a terminal does not make it this till's own. That takes a separate call to choose the
    // register.
    EXPECT_EQ(body_of(response)["isThisTerminal"], false);
  }
}

TEST_F(DraftRoutesTest, UnknownStoreAnswers404AndSavesNothing) {
  for (RouteHandler handler : {handle_onboarding_add_draft_terminal, handle_onboarding_add_draft_staff}) {
    ApiResponse response = call(handler, "POST", "{}", params({{"storeId", "nope"}}));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(body_of(response)["error"], "store_not_found");
    EXPECT_EQ(body_of(response)["message"], "Draft store was not found.");
  }
  // The state is still "Uninitialized", so a refused terminal or staff member does not leave an
  // empty draft behind.
  EXPECT_EQ(load_onboarding_document(state_.data_dir).value().state, "Uninitialized");
}

TEST_F(DraftRoutesTest, InvalidJsonIsRefused) {
  ApiResponse response = call(handle_onboarding_add_draft_store, "POST", "{nope");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(body_of(response)["error"], "invalid_json");
}

TEST_F(DraftRoutesTest, RemovingRecordsAnswersEmptyJsonAndToleratesMissingIds) {
  std::string store_id = add_store()["id"];
  std::string other_id = add_store()["id"];
  std::string terminal_id = body_of(call(handle_onboarding_add_draft_terminal, "POST", "{}",
                                         params({{"storeId", store_id}})))["id"];
  std::string staff_id = body_of(add_staff(store_id, "{}"))["id"];

  // A terminal is removed by its own id alone, while removing staff takes the store id as well.
  ApiResponse removed_terminal =
      call(handle_onboarding_remove_draft_terminal, "DELETE", "", params({{"id", terminal_id}}));
  EXPECT_EQ(removed_terminal.status, 204);
  EXPECT_EQ(removed_terminal.body, "");
  // The content type stays JSON although a 204 answer has no body.
  EXPECT_STREQ(removed_terminal.content_type, kJsonContentType);
  ApiResponse removed_staff = call(handle_onboarding_remove_draft_staff, "DELETE", "",
                                   params({{"storeId", store_id}, {"staffId", staff_id}}));
  // Removing staff answers 200 with the whole draft view, unlike stores and terminals, which
  // answer 204. Callers that read the remaining records rely on that body.
  EXPECT_EQ(removed_staff.status, 200);
  EXPECT_TRUE(body_of(removed_staff)["stores"][0]["staff"].empty());
  EXPECT_TRUE(body_of(removed_staff)["stores"][0]["terminals"].empty());
  // Unknown ids still answer 200, so repeating a removal is harmless. Unknown stores below are
  // treated the same way.
  EXPECT_EQ(call(handle_onboarding_remove_draft_staff, "DELETE", "",
                 params({{"storeId", "x"}, {"staffId", "y"}})).status, 200);

  EXPECT_EQ(call(handle_onboarding_remove_draft_store, "DELETE", "", params({{"storeId", store_id}})).status, 204);
  EXPECT_EQ(call(handle_onboarding_remove_draft_store, "DELETE", "", params({{"storeId", "gone"}})).status, 204);
  Json view = draft_view();
  ASSERT_EQ(view["stores"].size(), 1u);
  EXPECT_EQ(view["stores"][0]["id"], other_id);
  // The removed store was the till's own. The one that remains is not promoted in its place, so
  // the draft now has no store marked as this one.
  EXPECT_FALSE(view["stores"][0]["isThisStore"].get<bool>());
}

TEST_F(DraftRoutesTest, ChoosingThisRegisterSetsTheFlagsAndClearsThemForUnknownIds) {
  std::string store_id = add_store()["id"];
  std::string t1 =
      body_of(call(handle_onboarding_add_draft_terminal, "POST", "{}", params({{"storeId", store_id}})))["id"];
  std::string t2 =
      body_of(call(handle_onboarding_add_draft_terminal, "POST", "{}", params({{"storeId", store_id}})))["id"];

  // The body names t1 as registerId and t2 as terminalId on purpose, to show which one counts when
  // they differ. registerId wins, so the answer and the flags point to t1.
  std::string body =
      R"({"storeId":")" + store_id + R"(","registerId":")" + t1 + R"(","terminalId":")" + t2 + R"("})";
  ApiResponse chosen = call(handle_onboarding_choose_this_register, "POST", body);
  EXPECT_EQ(chosen.status, 200);
  EXPECT_EQ(body_of(chosen)["terminalId"], t1);
  EXPECT_EQ(body_of(chosen)["storeId"], store_id);
  DraftData draft = *load_onboarding_document(state_.data_dir).value().draft;
  EXPECT_TRUE(draft.stores[0].terminals[0].is_this_terminal);
  EXPECT_FALSE(draft.stores[0].terminals[1].is_this_terminal);

  // Unknown ids are not an error, but they do not keep the earlier choice either: the flags on
  // both the store and its terminal are cleared.
  ApiResponse unknown = call(handle_onboarding_choose_this_terminal, "POST", R"({"storeId":"zz","terminalId":"zz"})");
  EXPECT_EQ(unknown.status, 200);
  // The draft is a copy taken from the file, so it has to be loaded again after each call to see
  // the change.
  draft = *load_onboarding_document(state_.data_dir).value().draft;
  EXPECT_FALSE(draft.stores[0].is_this_store);
  EXPECT_FALSE(draft.stores[0].terminals[0].is_this_terminal);
}

TEST_F(DraftRoutesTest, ChoosingThisRegisterCarriesItsFieldsSoLaterSavesKeepItsName) {
  // This save creates the store "Main" with "Register 1" and the owner. The owner must be in the
  // draft already for the save with an empty body further down to be accepted.
  ASSERT_EQ(call(handle_onboarding_save_local_draft, "POST",
                 R"({"displayName":"Biz","storeName":"Main","terminalDisplayName":"Register 1",
                     "ownerFullName":"Olga","ownerEmail":"o@x.pk","ownerPassword":"secret12"})").status, 200);
  std::string main_id = draft_view()["stores"][0]["id"];
  std::string annex_id = add_store(R"({"name":"Annex","city":"Quetta","phoneNumber":"081"})")["id"];
  std::string second = body_of(call(handle_onboarding_add_draft_terminal, "POST",
                                    R"({"displayName":"Register 2","serialHint":"SN-2","isPrimaryInventory":false})",
                                    params({{"storeId", main_id}})))["id"];
  std::string annex_till = body_of(call(handle_onboarding_add_draft_terminal, "POST",
                                        R"({"displayName":"Annex Till","isPrimaryInventory":true})",
                                        params({{"storeId", annex_id}})))["id"];

  // The status keeps its own copy of the chosen store's and register's fields, so choosing has to
  // refresh that copy as well as move the flags.
  Json status = body_of(call(handle_onboarding_choose_this_register, "POST",
                             R"({"storeId":")" + main_id + R"(","registerId":")" + second + R"("})"));
  EXPECT_EQ(status["storeName"], "Main");
  EXPECT_EQ(status["terminalDisplayName"], "Register 2");
  EXPECT_EQ(status["terminalSerialHint"], "SN-2");
  EXPECT_FALSE(status["isPrimaryInventory"].get<bool>());

  // Switching to another store must replace every field, including those the new register lacks:
  // the serial hint becomes null and does not stay at "SN-2".
  status = body_of(call(handle_onboarding_choose_this_register, "POST",
                        R"({"storeId":")" + annex_id + R"(","registerId":")" + annex_till + R"("})"));
  EXPECT_EQ(status["storeName"], "Annex");
  EXPECT_EQ(status["storeCity"], "Quetta");
  EXPECT_EQ(status["storePhone"], "081");
  EXPECT_EQ(status["terminalDisplayName"], "Annex Till");
  EXPECT_TRUE(status["terminalSerialHint"].is_null());

  // A later save of the draft leaves every store and register its own name.
  ASSERT_EQ(call(handle_onboarding_save_local_draft, "POST", "{}").status, 200);
  Json view = draft_view();
  EXPECT_EQ(view["stores"][0]["name"], "Main");
  EXPECT_EQ(view["stores"][0]["terminals"][1]["displayName"], "Register 2");
  EXPECT_EQ(view["stores"][1]["name"], "Annex");
  EXPECT_EQ(view["stores"][1]["terminals"][0]["displayName"], "Annex Till");
  EXPECT_TRUE(view["stores"][1]["terminals"][0]["isThisTerminal"].get<bool>());
}

TEST_F(DraftRoutesTest, LocalDraftCreatesThisTillsStoreTerminalAndOwner) {
  ApiResponse saved = call(handle_onboarding_save_local_draft, "POST",
                           R"({"displayName":"Biz","terminalDisplayName":"Front","tenantId":"  ",
                               "ownerFullName":"Olga","ownerEmail":"o@x.pk","ownerPassword":"secret12"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(body_of(saved)["state"], "LocalDraft");
  OnboardingStateFile document = load_onboarding_document(state_.data_dir).value();
  // A tenantId of only blanks counts as missing, so no tenant is recorded.
  EXPECT_FALSE(document.tenant_id);
  ASSERT_EQ(document.draft->stores.size(), 1u);
  const OnboardingStore& store = document.draft->stores[0];
  // The body has no storeName, so the new store takes the business's displayName, "Biz".
  EXPECT_EQ(store.name, "Biz");
  EXPECT_TRUE(store.is_this_store);
  ASSERT_EQ(store.terminals.size(), 1u);
  EXPECT_EQ(store.terminals[0].display_name, "Front");
  ASSERT_EQ(store.staff.size(), 1u);
  EXPECT_EQ(store.staff[0].role, 1);
  EXPECT_EQ(store.staff[0].email, "o@x.pk");

  // An array holds no named fields, so this request brings no owner details and relies entirely on
  // the saved draft.
  ApiResponse refused = call(handle_onboarding_save_local_draft, "POST", "[]");
  EXPECT_EQ(refused.status, 200);  // the owner is already there
}

TEST_F(DraftRoutesTest, LocalDraftNeedsTheOwnerAndMovesBoundBackToLocalDraft) {
  // An email alone does not make an owner. With none in the draft yet, the save is refused.
  ApiResponse refused = call(handle_onboarding_save_local_draft, "POST", R"({"ownerEmail":"o@x.pk"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(body_of(refused)["error"], "owner_user_required");

  // The bound state is written straight to the file and has no draft, so the next save has to
  // bring the owner's details itself.
  OnboardingStateFile bound;
  bound.state = "Bound";
  bound.tenant_id = "t1";
  ASSERT_TRUE(save_onboarding_state(state_.data_dir, bound).ok());
  // The till keeps its tenant whatever tenant the body names.
  ApiResponse saved = call(handle_onboarding_save_local_draft, "POST",
                           R"({"tenantId":"elsewhere","ownerFullName":"O","ownerEmail":"o@x.pk",
                               "ownerPassword":"12345678"})");
  ASSERT_EQ(saved.status, 200);
  EXPECT_EQ(body_of(saved)["state"], "LocalDraft");
  EXPECT_EQ(body_of(saved)["tenantId"], "t1");
  EXPECT_EQ(load_onboarding_document(state_.data_dir).value().tenant_id, "t1");
  // And keeps it once moved back to a draft.
  saved = call(handle_onboarding_save_local_draft, "POST", R"({"tenantId":"elsewhere"})");
  ASSERT_EQ(saved.status, 200);
  EXPECT_EQ(body_of(saved)["tenantId"], "t1");
}

TEST_F(DraftRoutesTest, OnceTheTillIsBoundOnlyTheOwnerEditsTheDraft) {
  AuthStateFile auth;
  LocalUser owner;
  owner.id = "u1";
  owner.email = "o@x.pk";
  owner.role = kRoleOwner;
  owner.password_hash = "stored";
  // The cashier starts as a copy of the owner, then gets its own id, email and role.
  // current_user_id decides which of the two is acting.
  LocalUser cashier = owner;
  cashier.id = "u2";
  cashier.email = "c@x.pk";
  cashier.role = kRoleCashier;
  auth.users = {owner, cashier};
  auth.current_user_id = "u2";
  auth.access_token = "token";
  save_users(auth);
  // Before binding, a cashier may edit the draft, since setup has to work before an owner has
  // signed in.
  EXPECT_EQ(send("POST", "/api/onboarding/draft/stores").status, 200);
  bind_till();
  // The user and the request are the same as above, so the 403 comes from binding the till alone.
  EXPECT_EQ(send("POST", "/api/onboarding/draft/stores").status, 403);
  // Only the acting user changes here. The 200 that follows shows that the role decides and that
  // binding does not close the draft to everyone. auth is a local object, so it has to be saved
  // again for the change to count.
  auth.current_user_id = "u1";
  save_users(auth);
  EXPECT_EQ(send("POST", "/api/onboarding/draft/stores").status, 200);
}

}  // namespace
}  // namespace pos
