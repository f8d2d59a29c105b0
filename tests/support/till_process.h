#pragma once
// The real till executable, started by a test on a loopback port with its data, credential and
// XDG folders under a test's temporary root, and stopped (SIGTERM, then reaped) with the object.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pos::testing_support {

class TillProcess {
 public:
  // Starts `pos --port <port>` with POS_APP_DATA_DIR, POS_CREDENTIAL_DIR and XDG_CONFIG_HOME,
  // XDG_DATA_HOME, XDG_CACHE_HOME and XDG_STATE_HOME (under `app_dir`'s parent) set for it;
  // `extra_env` entries ("NAME=value") are added last.
  TillProcess(uint16_t port, const std::filesystem::path& app_dir,
              const std::filesystem::path& credential_dir,
              const std::vector<std::string>& extra_env = {});
  ~TillProcess();
  TillProcess(const TillProcess&) = delete;
  TillProcess& operator=(const TillProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The port the till announces it listens on (it may move past a busy one); 0 at end of output
  // or after the time-out.
  uint16_t wait_until_listening();

 private:
  static constexpr int kStartTimeoutMs = 20'000;
  pid_t pid_ = -1;
  int out_fd_ = -1;
};

}  // namespace pos::testing_support
