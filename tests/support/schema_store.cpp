#include "tests/support/schema_store.h"

#include <gtest/gtest.h>

#include "core/local_db/connection_registry.h"
#include "core/local_db/schema_bundles.h"

namespace pos::testing_support {

void make_schema_store(const std::filesystem::path& scope_dir, int64_t industry_code) {
  std::filesystem::create_directories(scope_dir);
  Status applied = with_connection(scope_dir, [&](sqlite3* db) {
    return apply_store_schema(db, schema_bundle_for_industry(industry_code),
                              SchemaApplication::full);
  });
  ASSERT_TRUE(applied.ok()) << applied.error().message;
}

}  // namespace pos::testing_support
