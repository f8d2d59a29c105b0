/*
 * Checks how an app data folder, an industry code and the active-tenant.txt in that industry's
 * folder become the folder of a tenant's store. A usable id names the tenant's folder, to which a
 * pending folder is moved if the tenant has none yet; otherwise the pending folder is the answer.
 * The first resolved folder is kept for later calls, and an activated scope overrides even that,
 * so a test that resolves must begin with neither set. The remaining tests cover the id rules,
 * writing the tenant file and removing the onboarding folder.
 */
#include "core/local_db/tenant_scope.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/local_db/document_layer.h"
#include "core/local_db/store_scope.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {
namespace fs = std::filesystem;
using testing_support::read_whole_file;
using testing_support::TempStoreEnv;
using testing_support::write_whole_file;

// GoogleTest builds a new fixture for each test, so files written by one test are not found under
// the base folder of the next.
class TenantScopeTest : public ::testing::Test {
 protected:
  fs::path base() const { return env_.app_data_dir(); }
  TempStoreEnv env_;
};

TEST_F(TenantScopeTest, WithoutActiveTenantFileResolvesThePendingScope) {
  EXPECT_EQ(resolve_tenant_scope_dir(base(), 0), base() / "_onboarding" / "_pending");
}

TEST_F(TenantScopeTest, UnknownAndUnsetCodesUseTheRetailFolder) {
  // Codes below, just above and far above the known range all fall back to retail. Code 0 is no
  // such case: it has its own folder, _onboarding.
  for (int64_t code : {-1, 8, 99}) {
    auto scope = tenant_scope_dir(base(), code, "t1");
    ASSERT_TRUE(scope.ok());
    EXPECT_EQ(*scope, base() / "retail" / "t1") << code;
  }
  EXPECT_EQ(*tenant_scope_dir(base(), 0, "t1"), base() / "_onboarding" / "t1");
}

TEST_F(TenantScopeTest, PaddedTenantFileNamesTheTenantAlone) {
  // The space before and the line ending after the id are trimmed; kept, they would name a
  // different folder than tenant-7.
  write_whole_file(base() / "pharmacy" / "active-tenant.txt", " tenant-7\r\n");
  EXPECT_EQ(resolve_tenant_scope_dir(base(), 2), base() / "pharmacy" / "tenant-7");
}

struct BlankCase {
  const char* name;
  std::string content;
};

// Test names carry the case's name, not its bytes, so they stay the same from build to build.
void PrintTo(const BlankCase& blank, std::ostream* out) { *out << blank.name; }

class BlankTenantFileTest : public ::testing::TestWithParam<BlankCase> {};

TEST_P(BlankTenantFileTest, ResolvesThePendingScope) {
  TempStoreEnv env;
  write_whole_file(env.app_data_dir() / "retail" / "active-tenant.txt", GetParam().content);
  EXPECT_EQ(resolve_tenant_scope_dir(env.app_data_dir(), 1),
            env.app_data_dir() / "retail" / "_pending");
}

// Three contents are blank after trimming, the others are refused as folder names: invalid UTF-8,
// the parent folder, and two ids with a separator. The parent case ends in a line break, so it is
// caught only if trimming comes before the check. The name function keeps to letters and
// underscores, as GoogleTest allows no other punctuation in test names.
INSTANTIATE_TEST_SUITE_P(
    Contents, BlankTenantFileTest,
    ::testing::Values(BlankCase{"empty", ""}, BlankCase{"blanks", " \t\r\n"},
                      BlankCase{"crlf", "\r\n"}, BlankCase{"not_utf8", "t\xff\xfe"},
                      BlankCase{"parent", "..\r\n"}, BlankCase{"path", "../x"},
                      BlankCase{"nested", "a/b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TenantScopeTest, PendingScopeMovesToTheTenantOnceAndTheFirstResultIsKept) {
  fs::path pending = base() / "retail" / "_pending";
  testing_support::make_schema_store(pending);
  write_whole_file(base() / "retail" / "active-tenant.txt", "t1");

  // This first call finds a pending folder and no t1, so it moves the folder, store file included,
  // and keeps the result.
  fs::path first = resolve_tenant_scope_dir(base(), 1);
  EXPECT_EQ(first, base() / "retail" / "t1");
  EXPECT_TRUE(fs::exists(first / kStoreFileName));
  EXPECT_FALSE(fs::exists(pending));

  // Another tenant file, base or code changes nothing any more.
  write_whole_file(base() / "retail" / "active-tenant.txt", "t2");
  // The pending folder is made again so that another move would be possible; that it survives the
  // two calls below shows they returned the kept result without looking at the disk's new state.
  fs::create_directories(pending);
  EXPECT_EQ(resolve_tenant_scope_dir(base(), 1), first);
  EXPECT_EQ(resolve_tenant_scope_dir(base() / "elsewhere", 4), first);
  EXPECT_TRUE(fs::exists(pending));
  EXPECT_FALSE(fs::exists(base() / "retail" / "t2"));
}

// A move here would have to merge with or replace the tenant's existing folder, so t1 is used as
// it is and the pending data stays where it was.
TEST_F(TenantScopeTest, BothFoldersPresentMovesNothing) {
  fs::create_directories(base() / "retail" / "_pending");
  fs::create_directories(base() / "retail" / "t1");
  write_whole_file(base() / "retail" / "active-tenant.txt", "t1");
  EXPECT_EQ(resolve_tenant_scope_dir(base(), 1), base() / "retail" / "t1");
  EXPECT_TRUE(fs::exists(base() / "retail" / "_pending"));
}

TEST_F(TenantScopeTest, NeitherFolderPresentStillNamesTheTenant) {
  write_whole_file(base() / "salon" / "active-tenant.txt", "t1");
  EXPECT_EQ(resolve_tenant_scope_dir(base(), 3), base() / "salon" / "t1");
  // Resolving only names the folder. A caller cannot take the returned path as proof that it
  // exists.
  EXPECT_FALSE(fs::exists(base() / "salon" / "t1"));
}

TEST_F(TenantScopeTest, ActivatedScopeOverridesEveryResolutionAndTheLogFolder) {
  EXPECT_FALSE(active_scope_dir());
  (void)resolve_tenant_scope_dir(base(), 0);
  // The call before has already fixed a result, so this shows that activation wins over a kept
  // resolution too, not only over a fresh one.
  activate_tenant_scope(base() / "hotel" / "t5");
  EXPECT_EQ(active_scope_dir(), base() / "hotel" / "t5");
  EXPECT_EQ(resolve_tenant_scope_dir(base(), 1), base() / "hotel" / "t5");
  EXPECT_EQ(api_log_base_dir(base() / "_onboarding" / "_pending"), base() / "hotel" / "t5");
}

TEST_F(TenantScopeTest, LogFolderWithoutActiveScope) {
  // The onboarding scope maps to the base folder, outside the tree that remove_onboarding_scope
  // deletes. Another industry's pending scope keeps its own folder.
  EXPECT_EQ(api_log_base_dir(base() / "_onboarding" / "_pending"), base());
  EXPECT_EQ(api_log_base_dir(base() / "retail" / "_pending"), base() / "retail" / "_pending");
}

TEST(TenantFolderName, RefusesIdsThatLeaveTheIndustryFolder) {
  // The id with an embedded NUL is given its length of 3; built from the bare literal it would
  // stop at the NUL and become the valid id "a". The last two cases cover control characters,
  // including 0x7f.
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", "/abs", std::string("a\nb"),
                         std::string("a\0b", 3), std::string("tab\t"), std::string("del\x7f")}) {
    EXPECT_FALSE(is_valid_tenant_folder_name(id)) << id;
    auto scope = tenant_scope_dir("/base", 1, id);
    ASSERT_FALSE(scope.ok());
    EXPECT_EQ(scope.error().code, "invalid_tenant_id");
  }
  // Only the exact names "." and ".." are special: three dots or a leading dot make an ordinary
  // folder name, as do spaces and non-ASCII letters.
  for (const std::string& id : std::vector<std::string>{"t1", "local-tenant", "...", ".hidden", "tenant name", "ünï"}) {
    EXPECT_TRUE(is_valid_tenant_folder_name(id)) << id;
  }
}

// The file goes into the parent of the given scope, next to the tenant folders. The second id is
// shorter on purpose: written over "tenant-1" without truncation it would leave "t2nant-1".
TEST_F(TenantScopeTest, WriteActiveTenantWritesExactlyTheIdBytes) {
  ASSERT_TRUE(write_active_tenant(base() / "retail" / "_pending", "tenant-1").ok());
  EXPECT_EQ(read_whole_file(base() / "retail" / "active-tenant.txt"), "tenant-1");
  ASSERT_TRUE(write_active_tenant(base() / "retail" / "_pending", "t2").ok());
  EXPECT_EQ(read_whole_file(base() / "retail" / "active-tenant.txt"), "t2");
}

// The root has no parent to hold the file. The bad id is refused before anything is written, so no
// tenant file appears.
TEST_F(TenantScopeTest, WriteActiveTenantRefusesRootAndBadIds) {
  Status root = write_active_tenant("/", "t1");
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().message, "scoped data dir has no parent directory");
  EXPECT_FALSE(write_active_tenant(base() / "retail" / "x", "../x").ok());
  EXPECT_FALSE(fs::exists(base() / "retail" / "active-tenant.txt"));
}

TEST_F(TenantScopeTest, RemovingTheOnboardingScopeDropsItsOpenStore) {
  fs::path pending = base() / "_onboarding" / "_pending";
  testing_support::make_schema_store(pending);
  // Writing the document and reading it back makes sure the store is in use before its folder is
  // deleted.
  ASSERT_TRUE(write_document(pending, "onboarding", Json::parse(R"({"state":"LocalDraft"})")).ok());
  ASSERT_TRUE(testing_support::stored_document(pending, "onboarding"));

  remove_onboarding_scope(base());
  EXPECT_FALSE(fs::exists(base() / "_onboarding"));
  // Neither the cached document nor the open connection outlives the deleted files.
  EXPECT_FALSE(testing_support::stored_document(pending, "onboarding"));
  // Checked after the lookup above, so a lookup that created the store file anew would show here.
  EXPECT_FALSE(fs::exists(pending / kStoreFileName));
}

TEST_F(TenantScopeTest, RemovingAMissingOnboardingScopeDoesNothing) {
  fs::create_directories(base() / "retail");
  remove_onboarding_scope(base());
  EXPECT_TRUE(fs::exists(base() / "retail"));
}

}  // namespace
}  // namespace pos
