#pragma once
// A store in a temporary folder with the full schema of an industry laid down, for tests that
// need the real tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>

#include "core/base/json.h"
#include "tests/support/temp_store_env.h"

namespace pos::testing_support {

// Creates <scope_dir>/pos-local.sqlite with the industry's bundle applied; fails the test when
// the schema cannot be applied.
void make_schema_store(const std::filesystem::path& scope_dir, int64_t industry_code = 1);


// The stored document of `key`, or none when nothing is stored or the read failed; for
// assertions about what a store holds.
std::optional<Json> stored_document(const std::filesystem::path& scope_dir, std::string_view key);

// A retail store with the full schema and one tenant "t1", for tests of the tables behind the
// documents; run() and rows() fail the test on a store error.
class TenantStoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void run(const std::string& sql);
  Json rows(const std::string& sql);

  TempStoreEnv env_;
  std::filesystem::path scope_;
};

}  // namespace pos::testing_support
