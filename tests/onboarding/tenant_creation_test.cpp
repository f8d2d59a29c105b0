/*
 * Follows a till from an owner's details to a bound tenant by two ways: publish, which turns the
 * onboarding draft into a tenant, and register, which creates a tenant with a logged-in
 * administrator. The tests send a body and then read the tenant tables, the onboarding and auth
 * documents or the marker files back. Publishing from the onboarding scope moves the data into a
 * folder of its industry, so the results are looked up there and not in state_.data_dir. A scope
 * takes one tenant, and later attempts are refused. The last two tests call the merge and
 * tenant-row helpers directly.
 */
#include "core/onboarding/tenant_creation.h"

#include <gtest/gtest.h>

#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/auth_settings/identity/passwords.h"
#include "core/app/active_industry.h"
#include "core/local_db/onboarding_state.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_scope.h"
#include "core/local_db/tenant_scope.h"
#include "core/onboarding/draft_routes.h"
#include "tests/onboarding/onboarding_fixture.h"

namespace pos {
namespace {
namespace fs = std::filesystem;
using testing_support::read_whole_file;

// The password is eight characters with two spaces on each side. The check after publishing uses
// it without the spaces, so it must be trimmed before it is hashed. Industry 2 leads to the
// pharmacy folder.
constexpr const char* kOwnerBody =
    R"({"displayName":"Shifa Pharmacy","industry":2,"ownerFullName":"Owner One",)"
    R"("ownerEmail":"owner@shifa.pk","ownerPassword":"  secret12  "})";

class TenantCreationTest : public testing_support::OnboardingFixture {
 protected:
  // Goes by method and path, while the register tests hand the handler itself to call. The 401 for
  // a second publish is expected on this way in.
  ApiResponse publish(const std::string& body) { return send("POST", "/api/onboarding/publish", body); }
  // The query has to return a row with a column called n, since both are used without a check. A
  // failed query gives -1, which no COUNT(*) can equal, so the caller's comparison fails as well.
  int64_t count(const fs::path& scope, const std::string& sql) {
    auto rows = query_rows_json(scope, sql, {});
    EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error().message);
    return rows.ok() ? rows->front()["n"].get<int64_t>() : -1;
  }
};

TEST_F(TenantCreationTest, PublishFromTheOnboardingScopeMovesTheTenantIntoItsIndustryFolder) {
  use_onboarding_scope();
  fs::path base = env_.app_data_dir();
  ApiResponse response = publish(kOwnerBody);
  ASSERT_EQ(response.status, 200) << response.body;
  Json status = body_of(response);
  EXPECT_EQ(status["state"], "Bound");
  std::string tenant_id = status["tenantId"];

  fs::path scope = base / "pharmacy" / tenant_id;
  EXPECT_TRUE(fs::exists(scope / kStoreFileName));
  EXPECT_EQ(read_whole_file(base / "pharmacy" / "active-tenant.txt"), tenant_id);
  // Only the first character is compared, so this test leaves open what follows the code. The
  // active-tenant.txt above has to hold the id and nothing else.
  EXPECT_EQ(read_whole_file(base / "active-industry.txt").substr(0, 1), "2");
  EXPECT_FALSE(fs::exists(base / "_onboarding"));
  EXPECT_EQ(active_scope_dir(), scope);
  EXPECT_EQ(active_industry_code(), 2);

  for (const char* table : {"tenants", "stores", "locations", "registers", "terminals", "users"}) {
    EXPECT_EQ(count(scope, std::string("SELECT COUNT(*) AS n FROM ") + table), 1) << table;
  }
  EXPECT_GT(count(scope, "SELECT COUNT(*) AS n FROM feature_flags WHERE key = 'EnablePharmacy' AND "
                         "value = 'true'"),
            0);

  // The documents moved with the tenant, so they are loaded through a copy of the state that
  // points at the new scope.
  ApiState tenant_state = state_;
  tenant_state.data_dir = scope;
  AuthStateFile auth = load_auth_document(tenant_state.data_dir).value();
  ASSERT_EQ(auth.users.size(), 1u);
  EXPECT_EQ(auth.users[0].email, "owner@shifa.pk");
  EXPECT_EQ(auth.users[0].role, 1);
  EXPECT_TRUE(verify_local_password(auth.users[0], "secret12"));
  // Publishing leaves nobody logged in, not even the new owner; register does the opposite.
  EXPECT_FALSE(auth.current_user_id);
  EXPECT_FALSE(auth.access_token);
  OnboardingStateFile document = load_onboarding_document(tenant_state.data_dir).value();
  EXPECT_EQ(document.state, "Bound");
  EXPECT_EQ(document.tenant_id, tenant_id);
  // The request named no tenant id, so the new one has to be written in both places, on the
  // document and in its draft.
  EXPECT_EQ(document.draft->tenant_id, tenant_id);
}

TEST_F(TenantCreationTest, OnboardingIndustryPublishesARetailTenant) {
  use_onboarding_scope();
  // Industry 0 has the slug _onboarding, the very folder that publishing removes. The tenant is
  // therefore stored with industry 1 and lands under retail.
  ApiResponse response = publish(R"({"industry":0,"ownerFullName":"O","ownerEmail":"o@x.pk",
                                     "ownerPassword":"12345678"})");
  ASSERT_EQ(response.status, 200) << response.body;
  std::string tenant_id = body_of(response)["tenantId"];
  fs::path scope = env_.app_data_dir() / "retail" / tenant_id;
  EXPECT_TRUE(fs::exists(scope / kStoreFileName));
  EXPECT_FALSE(fs::exists(env_.app_data_dir() / "_onboarding"));
  EXPECT_EQ(count(scope, "SELECT COUNT(*) AS n FROM tenants WHERE industry_code = 1"), 1);
}

TEST_F(TenantCreationTest, PublishInAnIndustryScopeStaysThereAndRemovesNothing) {
  // Serves as a marker: the onboarding folder may be removed only by a publish that starts in it,
  // and this one starts in an industry scope.
  fs::create_directories(env_.app_data_dir() / "_onboarding" / "keep");
  ApiResponse response = publish(R"({"ownerFullName":"O","ownerEmail":"o@x.pk","ownerPassword":"12345678"})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(active_scope_dir(), state_.data_dir);
  EXPECT_TRUE(fs::exists(env_.app_data_dir() / "_onboarding" / "keep"));
  EXPECT_EQ(read_whole_file(env_.app_data_dir() / "retail" / "active-tenant.txt"),
            body_of(response)["tenantId"].get<std::string>());
  EXPECT_EQ(count(state_.data_dir, "SELECT COUNT(*) AS n FROM tenants"), 1);
}

TEST_F(TenantCreationTest, PublishReplacesTheOwnersEarlierRecordAndLogsEveryoneOut) {
  AuthStateFile auth;
  LocalUser earlier;
  earlier.id = "u-old";
  earlier.email = "OWNER@X.pk";
  LocalUser other;
  other.id = "u-other";
  other.email = "other@x.pk";
  auth.users = {earlier, other};
  // The session belongs to a user who is not the one being replaced. It has to end all the same,
  // together with its token.
  auth.current_user_id = "u-other";
  auth.access_token = "token";
  save_users(auth);

  ApiResponse response = publish(R"({"ownerFullName":"O","ownerEmail":"owner@x.pk","ownerPassword":"12345678"})");
  ASSERT_EQ(response.status, 200) << response.body;
  AuthStateFile after = load_auth_document(state_.data_dir).value();
  EXPECT_FALSE(after.current_user_id);
  EXPECT_FALSE(after.access_token);
  // This test does not fix the order or number of the remaining users, so one pass over the list
  // collects the two facts it needs.
  bool earlier_kept = false;
  bool owner_present = false;
  for (const LocalUser& user : after.users) {
    earlier_kept |= user.id == "u-old";
    owner_present |= user.email == "owner@x.pk" && user.role == 1;
  }
  EXPECT_FALSE(earlier_kept);
  EXPECT_TRUE(owner_present);
}

TEST_F(TenantCreationTest, ADraftWithoutIndustryPublishesIntoTheRetailFolder) {
  use_onboarding_scope();
  ApiResponse response = publish(R"({"ownerFullName":"O","ownerEmail":"o@x.pk","ownerPassword":"12345678"})");
  ASSERT_EQ(response.status, 200) << response.body;
  fs::path scope = env_.app_data_dir() / "retail" / body_of(response)["tenantId"].get<std::string>();
  // The industry column holds the slug as text, while industry_code, queried in an earlier test,
  // holds the number.
  EXPECT_EQ(count(scope, "SELECT COUNT(*) AS n FROM tenants WHERE industry = 'retail'"), 1);
}

TEST_F(TenantCreationTest, ASecondPublishOrRegisterIsRefusedAndChangesNothing) {
  ASSERT_EQ(publish(kOwnerBody).status, 200);
  // Once the till has its owner, only the owner's session may try.
  EXPECT_EQ(publish(kOwnerBody).status, 401);
  // Writing the owner's id as the current user takes the place of a login. Without it the next
  // publish would stop at 401 again and never reach the check for a bound tenant.
  AuthStateFile auth = load_auth_document(state_.data_dir).value();
  auth.current_user_id = auth.users.at(0).id;
  ASSERT_TRUE(save_auth_state(state_.data_dir, auth).ok());
  OnboardingStateFile before = load_onboarding_document(state_.data_dir).value();
  ApiResponse again = publish(kOwnerBody);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(body_of(again)["error"], "tenant_already_bound");
  ApiResponse registered = call(handle_onboarding_register_tenant, "POST",
                                R"({"businessName":"B","adminEmail":"a@b.c","adminPassword":"x"})");
  EXPECT_EQ(registered.status, 409);
  EXPECT_EQ(count(state_.data_dir, "SELECT COUNT(*) AS n FROM tenants"), 1);
  // Comparing the full JSON text shows that no field written to it has changed, which a look at
  // the state alone would miss.
  EXPECT_EQ(onboarding_state_to_json(load_onboarding_document(state_.data_dir).value()).dump(),
            onboarding_state_to_json(before).dump());
}

TEST_F(TenantCreationTest, PublishWithoutAnOwnerIsRefused) {
  struct Case {
    const char* body;
    const char* message_start;
  };
  // Two kinds of refusal share one error code. The first three bodies bring no owner data at all.
  // The last two bring unusable data: " 1234567 " has nine characters but only seven after
  // trimming, one short of the eight accepted in other tests, and ox.pk has no @.
  for (const Case& c : {Case{"", "Create at least one owner"},
                        Case{"{}", "Create at least one owner"},
                        Case{"[1]", "Create at least one owner"},
                        Case{R"({"ownerFullName":"O","ownerEmail":"o@x.pk","ownerPassword":" 1234567 "})",
                             "Owner full name"},
                        Case{R"({"ownerFullName":"O","ownerEmail":"ox.pk","ownerPassword":"12345678"})",
                             "Owner full name"}}) {
    ApiResponse response = publish(c.body);
    EXPECT_EQ(response.status, 400) << c.body;
    EXPECT_EQ(body_of(response)["error"], "owner_user_required");
    EXPECT_EQ(body_of(response)["message"].get<std::string>().rfind(c.message_start, 0), 0u) << c.body;
  }
  // A refused publish must not leave a half-bound document behind, so the state is still the
  // initial one.
  EXPECT_EQ(load_onboarding_document(state_.data_dir).value().state, "Uninitialized");
}

TEST_F(TenantCreationTest, OnlyAnOwnerEntryBecomesTheOwner) {
  std::string store_id = body_of(call(handle_onboarding_add_draft_store, "POST"))["id"];
  // Each entry has an e-mail and a password of sufficient length, so only the role can decide: 2,
  // 3 and no role at all are all different from 1, the role an owner is stored with.
  for (const char* staff : {R"({"role":2,"email":"m@x.pk","password":"12345678"})",
                            R"({"role":3,"email":"c@x.pk","password":"12345678"})",
                            R"({"email":"d@x.pk","password":"12345678"})"}) {
    ASSERT_EQ(call(handle_onboarding_add_draft_staff, "POST", staff, params({{"storeId", store_id}})).status, 200);
  }
  ApiResponse response = publish("");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(body_of(response)["error"], "owner_user_required");
}

TEST_F(TenantCreationTest, TheDraftsStaffWithAPasswordBecomeUsersBesideTheOwner) {
  AuthStateFile earlier;
  LocalUser stale;
  stale.id = "u-stale";
  stale.email = "CASH@x.pk";
  earlier.users = {stale};
  save_users(earlier);
  ASSERT_EQ(call(handle_onboarding_save_local_draft, "POST",
                 R"({"displayName":"Biz","ownerFullName":"O","ownerEmail":"o@x.pk","ownerPassword":"12345678"})").status,
            200);
  // Saving the draft has already produced a first store; the staff entries need its id as their
  // route parameter.
  std::string store_id = body_of(call(handle_onboarding_get_draft, "GET"))["stores"][0]["id"];
  for (const char* staff : {R"({"fullName":"Cash One","role":3,"email":"cash@x.pk","password":"cash-secret"})",
                            R"({"fullName":"No Password","role":4,"email":"nopass@x.pk"})",
                            R"({"fullName":"Owner Twin","role":2,"email":"O@X.pk","password":"12345678"})"}) {
    ASSERT_EQ(call(handle_onboarding_add_draft_staff, "POST", staff, params({{"storeId", store_id}})).status, 200);
  }
  // The empty object brings no owner; publish uses the one saved with the draft.
  ApiResponse response = publish("{}");
  ASSERT_EQ(response.status, 200) << response.body;
  std::string tenant_id = body_of(response)["tenantId"];

  AuthStateFile auth = load_auth_document(state_.data_dir).value();
  std::vector<std::string> emails;
  for (const LocalUser& user : auth.users) emails.push_back(user.email);
  // The stale record under the cashier's e-mail gave way; the owner's e-mail stays the owner's.
  EXPECT_EQ(emails, (std::vector<std::string>{"o@x.pk", "cash@x.pk"}));
  const LocalUser& cashier = auth.users.at(1);
  EXPECT_EQ(cashier.role, 3);
  EXPECT_EQ(cashier.display_name, "Cash One");
  EXPECT_EQ(cashier.tenant_id, tenant_id);
  EXPECT_TRUE(cashier.is_active);
  EXPECT_TRUE(verify_local_password(cashier, "cash-secret"));
}

TEST_F(TenantCreationTest, ATenantIdThatIsNoFolderNameIsRefused) {
  use_onboarding_scope();
  // Joined to the retail folder, "../x" would climb out of it and name x directly in the app data
  // folder, which is why that path is checked below. The refusal has to come before the tenant
  // marker is written and before the onboarding scope is removed.
  ApiResponse response = publish(R"({"tenantId":"../x","ownerFullName":"O","ownerEmail":"o@x.pk",
                                     "ownerPassword":"12345678"})");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(body_of(response)["error"], "invalid_tenant_id");
  EXPECT_FALSE(fs::exists(env_.app_data_dir() / "x"));
  EXPECT_FALSE(fs::exists(env_.app_data_dir() / "retail" / "active-tenant.txt"));
  EXPECT_TRUE(fs::exists(state_.data_dir));
}

TEST_F(TenantCreationTest, RegisterCreatesALoggedInAdministrator) {
  AuthStateFile auth;
  LocalUser same;
  same.id = "u-same";
  same.email = "admin@biz.pk";
  same.password_hash = "stored";
  LocalUser other_case = same;
  other_case.id = "u-case";
  // Differs from the new administrator's e-mail only in case. Register compares the texts exactly,
  // so u-case stays and u-same gives way, whereas publish ignores case.
  other_case.email = "Admin@biz.pk";
  auth.users = {same, other_case};
  save_users(auth);

  // The two-character password is accepted, so the minimum length used by publish does not hold
  // here. The industry arrives as text, and " 3 " is read as 3.
  ApiResponse response = call(handle_onboarding_register_tenant, "POST",
                              R"({"businessName":" Biz ","adminEmail":"admin@biz.pk",
                                  "adminPassword":"pw","industry":" 3 "})");
  ASSERT_EQ(response.status, 201) << response.body;
  Json answer = body_of(response);
  EXPECT_EQ(answer["token"], answer["accessToken"]);
  EXPECT_EQ(answer["tenant"]["businessName"], "Biz");
  EXPECT_EQ(answer["tenant"]["id"], answer["tenant"]["tenantId"]);
  EXPECT_EQ(answer["user"]["role"], 1);
  EXPECT_EQ(response.body.find("passwordHash"), std::string::npos);
  EXPECT_EQ(load_onboarding_document(state_.data_dir).value().draft->industry, 3);

  AuthStateFile after = load_auth_document(state_.data_dir).value();
  ASSERT_EQ(after.users.size(), 2u);
  EXPECT_EQ(after.users[0].id, "u-case");
  EXPECT_EQ(after.current_user_id, answer["user"]["id"].get<std::string>());
  EXPECT_EQ(after.access_token, answer["accessToken"].get<std::string>());
  // Register writes no active scope, in contrast to publish.
  EXPECT_FALSE(active_scope_dir());
}

TEST_F(TenantCreationTest, RegisterReadsTheIndustryOnlyFromText) {
  // The first member is pasted into the body as raw JSON. A bare 3 is a number and falls back to
  // 1, the text x cannot be read as a number and does the same, and the text +5 gives 5.
  for (auto [industry, expected] : {std::pair{"3", int64_t{1}}, std::pair{R"("x")", int64_t{1}},
                                    std::pair{R"("+5")", int64_t{5}}}) {
    // Each round gets its own store, since a second register in the same scope would be answered
    // with 409 instead of 201.
    testing_support::TempStoreEnv env;
    state_.data_dir = env.scope_dir();
    testing_support::make_schema_store(state_.data_dir);
    std::string body = std::string(R"({"businessName":"B","adminEmail":"a@b.c","adminPassword":"p","industry":)") +
                       industry + "}";
    ASSERT_EQ(call(handle_onboarding_register_tenant, "POST", body).status, 201);
    EXPECT_EQ(load_onboarding_document(state_.data_dir).value().draft->industry, expected) << industry;
  }
}

TEST_F(TenantCreationTest, RegisterNamesTheFirstMissingField) {
  struct Case {
    const char* body;
    const char* code;
  };
  // The fields are checked in the order name, e-mail, password, and the code names the first gap.
  // The e-mail "a" is enough to count as present, while a blank password counts as missing. The
  // message is the same for all three.
  for (const Case& c : {Case{"[]", "missing_business_name"},
                        Case{R"({"businessName":"B"})", "missing_admin_email"},
                        Case{R"({"businessName":"B","adminEmail":"a","adminPassword":" "})",
                             "missing_admin_password"}}) {
    ApiResponse response = call(handle_onboarding_register_tenant, "POST", c.body);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(body_of(response)["error"], c.code);
    EXPECT_EQ(body_of(response)["message"], "businessName, adminEmail and adminPassword are required");
  }
}

TEST(MergeDraftFields, TakesOnlyUsableValues) {
  DraftData draft;
  draft.display_name = "Kept";
  // One call covers several rules. Blank text leaves the old value, and other single texts are
  // trimmed. The whole number 2.0 becomes 2, and 18446744073709551615, too large for int64_t, is
  // held at INT64_MAX. A list keeps its texts untrimmed and drops the number, a flag of 1 is not
  // true, and stores are not taken over at all.
  merge_draft_fields(draft, Json::parse(R"({"displayName":"  ","industry":2.0,"storeName":" S ",
      "revenueAuthority":18446744073709551615,"moduleKeys":["a",1," b "],"isPrimaryInventory":1,
      "stores":[{"id":"x"}]})"));
  EXPECT_EQ(draft.display_name, "Kept");
  EXPECT_EQ(draft.industry, 2);
  EXPECT_EQ(draft.store_name, "S");
  EXPECT_EQ(draft.revenue_authority, INT64_MAX);
  EXPECT_EQ(draft.module_keys, (std::vector<std::string>{"a", " b "}));
  EXPECT_FALSE(draft.is_primary_inventory);
  EXPECT_TRUE(draft.stores.empty());
  // 2.5 is neither rounded nor cut; it leaves the earlier 2 in place.
  merge_draft_fields(draft, Json::parse(R"({"industry":2.5})"));
  EXPECT_EQ(draft.industry, 2);
  // An array is ignored as a whole, even when its elements look like a key and its value.
  merge_draft_fields(draft, Json::parse(R"(["industry",5])"));
  EXPECT_EQ(draft.industry, 2);
}

TEST_F(TenantCreationTest, EnsureLocalTenantStoresFlagsAsTrueOrFalse) {
  OnboardingStateFile document;
  document.tenant_id = "t1";
  ASSERT_TRUE(save_onboarding_state(state_.data_dir, document).ok());
  // The tenant id comes from the document saved just before. Numbers count as flags by being zero
  // or not, so 1 gives true and 0.0 gives false, while the text "true" is stored as false. The
  // industry key makes no flag, which leaves four rows.
  ASSERT_TRUE(ensure_local_tenant(state_, Json::parse(
      R"({"industry":3,"EnableA":1,"EnableB":"true","EnableC":0.0,"EnableD":true})")).ok());
  auto rows = query_rows_json(state_.data_dir, "SELECT key, value FROM feature_flags ORDER BY key", {});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ((*rows)[0]["value"], "true");
  EXPECT_EQ((*rows)[1]["value"], "false");
  EXPECT_EQ((*rows)[2]["value"], "false");
  EXPECT_EQ((*rows)[3]["value"], "true");
  // The name is changed behind the helper's back so that a second call can show it leaves an
  // existing tenant row alone and does not write a default name over it.
  ASSERT_TRUE(execute_sql(state_.data_dir, "UPDATE tenants SET name = 'Renamed'", {}).ok());
  ASSERT_TRUE(ensure_local_tenant(state_, Json::object()).ok());
  auto tenant = query_rows_json(state_.data_dir, "SELECT name FROM tenants WHERE id = 't1'", {});
  ASSERT_TRUE(tenant.ok());
  EXPECT_EQ(tenant->front()["name"], "Renamed");
}

}  // namespace
}  // namespace pos
