/*
 * Drives the till's bind-existing route end to end against a stub cloud, then checks separately
 * how strictly a login answer is decoded. A route test first enrols, which leaves an enrolment
 * state holding the device credential, and then binds: the till asks the cloud for the tenant's
 * data and lays it down in the local store. The tests follow that data through the folders on
 * disk, the active scope, the onboarding and auth documents and the stored credential. A refusal
 * has to leave the enrolment in place, while a successful binding uses it up, so enrol() must run
 * before each bind() that is meant to succeed.
 */
#include "core/onboarding/bind_existing.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/api_runtime/auth_settings/identity/passwords.h"
#include "core/app/active_scope.h"
#include "core/cloud/cloud_trust.h"
#include "core/local_db/store_scope.h"
#include "core/sync/device_credential.h"
#include "core/sync/device_enrolment.h"
#include "tests/onboarding/onboarding_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stub_cloud.h"

namespace pos {
namespace {
namespace fs = std::filesystem;
using namespace testing_support;

// The enrolment reply hands out this value, and the binding test expects the same text in the
// credential read from the tenant's folder.
const std::string kCredential = "dvc_" + std::string(64, 'a');
// The cloud's path, not the till's own /api/onboarding/bind-existing; the two servers are told
// apart by it when requests are counted.
const std::string kBindPath = "/api/devices/bind";

// The cloud's answer for tenant T1 (industry 4): stores S1 (register R1) and S2, an owner with a
// password and a cashier without one.
Json cloud_binding() {
  // Hashed on the first call and then reused, so each binding built in this process carries the
  // same hash.
  static const std::string hash = hash_local_password("cloud-pass-1");
  return Json{
      {"tenant", {{"tenantId", "T1"}, {"displayName", "Cafe One"}, {"industry", 4}, {"selectedModules", {"checkout"}}}},
      {"stores",
       {{{"id", "S1"}, {"name", "Main"}, {"isActive", true}, {"city", "Lahore"}},
        {{"id", "S2"}, {"name", "Other"}, {"isActive", true}}}},
      {"terminalsByStoreId", {{"S1", {{{"id", "R1"}, {"storeId", "S1"}, {"displayName", "Front"}}}}}},
      {"users",
       {{{"id", "U1"}, {"email", "Owner@Cafe.pk"}, {"fullName", "Owner"}, {"role", 1}, {"passwordHash", hash},
         {"storeId", "S1"}},
        {{"id", "U2"}, {"email", "cash@cafe.pk"}, {"role", 3}, {"storeId", "S1"}}}},
      {"register", {{"id", "R1"}, {"displayName", "Front"}}},
      {"posApiUrl", "https://pos.example/api"}};
}

// The blanks around T1 have to be trimmed before the id is compared with the cloud's tenant: the
// successful binding ends up in the folder restaurant/T1.
const Json kRequest = {{"tenantId", " T1 "}, {"storeId", "S1"}, {"registerId", "R1"}};

class BindExistingTest : public OnboardingFixture {
 protected:
  // The cloud settings and the enrolment reply have to be in place before a test sends anything.
  // The enrolment state is cleared last, because one left over from before would let a bind get
  // past the setup-code check.
  void SetUp() override {
    OnboardingFixture::SetUp();
    use_onboarding_scope();
    stub_ = std::make_unique<StubCloud>(env_.root() / "stub");
    // The stub's own CA file is named here so that the TLS connection to its origin can be
    // verified.
    env_vars_.set(kCloudCaFileSetting, stub_->ca_file().string()).set("POS_CLOUD_ORIGIN", stub_->origin());
    stub_->script("POST", "/api/devices/enroll",
                  stub_reply(201, R"({"deviceId":"D-7","credential":")" + kCredential + R"(","posApiUrl":"https://p"})"));
    clear_enrolment_state();
  }
  // ASSERT_EQ leaves only this helper, not the calling test: a failed enrolment is recorded and
  // the test still goes on to its bind.
  void enrol() {
    ApiResponse enrolled = send("POST", "/api/onboarding/enroll", R"({"code":"AB-12"})");
    ASSERT_EQ(enrolled.status, 200) << enrolled.body;
  }
  // Scripts the cloud's reply first and then calls the till's route. The reply is scripted even
  // when the till refuses early, so binds_sent() is what tells whether the cloud was asked.
  ApiResponse bind(const Json& cloud, const Json& request = kRequest) {
    stub_->script("POST", kBindPath, stub_reply(200, cloud.dump()));
    return send("POST", "/api/onboarding/bind-existing", request.dump());
  }
  // Counts by exact target, which keeps the enrolment request to the same stub out of the number.
  size_t binds_sent() const {
    size_t count = 0;
    for (const StubRequest& request : stub_->requests()) count += request.target == kBindPath ? 1 : 0;
    return count;
  }
  fs::path base() const { return env_.app_data_dir(); }

  std::unique_ptr<StubCloud> stub_;
  ScopedEnv env_vars_;
};

TEST_F(BindExistingTest, RefusalsLeaveTheTillUnbound) {
  struct Case {
    const char* name;
    Json request;
    // Edits the cloud's answer before it is scripted; empty when the request alone must be
    // refused.
    std::function<void(Json&)> cloud_change;
    int status;
    const char* code;
  };
  // The first two cases fail on the request itself, the other four on what the cloud answers. A
  // store must carry isActive as true: leaving the member out is refused just like false.
  const Case cases[] = {
      {"no tenant", {{"storeId", "S1"}}, nullptr, 400, "missing_tenant_id"},
      {"blank store", {{"tenantId", "T1"}, {"storeId", " "}}, nullptr, 400, "missing_store_id"},
      {"another tenant", kRequest, [](Json& c) { c["tenant"]["tenantId"] = "T2"; }, 409, "tenant_mismatch"},
      {"inactive store", kRequest, [](Json& c) { c["stores"][0]["isActive"] = false; }, 404, "store_not_found"},
      {"store without isActive", kRequest, [](Json& c) { c["stores"][0].erase("isActive"); }, 404, "store_not_found"},
      {"owner without e-mail", kRequest, [](Json& c) { c["users"][0].erase("email"); }, 400, "owner_user_required"},
  };
  for (const Case& c : cases) {
    // Enrolling again for each case keeps it independent of what the case before did to the
    // enrolment.
    enrol();
    Json cloud = cloud_binding();
    // Calling an empty std::function throws, so the cases built with nullptr must skip this.
    if (c.cloud_change) c.cloud_change(cloud);
    ApiResponse answer = bind(cloud, c.request);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    EXPECT_EQ(body_of(answer).value("error", ""), c.code) << c.name;
    // The setup code is not spent by a refusal, so another attempt can follow.
    EXPECT_TRUE(current_enrolment_state()) << c.name;
  }
  // Six cases less the two with a missing or blank id, which are refused before the cloud is
  // asked, give 4.
  EXPECT_EQ(binds_sent(), 4u);
  // No refusal may leave part of a binding behind: no scope is active, the industry folder was not
  // created and the store file is still where it was.
  EXPECT_FALSE(active_scope_dir());
  EXPECT_FALSE(fs::exists(base() / "restaurant"));
  EXPECT_TRUE(fs::exists(state_.data_dir / kStoreFileName));
}

// A complete cloud answer is scripted here, so the missing enrolment is the only reason left for
// the refusal.
TEST_F(BindExistingTest, WithoutAnEnrolmentNothingReachesTheCloud) {
  ApiResponse answer = bind(cloud_binding());
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(body_of(answer)["error"], "setup_code_required");
  EXPECT_EQ(body_of(answer)["message"], "Enter the setup code before choosing a store and register.");
  EXPECT_EQ(binds_sent(), 0u);
}

TEST_F(BindExistingTest, BindingLaysTheTenantDownInItsIndustryFolder) {
  enrol();
  Json request = kRequest;
  // Both hints are sent with different values, so the draft shows below which one it took.
  request["registerSerialHint"] = "RS-1";
  request["terminalSerialHint"] = "TS-1";
  ApiResponse answer = bind(cloud_binding(), request);
  ASSERT_EQ(answer.status, 200) << answer.body;
  Json status = body_of(answer);
  EXPECT_EQ(status["state"], "Bound");
  EXPECT_EQ(status["tenantId"], "T1");

  // Industry 4 selects the folder "restaurant", and the trimmed tenant id names the folder inside
  // it.
  const fs::path scope = base() / "restaurant" / "T1";
  EXPECT_TRUE(fs::exists(scope / kStoreFileName));
  EXPECT_EQ(read_whole_file(base() / "restaurant" / "active-tenant.txt"), "T1");
  EXPECT_FALSE(fs::exists(base() / "_onboarding"));
  EXPECT_EQ(active_scope_dir(), scope);
  EXPECT_FALSE(current_enrolment_state());

  // A copy of the state is pointed at the tenant's folder to read the credential there; state_
  // stays as it was for the second bind below.
  ApiState bound = state_;
  bound.data_dir = scope;
  std::optional<StoredDeviceCredential> credential = read_device_credential(bound);
  ASSERT_TRUE(credential);
  EXPECT_EQ(credential->device_id, "D-7");
  EXPECT_EQ(credential->credential, kCredential);

  OnboardingStateFile document = load_onboarding_document(scope).value();
  const DraftData& draft = *document.draft;
  EXPECT_EQ(draft.display_name, "Cafe One");
  EXPECT_EQ(draft.industry, 4);
  EXPECT_EQ(draft.store_name, "Main");
  EXPECT_EQ(draft.store_city, "Lahore");
  EXPECT_EQ(draft.terminal_id, "R1");
  // With RS-1 as the register hint and TS-1 as the terminal hint, the draft keeps the register's.
  EXPECT_EQ(draft.terminal_serial_hint, "RS-1");
  // The request does not mention isPrimaryInventory, and the draft takes that as true.
  EXPECT_EQ(draft.is_primary_inventory, true);
  EXPECT_EQ(draft.pos_api_url, "https://pos.example/api");
  EXPECT_EQ(draft.module_keys, std::vector<std::string>{"checkout"});
  ASSERT_EQ(draft.stores.size(), 2u);
  EXPECT_TRUE(draft.stores[0].is_this_store);
  // The cloud was told false: only a JSON boolean counts there.
  EXPECT_EQ(Json::parse(stub_->requests().back().body)["isPrimaryInventory"], false);

  AuthStateFile auth = load_auth_document(scope).value();
  ASSERT_EQ(auth.users.size(), 2u);
  EXPECT_EQ(auth.users[0].email, "owner@cafe.pk");
  EXPECT_EQ(auth.users[0].tenant_id, "T1");
  EXPECT_EQ(auth.users[1].email, "cash@cafe.pk");
  // The accounts are copied, but nobody is signed in by the binding.
  EXPECT_FALSE(auth.current_user_id);
  EXPECT_FALSE(auth.access_token);

  // The binding used up the enrolment.
  answer = bind(cloud_binding());
  EXPECT_EQ(answer.status, 400);
}

// The cloud lists only R1 under S1 while the bound register is R9, so R9 is appended as the second
// terminal and becomes this till's.
TEST_F(BindExistingTest, TheChosenStoreGainsTheBoundRegisterWithTheTerminalSerialHint) {
  enrol();
  Json cloud = cloud_binding();
  cloud["register"] = {{"id", "R9"}, {"displayName", "Back"}};
  Json request = {{"tenantId", "T1"}, {"storeId", "S1"}, {"registerId", "R9"}, {"registerSerialHint", "RS-1"},
                  {"terminalSerialHint", "TS-1"}, {"isPrimaryInventory", false}};
  ApiResponse answer = bind(cloud, request);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const DraftData draft = *load_onboarding_document(base() / "restaurant" / "T1").value().draft;
  const std::vector<OnboardingTerminal>& terminals = draft.stores[0].terminals;
  ASSERT_EQ(terminals.size(), 2u);
  EXPECT_EQ(terminals[1].id, "R9");
  EXPECT_EQ(terminals[1].display_name, "Back");
  EXPECT_EQ(terminals[1].serial_hint, "TS-1");
  // An explicit JSON false is kept, unlike a missing member, which the draft turns into true.
  EXPECT_FALSE(terminals[1].is_primary_inventory);
  EXPECT_TRUE(terminals[1].is_this_terminal);
  EXPECT_FALSE(terminals[0].is_this_terminal);
}

TEST_F(BindExistingTest, AnIntegerTenantIdMatchesAndIndustryZeroIsRetail) {
  enrol();
  Json cloud = cloud_binding();
  // The cloud's number 42 has to match the request's text "42", which also becomes the folder
  // name.
  cloud["tenant"]["tenantId"] = 42;
  cloud["tenant"]["industry"] = 0;
  ApiResponse answer = bind(cloud, {{"tenantId", "42"}, {"storeId", "S1"}, {"registerId", "R1"}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_TRUE(fs::exists(base() / "retail" / "42" / kStoreFileName));
  // Only the first character is compared, so whatever follows the code in the file is left open.
  EXPECT_EQ(read_whole_file(base() / "active-industry.txt").substr(0, 1), "1");
  EXPECT_EQ(load_onboarding_document(base() / "retail" / "42").value().draft->industry, 1);
  EXPECT_FALSE(fs::exists(base() / "_onboarding"));
}

// A till that already works in a tenant folder is bound in place. The document gets tenant T1, yet
// the folder stays pharmacy/OLD although the cloud reports industry 4, and the active-tenant file
// goes on naming that folder.
TEST_F(BindExistingTest, FromATenantScopeTheStoreStaysInThatScope) {
  use_scope("pharmacy", "OLD", 2);
  enrol();
  ApiResponse answer = bind(cloud_binding());
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(active_scope_dir(), state_.data_dir);
  EXPECT_EQ(load_onboarding_document(state_.data_dir).value().tenant_id, "T1");
  EXPECT_FALSE(fs::exists(base() / "restaurant" / "T1"));
  EXPECT_EQ(read_whole_file(base() / "pharmacy" / "active-tenant.txt"), "OLD");
}

TEST_F(BindExistingTest, AnUnwritableActiveTenantFileUndoesTheBinding) {
  // A folder in the place of the file makes the write fail, which forces the binding to be rolled
  // back.
  fs::create_directories(base() / "restaurant" / "active-tenant.txt");
  enrol();
  ApiResponse answer = bind(cloud_binding());
  EXPECT_EQ(answer.status, 500) << answer.body;
  EXPECT_EQ(body_of(answer)["error"], "active_tenant_write_failed");
  // The store file is back in its old folder, the tenant's folder is gone, and the enrolment
  // survives for another attempt.
  EXPECT_TRUE(fs::exists(state_.data_dir / kStoreFileName));
  EXPECT_FALSE(fs::exists(base() / "restaurant" / "T1"));
  EXPECT_TRUE(current_enrolment_state());
  EXPECT_FALSE(active_scope_dir());
  EXPECT_EQ(active_industry_code(), 0);
}

TEST_F(BindExistingTest, ABoundTillRefusesBeforeTheCloudCall) {
  use_scope("retail", "T0", 1);
  // Enrolled before it is bound, so a missing setup code cannot be the cause of the refusal.
  enrol();
  bind_till();
  // Calls the handler itself instead of bind(), since no cloud reply is needed when the request
  // must not leave the till.
  ApiResponse answer = call(handle_onboarding_bind_existing, "POST", kRequest.dump());
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(body_of(answer)["error"], "tenant_already_bound");
  EXPECT_EQ(body_of(answer)["message"], "This till already belongs to a tenant.");
  EXPECT_EQ(binds_sent(), 0u);
}

TEST(BindResultTest, AllFiveMembersAreRequiredOnceAndTheRoleIsA32BitInteger) {
  Result<BindResult> read =
      bind_result_from_json_text(R"({"token":"a","refreshToken":"b","tenantId":"T","userId":"U","role":-3,"x":1})");
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->token, "a");
  EXPECT_EQ(read->refresh_token, "b");
  EXPECT_EQ(read->tenant_id, "T");
  EXPECT_EQ(read->user_id, "U");
  EXPECT_EQ(read->role, -3);
  // Each text has one defect, paired with a fragment its message must contain. 2147483648 is one
  // above the largest 32-bit integer, and a repeated token is refused even though both values are
  // equal.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"token":"a","refreshToken":"b","tenantId":"T","userId":"U"})", "missing field `role`"},
      {R"({"token":"a","refreshToken":"b","tenantId":"T","userId":"U","role":1.5})", "`role`"},
      {R"({"token":"a","refreshToken":"b","tenantId":"T","userId":"U","role":2147483648})", "`role`"},
      {R"({"token":"a","token":"a","refreshToken":"b","tenantId":"T","userId":"U","role":1})", "duplicate field `token`"},
      {R"({"token":1,"refreshToken":"b","tenantId":"T","userId":"U","role":1})", "`token`"},
      {R"([1])", "expected struct BindResult"},
      {"not json", "parse"},
  };
  for (const auto& [text, expected] : refused) {
    Result<BindResult> failed = bind_result_from_json_text(text);
    ASSERT_FALSE(failed.ok()) << text;
    EXPECT_NE(failed.error().message.find(expected), std::string::npos) << text << ": " << failed.error().message;
  }
}

}  // namespace
}  // namespace pos
