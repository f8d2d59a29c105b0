// The terminal context's other views: the terminal registration stub, the local tenant record and
// the receipt's business context.
#include <gtest/gtest.h>

#include "core/local_db/onboarding_state.h"
#include "core/local_db/sql_helpers.h"
#include "core/onboarding/terminal_context.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

// Gives each test its own schema store in a temporary folder; tests fill it through save or with
// plain SQL.
class TenantRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.data_dir = env_.scope_dir();
    testing_support::make_schema_store(state_.data_dir);
  }
  void save(const OnboardingStateFile& document) {
    // A failed ASSERT leaves only this helper: the test is marked as failed but its next lines
    // still run.
    ASSERT_TRUE(save_onboarding_state(state_.data_dir, document).ok());
  }
  testing_support::TempStoreEnv env_;
  ApiState state_;
};

TEST_F(TenantRecordTest, TerminalRegisterAcknowledgesAnyBody) {
  // The body is not JSON, and the stub still answers 200 with an empty terminal object. A readable
  // body is echoed back instead, and each answer gets a new trace id.
  ApiRequest request{"POST", "/api/terminals/register", {}, "not json"};
  ApiResponse response = handle_terminal_register(state_, request, RouteArgs{});
  EXPECT_EQ(response.status, 200);
  Json body = Json::parse(response.body);
  EXPECT_EQ(body["accepted"], true);
  EXPECT_EQ(body["terminal"], Json::object());
  EXPECT_FALSE(body["traceId"].get<std::string>().empty());
  request.body = R"({"name":"x"})";
  Json echoed = Json::parse(handle_terminal_register(state_, request, RouteArgs{}).body);
  EXPECT_EQ(echoed["terminal"]["name"], "x");
  EXPECT_NE(echoed["traceId"], body["traceId"]);
}

TEST_F(TenantRecordTest, LocalTenantRecordDefaultsAndNeverCarriesPasswordHashes) {
  std::vector<Json> fresh = local_tenant_record(state_);
  ASSERT_EQ(fresh.size(), 1u);
  // Compares the whole text, so an added, missing or retyped field fails the test, and so does a
  // null that turns into an absent key.
  EXPECT_EQ(fresh[0].dump(),
            R"({"businessName":"Local POS Tenant","displayName":"Local POS Tenant",)"
            R"("governanceApiUrl":null,"id":"local-tenant","industry":1,"posApiUrl":null,)"
            R"("revenueAuthority":null,"stores":[],"tenantId":"local-tenant"})");

  // Normalising provides the draft that the next lines dereference.
  OnboardingStateFile document = normalize_onboarding_state(OnboardingStateFile{});
  document.tenant_id = "t9";
  document.draft->industry = 3;
  // Only the store name is filled in here, and it comes back as the business name.
  document.draft->store_name = "Shop";
  OnboardingStore store{"s1", "First", std::nullopt, std::nullopt, std::nullopt, true, {}, {}};
  OnboardingStaff staff;
  staff.id = "e1";
  staff.store_id = "s1";
  staff.full_name = "Eve";
  // The hash is put into the saved document so that its absence from the record means something.
  staff.password_hash = "secret-hash";
  store.staff.push_back(staff);
  document.draft->stores.push_back(store);
  save(document);
  Json record = local_tenant_record(state_)[0];
  EXPECT_EQ(record["id"], "t9");
  EXPECT_EQ(record["tenantId"], "t9");
  EXPECT_EQ(record["industry"], 3);
  EXPECT_EQ(record["businessName"], "Shop");
  EXPECT_EQ(record["stores"][0]["staff"][0]["fullName"], "Eve");
  // Looks for the field name and for the value, so a hash carried under another name would be
  // found too.
  EXPECT_EQ(record.dump().find("passwordHash"), std::string::npos);
  EXPECT_EQ(record.dump().find("secret-hash"), std::string::npos);
}

TEST_F(TenantRecordTest, BusinessContextFallsBackToStoreRowsAndDefaults) {
  // Nothing is saved yet, so the built-in names are returned, and the address is an empty text.
  BusinessContext empty = load_business_context(state_);
  EXPECT_EQ(empty.business_name, "Local POS Tenant");
  EXPECT_EQ(empty.store_name, "Main Store");
  EXPECT_EQ(empty.register_name, "Main Register");
  EXPECT_EQ(empty.store_address, "");

  // Only the tenant id is set and no draft is filled in, so the names must come from the table
  // rows of tenant t1.
  OnboardingStateFile document;
  document.tenant_id = "t1";
  save(document);
  // The tenant row goes in first because the other two refer to it by tenant_id.
  for (const char* sql :
       {"INSERT INTO tenants (id, name, industry, industry_code, revenue_authority, is_active, "
        "created_at, updated_at) VALUES ('t1', 'Row Biz', 'retail', 1, 1, 1, 0, 0)",
        "INSERT INTO stores (id, tenant_id, name, city, is_active, created_at, updated_at) VALUES "
        "('s1', 't1', 'Row Store', 'Quetta', 1, 0, 0)",
        "INSERT INTO tenant_settings (id, tenant_id, key, value, updated_at) VALUES "
        "('x1', 't1', 'branding.receiptFooterText', 'Thanks', 0)"}) {
    ASSERT_TRUE(execute_sql(state_.data_dir, sql, {}).ok()) << sql;
  }
  BusinessContext context = load_business_context(state_);
  EXPECT_EQ(context.business_name, "Row Biz");
  EXPECT_EQ(context.store_name, "Row Store");
  // The row has a city but no street address, so the city alone is the address.
  EXPECT_EQ(context.store_address, "Quetta");
  EXPECT_EQ(context.receipt_footer_text, "Thanks");
  EXPECT_EQ(context.receipt_header_text, "");
  EXPECT_EQ(context.register_name, "Main Register");
}

TEST_F(TenantRecordTest, BusinessContextPrefersTheDraft) {
  OnboardingStateFile document = normalize_onboarding_state(OnboardingStateFile{});
  document.draft->display_name = "Draft Biz";
  // The city is set on the draft and not on the store, so "Lahore" in the address shows that the
  // draft's own city is used.
  document.draft->store_city = "Lahore";
  OnboardingStore store{"s1", "Draft Store", std::nullopt, std::nullopt, "0300", true, {}, {}};
  // The only terminal of the store, so its display name becomes the register name where the tests
  // above got "Main Register".
  store.terminals.push_back({"k1", "s1", "Till 7", std::nullopt, true, true});
  document.draft->stores.push_back(store);
  save(document);
  BusinessContext context = load_business_context(state_);
  EXPECT_EQ(context.business_name, "Draft Biz");
  EXPECT_EQ(context.store_name, "Draft Store");
  EXPECT_EQ(context.store_address, "Lahore");
  EXPECT_EQ(context.store_phone, "0300");
  EXPECT_EQ(context.register_name, "Till 7");
}

}  // namespace
}  // namespace pos
