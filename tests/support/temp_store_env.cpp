/*
 * Gives each test its own folder tree and points the till's two folder variables at it; the
 * destructor deletes the tree unless keep() was called. Two helpers read and write whole files.
 */
#include "tests/support/temp_store_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/random.h"

namespace pos::testing_support {
namespace fs = std::filesystem;

TempStoreEnv::TempStoreEnv() : TempStoreEnv(fs::temp_directory_path()) {}

TempStoreEnv::TempStoreEnv(const fs::path& parent) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? info->name() : "env";
  for (char& c : name) {
    // Parameterised test names contain slashes, which would make subfolders: "Loads/0" becomes
    // "Loads_0".
    if (c == '/') c = '_';
  }
  // Process id and random part keep parallel and repeated runs apart.
  root_ = parent / ("pos-test-" + std::to_string(::getpid()) + "-" + name + "-" + platform::random_hex(4));
  app_data_dir_ = root_ / "app-data";
  credential_dir_ = root_ / "credentials";
  fs::create_directories(app_data_dir_);
  ::setenv("POS_APP_DATA_DIR", app_data_dir_.c_str(), 1);
  ::setenv("POS_CREDENTIAL_DIR", credential_dir_.c_str(), 1);
}

TempStoreEnv::~TempStoreEnv() {
  if (keep_) return;
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ignored);
}

fs::path TempStoreEnv::scope_dir(const std::string& industry_folder, const std::string& scope) const {
  return app_data_dir_ / industry_folder / scope;
}

// A file that cannot be opened reads as empty.
std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_whole_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace pos::testing_support
