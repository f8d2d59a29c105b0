/*
 * Creates local stores with the full schema of an industry and gives tests a fixture that runs SQL
 * against one. SetUp() applies the schema before it inserts tenant 't1', as the tenants table must
 * exist first.
 */
#include "tests/support/schema_store.h"

#include <gtest/gtest.h>

#include "core/local_db/connection_registry.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/sql_helpers.h"

namespace pos::testing_support {

void make_schema_store(const std::filesystem::path& scope_dir, int64_t industry_code) {
  std::filesystem::create_directories(scope_dir);
  Status applied = with_connection(scope_dir, [&](sqlite3* db) {
    return apply_store_schema(db, schema_bundle_for_industry(industry_code),
                              SchemaApplication::full);
  });
  // A failed ASSERT_TRUE returns from this helper alone; the caller goes on, with the test marked
  // as failed.
  ASSERT_TRUE(applied.ok()) << applied.error().message;
}

}  // namespace pos::testing_support

namespace pos::testing_support {

void TenantStoreTest::SetUp() {
  scope_ = env_.scope_dir();
  make_schema_store(scope_);
  run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('t1', 'T', "
      "'retail', 0, 0)");
}

void TenantStoreTest::run(const std::string& sql) {
  auto ran = execute_sql(scope_, sql, {});
  ASSERT_TRUE(ran.ok()) << ran.error().message;
}

Json TenantStoreTest::rows(const std::string& sql) {
  auto result = query_rows_json(scope_, sql, {});
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  // A failed query marks the test as failed and gives a null Json, so the caller still has a value
  // to compare.
  return result.ok() ? Json(*result) : Json();
}

std::optional<Json> stored_document(const std::filesystem::path& scope_dir, std::string_view key) {
  // A read error and a missing document both come back as none.
  return read_document(scope_dir, key).value_or(std::nullopt);
}

}  // namespace pos::testing_support
