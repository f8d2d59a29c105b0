#pragma once
// A private application data folder and credential folder for one test, removed afterwards.
// The environment variables point the till at them, so no test touches the user's real home.
#include <filesystem>
#include <string>

namespace pos::testing_support {

class TempStoreEnv {
 public:
  TempStoreEnv();
  // The folders under `parent` instead of the system's temporary folder (created when missing).
  explicit TempStoreEnv(const std::filesystem::path& parent);
  ~TempStoreEnv();
  TempStoreEnv(const TempStoreEnv&) = delete;
  TempStoreEnv& operator=(const TempStoreEnv&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Leaves the folders in place at the end (for a look at them afterwards).
  void keep() { keep_ = true; }
  // root/app-data (POS_APP_DATA_DIR) and root/credentials (POS_CREDENTIAL_DIR).
  const std::filesystem::path& app_data_dir() const { return app_data_dir_; }
  const std::filesystem::path& credential_dir() const { return credential_dir_; }
  // <app data>/<industry folder>/<scope name>, not created.
  std::filesystem::path scope_dir(const std::string& industry_folder = "retail",
                                  const std::string& scope = "_pending") const;

 private:
  std::filesystem::path root_;
  std::filesystem::path app_data_dir_;
  std::filesystem::path credential_dir_;
  bool keep_ = false;
};

std::string read_whole_file(const std::filesystem::path& path);
void write_whole_file(const std::filesystem::path& path, const std::string& content);

}  // namespace pos::testing_support
