/*
 * Checks how a store is located on disk: the file that names the active industry, the folder each
 * industry code maps to, the start-up moves between folders, and the paths and key derived from a
 * scope. The two case tables build a TempStoreEnv inside their loops, so no case works on files
 * written by another. The tests that use /data or relative paths compare text and never create
 * those folders. A code read from the industry file is what picks a folder name, and a store file
 * sits inside a scope folder below it.
 */
#include "core/local_db/store_scope.h"

#include <gtest/gtest.h>

#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::read_whole_file;
using testing_support::TempStoreEnv;
using testing_support::write_whole_file;

struct IndustryFileCase {
  // Printed with a failed expectation, because all cases share one test body and would otherwise
  // look alike.
  const char* label;
  std::optional<std::string> content;  // absent: no file
  // nullopt stands for "no usable industry"; a missing file, bad text and an out-of-range number
  // all give this same answer.
  std::optional<int64_t> expected;
};

// The reader takes one decimal number from 1 to 7, with blanks around it and an optional plus sign
// allowed: " 4\n" gives 4 and "+3" gives 3, while "0" and "8" give nullopt. 9223372036854775808 is
// one more than int64_t can hold, so it must be refused and not wrapped. One invalid byte spoils
// the whole text: "4\xFF" isn't read as 4.
TEST(StoreScopeTest, ReadsActiveIndustryFile) {
  // The unicode case is written as two adjacent literals because a hex escape swallows every hex
  // digit after it; joined, \xA0 and the 1 would become a single oversized escape.
  const IndustryFileCase cases[] = {
      {"space digit line end", " 4\n", 4},
      {"plus sign", "+3", 3},
      {"plain", "7", 7},
      {"unicode blanks", "\xC2\xA0" "1\xE2\x80\x83", 1},
      {"zero", "0", std::nullopt},
      {"above range", "8", std::nullopt},
      {"negative", "-2", std::nullopt},
      {"trailing letter", "4a", std::nullopt},
      {"empty", "", std::nullopt},
      {"sign only", "+", std::nullopt},
      {"inner blank", "4 2", std::nullopt},
      {"overflow", "9223372036854775808", std::nullopt},
      {"lowest value", "-9223372036854775808", std::nullopt},
      {"largest value", "9223372036854775807", std::nullopt},
      {"invalid utf-8", "4\xFF", std::nullopt},
      {"missing file", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TempStoreEnv env;
    // The "empty" case still creates a file of zero length; only the case without content leaves
    // the folder with no file at all.
    if (c.content) write_whole_file(env.app_data_dir() / kActiveIndustryFileName, *c.content);
    EXPECT_EQ(read_active_industry(env.app_data_dir()), c.expected) << c.label;
  }
}

// The target folder isn't made by the test, so the writer has to create the missing parents. The
// text has no line end, and a second write replaces the first completely.
TEST(StoreScopeTest, WritesActiveIndustryAsBareDecimal) {
  TempStoreEnv env;
  fs::path dir = env.root() / "new" / "app";
  ASSERT_TRUE(write_active_industry(dir, 5).ok());
  EXPECT_EQ(read_whole_file(dir / kActiveIndustryFileName), "5");
  // The writer doesn't check the range: 12 is stored as given, and it is the reader that turns it
  // down.
  ASSERT_TRUE(write_active_industry(dir, 12).ok());
  EXPECT_EQ(read_whole_file(dir / kActiveIndustryFileName), "12");
  EXPECT_EQ(read_active_industry(dir), std::nullopt);
}

// Code 0 has a folder of its own. Codes without one, such as 9 and -1, fall back to retail and
// cause no error.
TEST(StoreScopeTest, MapsIndustryCodesToFolders) {
  EXPECT_EQ(industry_folder_name(0), "_onboarding");
  EXPECT_EQ(industry_folder_name(1), "retail");
  EXPECT_EQ(industry_folder_name(2), "pharmacy");
  EXPECT_EQ(industry_folder_name(3), "salon");
  EXPECT_EQ(industry_folder_name(4), "restaurant");
  EXPECT_EQ(industry_folder_name(5), "hotel");
  EXPECT_EQ(industry_folder_name(6), "invoicing");
  EXPECT_EQ(industry_folder_name(7), "hospital");
  EXPECT_EQ(industry_folder_name(9), "retail");
  EXPECT_EQ(industry_folder_name(-1), "retail");
}

// One layout before and after a start-up fix-up: the listed folders (with a marker file each)
// exist before; the expected ones exist after, holding the marker of `from`.
struct FixupCase {
  const char* label;
  // Selects the function the loop calls; cleanup takes no industry code, so `code` has no effect
  // in those cases.
  enum { relocate, cleanup } operation;
  int64_t code;
  std::vector<std::string> before;  // files to create, relative to the app data dir
  std::vector<std::string> present_after;
  std::vector<std::string> absent_after;
};

// Relocation moves the onboarding folder to the industry's folder, but merges nothing: with code 2
// and an existing pharmacy folder both stay as they were. Cleanup decides by one file,
// _onboarding/_pending/pos-local.sqlite. If it exists the whole folder stays, notes included; if
// not, the whole folder goes, even with a store under t1 or a lone -wal file. Having nothing to do
// also counts as success.
TEST(StoreScopeTest, StartupFixupsKeepTheLayoutConsistent) {
  const FixupCase cases[] = {
      {"relocate retail", FixupCase::relocate, 1, {"_onboarding/_pending/pos-local.sqlite"},
       {"retail/_pending/pos-local.sqlite"}, {"_onboarding"}},
      {"relocate unknown code to retail", FixupCase::relocate, 9,
       {"_onboarding/_pending/pos-local.sqlite"}, {"retail/_pending/pos-local.sqlite"},
       {"_onboarding"}},
      {"relocate salon", FixupCase::relocate, 3, {"_onboarding/t1/pos-local.sqlite"},
       {"salon/t1/pos-local.sqlite"}, {"_onboarding", "retail"}},
      {"relocate code 0 does nothing", FixupCase::relocate, 0,
       {"_onboarding/_pending/pos-local.sqlite"}, {"_onboarding/_pending/pos-local.sqlite"},
       {"retail"}},
      {"relocate with both folders present", FixupCase::relocate, 2,
       {"_onboarding/_pending/pos-local.sqlite", "pharmacy/t9/pos-local.sqlite"},
       {"_onboarding/_pending/pos-local.sqlite", "pharmacy/t9/pos-local.sqlite"},
       {"pharmacy/_pending"}},
      {"relocate without onboarding folder", FixupCase::relocate, 4, {"retail/x/pos-local.sqlite"},
       {"retail/x/pos-local.sqlite"}, {"restaurant"}},
      {"cleanup keeps a pending onboarding store", FixupCase::cleanup, 0,
       {"_onboarding/_pending/pos-local.sqlite", "_onboarding/other/notes.txt"},
       {"_onboarding/_pending/pos-local.sqlite", "_onboarding/other/notes.txt"}, {}},
      {"cleanup removes a folder without the pending store", FixupCase::cleanup, 0,
       {"_onboarding/t1/pos-local.sqlite", "_onboarding/_pending/pos-local.sqlite-wal"}, {},
       {"_onboarding"}},
      {"cleanup without onboarding folder", FixupCase::cleanup, 0, {"retail/x/pos-local.sqlite"},
       {"retail/x/pos-local.sqlite"}, {}},
  };
  for (const auto& c : cases) {
    TempStoreEnv env;
    const fs::path& dir = env.app_data_dir();
    for (const auto& file : c.before) write_whole_file(dir / file, file);
    Status done = c.operation == FixupCase::relocate ? relocate_onboarding_scope(dir, c.code)
                                                      : cleanup_stale_onboarding_scope(dir);
    EXPECT_TRUE(done.ok()) << c.label;
    for (const auto& path : c.present_after) EXPECT_TRUE(fs::exists(dir / path)) << c.label << ": " << path;
    for (const auto& path : c.absent_after) EXPECT_FALSE(fs::exists(dir / path)) << c.label << ": " << path;
  }
}

// The table above tests only that paths exist; this one reads the moved file to show that its
// bytes came along. Code 6 maps to invoicing.
TEST(StoreScopeTest, RelocationKeepsTheStoreContent) {
  TempStoreEnv env;
  write_whole_file(env.app_data_dir() / "_onboarding/_pending/pos-local.sqlite", "store bytes");
  ASSERT_TRUE(relocate_onboarding_scope(env.app_data_dir(), 6).ok());
  EXPECT_EQ(read_whole_file(env.app_data_dir() / "invoicing/_pending/pos-local.sqlite"),
            "store bytes");
}

// Callers can rely on the positions: the database first, then -wal, -shm and -journal. Each suffix
// is added after the full file name and doesn't replace .sqlite.
TEST(StoreScopeTest, ListsTheStoreFileAndItsCompanionsInOrder) {
  auto paths = store_file_paths("/data/retail/_pending/pos-local.sqlite");
  EXPECT_EQ(paths[0], fs::path("/data/retail/_pending/pos-local.sqlite"));
  EXPECT_EQ(paths[1], fs::path("/data/retail/_pending/pos-local.sqlite-wal"));
  EXPECT_EQ(paths[2], fs::path("/data/retail/_pending/pos-local.sqlite-shm"));
  EXPECT_EQ(paths[3], fs::path("/data/retail/_pending/pos-local.sqlite-journal"));
  EXPECT_EQ(store_file_path("/data/retail/t1"), fs::path("/data/retail/t1/pos-local.sqlite"));
}

// The byte FF can't occur in UTF-8, so the key carries U+FFFD (EF BF BD) in its place and stays
// valid text.
TEST(StoreScopeTest, StoreKeyTextReplacesInvalidBytes) {
  EXPECT_EQ(store_key_text("/data/a\xFF/pos-local.sqlite"), "/data/a\xEF\xBF\xBD/pos-local.sqlite");
}

// A scope's kept file and key are those the two functions give, for every scope however many a
// thread has used since (the oldest kept one gives way), and a text that is not UTF-8 among them.
TEST(StoreScopeTest, TheKeptLocationIsTheScopesOwnAfterManyOthers) {
  // t1 is both first and last, with six other entries between, so it is asked for again after many
  // others. The entry with a trailing slash names the same folder by a different text.
  const std::vector<fs::path> scopes = {"/data/retail/t1", "/data/retail/t2", "/data/retail/t1/",
                                        "/data/a\xFF",    "/data/retail/t3", "relative/t4",
                                        "/data/retail/t5", "/data/retail/t1"};
  for (int round = 0; round < 2; ++round) {
    for (const fs::path& scope : scopes) {
      SCOPED_TRACE(scope.native());
      std::shared_ptr<const StoreLocation> location = store_location(scope);
      ASSERT_NE(location, nullptr);
      // Compares the native text because path equality goes element by element and would overlook
      // a doubled separator.
      EXPECT_EQ(location->file.native(), store_file_path(scope).native());
      EXPECT_EQ(location->key, store_key_text(store_file_path(scope)));
    }
  }
}
}  // namespace
}  // namespace pos
