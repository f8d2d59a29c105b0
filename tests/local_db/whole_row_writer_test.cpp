// The whole-row form of the row writer on a scratch schema: a parent with CASCADE and SET NULL
// children, a second unique key, NOT NULL columns with and without a default, a kept column.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/local_db/connection_registry.h"
#include "core/local_db/row_writer.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

using Values = std::vector<std::optional<std::string>>;
// The note and kept columns are left out of this list on purpose: the tests watch what a rewrite
// does to columns it is given no value for.
constexpr std::array<std::string_view, 4> kColumns{"id", "code", "label", "required"};
// Columns whose stored value must outlive a rewrite, unlike note, which falls back to its default.
constexpr std::array<std::string_view, 1> kKept{"kept"};

class WholeRowWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = env_.scope_dir();
    run("CREATE TABLE scratch_parents (id text PRIMARY KEY NOT NULL, code text, "
        "label text NOT NULL DEFAULT 'd', required text NOT NULL, note text DEFAULT 'none', "
        "kept text)");
    run("CREATE UNIQUE INDEX scratch_parents_code ON scratch_parents (code)");
    // The two child tables reveal a rewrite that deletes the parent first: the line would vanish
    // by CASCADE and the link's parent_id would turn NULL.
    run("CREATE TABLE scratch_lines (id text PRIMARY KEY, parent_id text REFERENCES "
        "scratch_parents (id) ON DELETE CASCADE)");
    run("CREATE TABLE scratch_links (id text PRIMARY KEY, parent_id text REFERENCES "
        "scratch_parents (id) ON DELETE SET NULL)");
  }
  // The ASSERT leaves only this helper, not the calling test, so a failed statement marks the test
  // as failed while its later steps still run.
  void run(const std::string& sql) {
    auto ran = execute_sql(scope_, sql, {});
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }
  Json rows(const std::string& sql) {
    auto result = query_rows_json(scope_, sql, {});
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? Json(*result) : Json();
  }
  // Tables without a kept column must be written with an empty kept list, as the default names a
  // column of scratch_parents.
  Status write(std::string_view table, WholeRowForm form, std::span<const std::string_view> columns,
               const Values& values, std::span<const std::string_view> kept = kKept) {
    return with_connection(scope_, [&](sqlite3* db) {
      return write_whole_row(db, table, form, columns, values, kept);
    });
  }
  // The values are matched to kColumns by position: id, code, label, required. An empty optional
  // stands for SQL NULL.
  Status parent(WholeRowForm form, Values values) {
    return write("scratch_parents", form, kColumns, values);
  }

  testing_support::TempStoreEnv env_;
  std::filesystem::path scope_;
};

TEST_F(WholeRowWriterTest, RewriteKeepsChildrenResetsTheRestAndMovesTheRowLast) {
  for (WholeRowForm form : {WholeRowForm::replacing, WholeRowForm::refusing}) {
    SCOPED_TRACE(form == WholeRowForm::replacing ? "replacing" : "refusing");
    // The second form uses the same ids again, so it must start with empty tables; the children go
    // first and the parents last.
    for (const char* table : {"scratch_lines", "scratch_links", "scratch_parents"}) {
      run(std::string("DELETE FROM ") + table);
    }
    ASSERT_TRUE(parent(form, {"P", "c1", "first", "r"}).ok());
    ASSERT_TRUE(parent(form, {"Q", "c2", "other", "r"}).ok());
    EXPECT_EQ(rows("SELECT kept, note FROM scratch_parents WHERE id = 'P'"),
              Json::parse(R"([{"kept":null,"note":"none"}])"));
    run("INSERT INTO scratch_lines VALUES ('L', 'P')");
    run("INSERT INTO scratch_links VALUES ('K', 'P')");
    // Both unlisted columns get a value that differs from a fresh row's, so the rewrite must show
    // which one it resets and which one it keeps.
    run("UPDATE scratch_parents SET note = 'x', kept = 'snap' WHERE id = 'P'");

    // The NULL label must become its default 'd', since the column is NOT NULL, and required
    // changes to 'r2'.
    Status rewritten = parent(form, {"P", "c1", std::nullopt, "r2"});
    ASSERT_TRUE(rewritten.ok()) << rewritten.error().message;
    // P was inserted before Q, so order by rowid was P, Q. The rewritten P gets a rowid above Q's,
    // which turns the order into Q, P.
    Json ordered =
        rows("SELECT id, label, required, note, kept FROM scratch_parents ORDER BY rowid");
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered[0]["id"], "Q");
    EXPECT_EQ(ordered[1], Json::parse(R"({"id":"P","label":"d","required":"r2","note":"none",
                                          "kept":"snap"})"));
    // UNION ALL keeps both equal rows; a plain UNION would merge them into one and hide a missing
    // child.
    EXPECT_EQ(rows("SELECT parent_id FROM scratch_lines UNION ALL SELECT parent_id FROM "
                   "scratch_links"),
              Json::parse(R"([{"parentId":"P"},{"parentId":"P"}])"));
  }
}

TEST_F(WholeRowWriterTest, NotNullColumnsTakeTheirDefaultOrRefuseNull) {
  ASSERT_TRUE(parent(WholeRowForm::refusing, {"P", std::nullopt, std::nullopt, "r"}).ok());
  EXPECT_EQ(rows("SELECT label FROM scratch_parents"), Json::parse(R"([{"label":"d"}])"));
  // The code is NULL in both rows, which a unique index in SQLite accepts, so the refusal can only
  // come from required, which has no default to fall back on.
  Status refused = parent(WholeRowForm::refusing, {"N", std::nullopt, "l", std::nullopt});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "NOT NULL constraint failed: scratch_parents.required");
}

TEST_F(WholeRowWriterTest, SecondUniqueKeyReplacesOnlyInTheReplacingForm) {
  ASSERT_TRUE(parent(WholeRowForm::replacing, {"P1", "cash", "a", "r"}).ok());
  // P2 is a new id with P1's code, so the replacing form removes P1 to make room: one row is left.
  ASSERT_TRUE(parent(WholeRowForm::replacing, {"P2", "cash", "b", "r"}).ok());
  EXPECT_EQ(rows("SELECT id FROM scratch_parents"), Json::parse(R"([{"id":"P2"}])"));

  // The same situation in the refusing form is an error instead, and P2 keeps the code.
  Status refused = parent(WholeRowForm::refusing, {"P3", "cash", "c", "r"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "UNIQUE constraint failed: scratch_parents.code");

  // An existing id taking another row's key fails in both forms.
  ASSERT_TRUE(parent(WholeRowForm::refusing, {"P4", "card", "d", "r"}).ok());
  for (WholeRowForm form : {WholeRowForm::replacing, WholeRowForm::refusing}) {
    // P4 already exists, so this rewrites a row instead of adding one, and here the replacing form
    // does not remove the owner of "cash" either. The final query shows both rows as they were
    // before.
    Status clash = parent(form, {"P4", "cash", "e", "r"});
    ASSERT_FALSE(clash.ok());
    EXPECT_EQ(clash.error().message, "UNIQUE constraint failed: scratch_parents.code");
  }
  EXPECT_EQ(rows("SELECT id, code, label FROM scratch_parents ORDER BY id"),
            Json::parse(R"([{"id":"P2","code":"cash","label":"b"},
                            {"id":"P4","code":"card","label":"d"}])"));
}

TEST_F(WholeRowWriterTest, MissingColumnsAndTablesFailWithTheStoreText) {
  constexpr std::array<std::string_view, 2> with_unknown{"id", "nope"};
  Status unknown = write("scratch_parents", WholeRowForm::refusing, with_unknown, {"P", "x"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "table scratch_parents has no column named nope");

  constexpr std::array<std::string_view, 2> line{"id", "parent_id"};
  // Column checks need the table, so the missing table is reported first. The kept list is empty
  // because this table has no such column.
  Status missing = write("scratch_later", WholeRowForm::refusing, line, {"L", std::nullopt}, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "no such table: scratch_later");
  run("CREATE TABLE scratch_later (id text PRIMARY KEY, parent_id text)");
  // The same call now succeeds, so the earlier failure must not be remembered for the table.
  Status made = write("scratch_later", WholeRowForm::refusing, line, {"L", std::nullopt}, {});
  EXPECT_TRUE(made.ok()) << made.error().message;
}

}  // namespace
}  // namespace pos
