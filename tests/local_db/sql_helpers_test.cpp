/*
 * Checks the SQL helpers against real SQLite stores in a temporary scope: writes go through
 * execute_sql and the two transaction helpers, reads through query_rows_json and its text
 * counterpart. The fixture creates one table, items, and the tests write with one helper and read
 * back with another. Results are compared as parsed JSON where only the content matters, and as
 * dumped text where member order or number formatting matters too. The two tests outside the
 * fixture need no table: one works on plain strings, the other on a scope that must stay
 * untouched.
 */
#include "core/local_db/sql_helpers.h"

#include <gtest/gtest.h>

#include "core/local_db/connection_registry.h"
#include "core/local_db/rows_json_text.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::TempStoreEnv;

// GoogleTest builds a new fixture object for each test, so every test starts with an empty items
// table. The columns cover text, real, blob and integer values, and NOT NULL on name lets a short
// INSERT provoke a constraint failure.
class SqlHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = env_.scope_dir();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // table.
    ASSERT_TRUE(execute_sql(scope_,
                            "CREATE TABLE items (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, "
                            "order_total REAL, photo BLOB, qty INTEGER)",
                            {})
                    .ok());
  }
  // A failed query is recorded as a test failure with its message and gives a null Json, so the
  // caller's comparison goes on without touching the value of an error result.
  Json rows(const std::string& sql, const std::vector<std::string>& params = {}) {
    auto result = query_rows_json(scope_, sql, params);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? Json(*result) : Json();
  }
  TempStoreEnv env_;
  fs::path scope_;
};

TEST(SnakeToCamelTest, ConvertsColumnNames) {
  // A run of underscores is dropped and the character after it is uppercased, so "a__b" gives "aB"
  // and a trailing underscore simply vanishes. Uppercasing works on whole UTF-8 characters and may
  // lengthen the text: the sharp s in "a_\xC3\x9F" becomes "SS". A digit after the underscore
  // stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"created_at", "createdAt"}, {"tenant_id", "tenantId"}, {"a__b", "aB"},
      {"_x", "X"},                 {"x_", "x"},               {"COUNT(*)", "COUNT(*)"},
      {"a_\xC3\x9F", "aSS"},       {"a_\xC3\xA9t\xC3\xA9", "a\xC3\x89t\xC3\xA9"},
      {"", ""},                    {"___", ""},               {"a_1b", "a1b"},
      {"x_\xCE\xB1", "x\xCE\x91"},  {"already_Camel", "alreadyCamel"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(snake_to_camel(input), expected) << input;
}

TEST_F(SqlHelpersTest, ExecuteReportsChangedRowsAndBindsAbsentAsNull) {
  // Parameters are passed as text; the INTEGER affinity of qty turns "3" into the number 3, which
  // the last assertion reads back.
  auto inserted = execute_sql(scope_, "INSERT INTO items (id, name, qty) VALUES (?1, ?2, ?3)",
                              {"a", "Apple", "3"});
  ASSERT_TRUE(inserted.ok()) << inserted.error().message;
  EXPECT_EQ(*inserted, 1);
  // The absent value is bound as NULL, and id = NULL is true for no row. The statement therefore
  // succeeds with zero changes, and qty stays 3 instead of becoming 5.
  auto none = execute_sql(scope_, "UPDATE items SET qty = ?1 WHERE id = ?2", {"5", std::nullopt});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0);
  // An empty string has to stay an empty text: bound as NULL it would break the NOT NULL rule on
  // name.
  auto empty_text = execute_sql(scope_, "UPDATE items SET name = ?1 WHERE id = ?2", {"", "a"});
  ASSERT_TRUE(empty_text.ok());
  EXPECT_EQ(rows("SELECT name, qty FROM items"), Json::parse(R"([{"name":"","qty":3}])"));
}

TEST_F(SqlHelpersTest, ExecuteRejectsWrongParameterCountsAndRowResults) {
  // The statement has one placeholder but two values are given. The count of 0 below shows that it
  // was refused before inserting anything.
  auto too_many = execute_sql(scope_, "INSERT INTO items (id, name) VALUES (?1, 'x')", {"a", "b"});
  ASSERT_FALSE(too_many.ok());
  EXPECT_NE(too_many.error().message.find("expects 1"), std::string::npos) << too_many.error().message;
  EXPECT_NE(too_many.error().message.find("2 given"), std::string::npos);
  EXPECT_EQ(rows("SELECT count(*) AS n FROM items"), Json::parse(R"([{"n":0}])"));

  // A statement that yields rows is an error here, even though it is valid SQL.
  auto select = execute_sql(scope_, "SELECT 1", {});
  ASSERT_FALSE(select.ok());
  auto constraint = execute_sql(scope_, "INSERT INTO items (id) VALUES ('x')", {});
  ASSERT_FALSE(constraint.ok());
  EXPECT_NE(constraint.error().message.find("NOT NULL constraint failed: items.name"),
            std::string::npos);
}

TEST_F(SqlHelpersTest, RowsMapStorageClassesToJson) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through floating point
  // would come back as 9007199254740992.
  ASSERT_TRUE(execute_sql(scope_,
                          "INSERT INTO items (id, name, order_total, photo, qty) "
                          "VALUES ('a', 'Apple', 12.5, x'00ff', 9007199254740993)",
                          {})
                  .ok());
  // A blob has no JSON form here and reads as null, just like a real NULL.
  Json got = rows("SELECT id, order_total, photo, qty, NULL AS missing_value FROM items");
  EXPECT_EQ(got.dump(),
            R"([{"id":"a","missingValue":null,"orderTotal":12.5,"photo":null,"qty":9007199254740993}])");
  // 9e999 overflows to infinity in SQLite, and JSON has no infinity, so both ends become null. 2.0
  // keeps its fraction and so stays recognisable as a real.
  EXPECT_EQ(rows("SELECT 9e999 AS big, -9e999 AS small, 2.0 AS two").dump(),
            R"([{"big":null,"small":null,"two":2.0}])");
  // The byte ff is not valid UTF-8 and is replaced by U+FFFD. The expected literal is split before
  // B because the hex escape would otherwise swallow that letter as another digit.
  EXPECT_EQ(rows("SELECT CAST(x'41ff42' AS TEXT) AS bad_text").dump(),
            "[{\"badText\":\"A\xEF\xBF\xBD" "B\"}]");
  EXPECT_EQ(rows("SELECT * FROM items WHERE id = ?1", {"zzz"}), Json::array());
}

TEST_F(SqlHelpersTest, RowMembersAreSortedAndTheLaterDuplicateWins) {
  EXPECT_EQ(rows("SELECT 2 AS b_x, 1 AS a_y").dump(), R"([{"aY":1,"bX":2}])");
  // a_b turns into aB and collides with the second column; the later value, 2, remains.
  EXPECT_EQ(rows("SELECT 1 AS a_b, 2 AS aB").dump(), R"([{"aB":2}])");
}

// The text writer answers what serialising query_rows_json's rows answers, byte for byte, for
// every storage class and the texts that need escaping.
TEST_F(SqlHelpersTest, RowsAsTextMatchTheSerialisedRows) {
  // The explicit length of 24 carries the zero byte and the x after it into the parameter; built
  // from the bare literal, the string would end at the zero. Row d holds an invalid byte in the
  // middle and a cut-off two-byte sequence at its end.
  ASSERT_TRUE(execute_sql(scope_,
                          "INSERT INTO items (id, name, order_total, photo, qty) VALUES "
                          "('a', 'Apple \"red\" \\ pie', 12.5, x'00ff', 9007199254740993), "
                          "('b', ?1, -0.0, NULL, -7), ('c', ?2, 1e300, NULL, 0), "
                          "('d', CAST(x'41ff42c3' AS TEXT), 0.1, NULL, NULL)",
                          {std::string("tab\tnew\nline\r\x01\x1f\x7f\b\f/end\0x", 24),
                           "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8D\x95"})
                  .ok());
  // Besides the stored rows, the queries cover names that collide once converted, a non-ASCII
  // column name, reals of very different sizes, an empty result, and column names that themselves
  // need escaping.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"SELECT * FROM items ORDER BY id", {}},
      {"SELECT id, 2 AS b_x, 1 AS a_y, 1 AS a_b, 2 AS aB, ?1 AS \"\xC3\xA9t\xC3\xA9_x\" FROM items", {"p\"q"}},
      {"SELECT 9e999 AS big, -9e999 AS small, 2.0 AS two, 123456789012.5 AS wide, 1e-7 AS tiny", {}},
      {"SELECT * FROM items WHERE id = ?1", {"zzz"}},
      {"SELECT 'a\"b' AS \"q\"\"name\", 'x' AS \"new\nline\"", {}},
  };
  for (const auto& [sql, params] : cases) {
    Result<std::vector<Json>> objects = query_rows_json(scope_, sql, params);
    Result<RowsJsonText> text = query_rows_json_text(scope_, sql, params);
    ASSERT_TRUE(objects.ok() && text.ok()) << sql;
    // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw.
    EXPECT_EQ(text->text, Json(*objects).dump(-1, ' ', false, Json::error_handler_t::replace)) << sql;
    EXPECT_EQ(text->rows, objects->size()) << sql;
  }
  EXPECT_FALSE(query_rows_json_text(scope_, "SELECT ?1 AS v", {}).ok());
  EXPECT_FALSE(query_rows_json_text(scope_, "SELECT * FROM no_such_table", {}).ok());
}

// The readers keep their statements, and the text writer how a statement's rows are written. A
// schema change under a kept statement (a column added, renamed, dropped) and a statement
// prepared again after the cache let it go are read with their new columns from the first read
// on, whichever reader asks first.
TEST_F(SqlHelpersTest, ReadersFollowTheStatementsColumnsAcrossSchemaChanges) {
  ASSERT_TRUE(execute_sql(scope_, "INSERT INTO items (id, name, qty) VALUES ('a', 'Apple', 3)", {}).ok());
  const std::string sql = "SELECT * FROM items WHERE id = ?1";
  // The steps build on each other, so their order matters: qty becomes quantity and then amount,
  // and the column added in the second step is dropped in the last.
  const struct {
    const char* change;
    bool evict;          // ask more texts than the cache keeps first
    bool text_first;     // which reader meets the changed schema first
    const char* member;  // a member the row has now
    const char* gone;    // one it has no more
  } steps[] = {
      {nullptr, false, true, "qty", "extraNote"},
      {"ALTER TABLE items ADD COLUMN extra_note TEXT DEFAULT 'n'", false, true, "extraNote", "amount"},
      {"ALTER TABLE items RENAME COLUMN qty TO quantity", false, false, "quantity", "qty"},
      {"ALTER TABLE items RENAME COLUMN quantity TO amount", false, true, "amount", "quantity"},
      {"ALTER TABLE items DROP COLUMN extra_note", true, true, "amount", "extraNote"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.change != nullptr ? step.change : "as created");
    if (step.change != nullptr) {
      ASSERT_TRUE(execute_sql(scope_, step.change, {}).ok());
    }
    // The condition includes step.evict, so the loop runs 70 times or not at all. Each number
    // makes a different SQL text and therefore a separate statement.
    for (int i = 0; step.evict && i < 70; ++i) {
      ASSERT_TRUE(query_rows_json_text(scope_, "SELECT " + std::to_string(i) + " AS n", {}).ok());
    }
    std::string text;
    Json objects;
    for (int reader = 0; reader < 2; ++reader) {
      // With text_first true, pass 0 uses the text writer and pass 1 the object reader; with false
      // the two swap. Both run in every step.
      if ((reader == 0) == step.text_first) {
        Result<RowsJsonText> read = query_rows_json_text(scope_, sql, {"a"});
        ASSERT_TRUE(read.ok());
        text = read->text;
      } else {
        objects = rows(sql, {"a"});
      }
    }
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_TRUE(objects[0].contains(step.member)) << objects.dump();
    EXPECT_FALSE(objects[0].contains(step.gone)) << objects.dump();
    EXPECT_EQ(text, objects.dump());
  }
}

TEST_F(SqlHelpersTest, QueryRejectsWrongParameterCountAndRepeatsFromTheCache) {
  auto wrong = query_rows_json(scope_, "SELECT ?1 AS v", {});
  ASSERT_FALSE(wrong.ok());
  // Text number 7 is asked at i = 7 and again at i = 27 with another parameter, so a binding kept
  // from the first run would show up as "7" instead of "27".
  for (int i = 0; i < 40; ++i) {
    // More distinct texts than the cache holds, each asked twice.
    std::string sql = "SELECT ?1 AS v, " + std::to_string(i % 20) + " AS n";
    EXPECT_EQ(rows(sql, {std::to_string(i)}),
              Json::parse(R"([{"n":)" + std::to_string(i % 20) + R"(,"v":")" + std::to_string(i) + R"("}])"));
  }
}

TEST_F(SqlHelpersTest, FailingTransactionEntryLeavesNothingBehind) {
  // The second entry repeats the primary key. The first insert must be undone and the third must
  // leave no row, hence a count of 0.
  Status done = with_transaction(scope_, {
      {"INSERT INTO items (id, name) VALUES (?1, ?2)", {"a", "Apple"}},
      {"INSERT INTO items (id, name) VALUES (?1, ?2)", {"a", "Again"}},
      {"INSERT INTO items (id, name) VALUES (?1, ?2)", {"c", "Cherry"}},
  });
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().message.find("UNIQUE constraint failed: items.id"), std::string::npos)
      << done.error().message;
  EXPECT_EQ(rows("SELECT count(*) AS n FROM items"), Json::parse(R"([{"n":0}])"));

  ASSERT_TRUE(with_transaction(scope_, {
      {"INSERT INTO items (id, name) VALUES (?1, ?2)", {"a", "Apple"}},
      {"UPDATE items SET qty = ?1 WHERE id = ?2", {"4", "a"}},
  }).ok());
  EXPECT_EQ(rows("SELECT id, qty FROM items"), Json::parse(R"([{"id":"a","qty":4}])"));
}

TEST_F(SqlHelpersTest, DurableTransactionRestoresNormalSynchronous) {
  ASSERT_TRUE(with_durable_transaction(scope_, {
      {"INSERT INTO items (id, name) VALUES (?1, ?2)", {"a", "Apple"}},
  }).ok());
  EXPECT_EQ(rows("PRAGMA synchronous"), Json::parse(R"([{"synchronous":1}])"));

  // The second entry lacks a name and fails after b was inserted. Only a may remain, and the
  // setting must be back to NORMAL on this path too.
  Status failed = with_durable_transaction(scope_, {
      {"INSERT INTO items (id, name) VALUES (?1, ?2)", {"b", "Banana"}},
      {"INSERT INTO items (id) VALUES (?1)", {"c"}},
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message.find("NOT NULL"), std::string::npos);
  EXPECT_EQ(rows("SELECT id FROM items"), Json::parse(R"([{"id":"a"}])"));
  EXPECT_EQ(rows("PRAGMA synchronous"), Json::parse(R"([{"synchronous":1}])"));
}

TEST_F(SqlHelpersTest, RefusedCommitDoesNotLeaveTheTransactionOpen) {
  // A deferred foreign key is not checked by the INSERT but at COMMIT. When that COMMIT fails,
  // SQLite keeps the transaction open until it is rolled back.
  ASSERT_TRUE(execute_sql(scope_,
                          "CREATE TABLE lines (id TEXT PRIMARY KEY, item_id TEXT REFERENCES items(id) "
                          "DEFERRABLE INITIALLY DEFERRED)",
                          {})
                  .ok());
  for (auto helper : {&with_transaction, &with_durable_transaction}) {
    Status refused = helper(scope_, {{"INSERT INTO lines VALUES ('l1', 'no-such-item')", {}}});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("FOREIGN KEY constraint failed"), std::string::npos);
    // A transaction still open on the connection would make this one fail to begin. It deletes its
    // own row again, so the second helper starts from the same empty tables.
    EXPECT_TRUE(with_transaction(scope_, {{"INSERT INTO items (id, name) VALUES ('i', 'x')", {}},
                                          {"DELETE FROM items", {}}})
                    .ok());
    EXPECT_EQ(rows("SELECT count(*) AS n FROM lines"), Json::parse(R"([{"n":0}])"));
  }
}

// An empty list succeeds without opening a connection, so not even the scope directory comes into
// being.
TEST(SqlHelpersEmptyTest, EmptyTransactionsTouchNothing) {
  TempStoreEnv env;
  fs::path scope = env.scope_dir();
  EXPECT_TRUE(with_transaction(scope, {}).ok());
  EXPECT_TRUE(with_durable_transaction(scope, {}).ok());
  EXPECT_FALSE(fs::exists(scope));
  EXPECT_EQ(opened_connection_count(), 0u);
}

TEST_F(SqlHelpersTest, TableExistsOnAHeldConnection) {
  auto found = with_connection(scope_, [](sqlite3* db) -> Result<std::pair<bool, bool>> {
    auto items = table_exists(db, "items");
    // The quote and the text after it must be looked up as one plain name, which gives false and
    // no syntax error.
    auto other = table_exists(db, "nothing'; DROP TABLE items; --");
    if (!items.ok() || !other.ok()) return fail("query failed");
    return std::make_pair(*items, *other);
  });
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->first);
  EXPECT_FALSE(found->second);
}

}  // namespace
}  // namespace pos
