#pragma once
// The built till executable under test: started on a free loopback port with private data,
// credential, home and XDG folders, stopped and restarted, its folders saved and put back.
// When the shared launcher of tests/support lands, this becomes a thin use of it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace pos::fuzz {

class FuzzTill {
 public:
  // Everything the till writes stays under `root`.
  explicit FuzzTill(std::filesystem::path root);
  ~FuzzTill();
  FuzzTill(const FuzzTill&) = delete;
  FuzzTill& operator=(const FuzzTill&) = delete;

  // Starts the till and waits for it to announce its port; false when it did not come up.
  bool start();
  // SIGTERM and wait; nothing when it is not running.
  void stop();
  // False once the process has ended (it crashed or was stopped).
  bool alive();
  uint16_t port() const { return port_; }
  const std::filesystem::path& app_data_dir() const { return app_data_dir_; }
  // The end of what the till wrote to standard error (a crash's last words).
  std::string stderr_tail(size_t bytes = 2000) const;

  // Copies the till's folders to `to` and back. The till must be stopped: a store file copied
  // while open could be torn.
  void save_folders(const std::filesystem::path& to) const;
  void restore_folders(const std::filesystem::path& from) const;

 private:
  std::filesystem::path stderr_path() const;

  std::filesystem::path root_;
  std::filesystem::path app_data_dir_;
  std::filesystem::path credential_dir_;
  std::filesystem::path home_dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace pos::fuzz
