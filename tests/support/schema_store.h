#pragma once
// A store in a temporary folder with the full schema of an industry laid down, for tests that
// need the real tables.
#include <cstdint>
#include <filesystem>

namespace pos::testing_support {

// Creates <scope_dir>/pos-local.sqlite with the industry's bundle applied; fails the test when
// the schema cannot be applied.
void make_schema_store(const std::filesystem::path& scope_dir, int64_t industry_code = 1);

}  // namespace pos::testing_support
