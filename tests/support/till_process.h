#pragma once
// The built till executable, started as a person would start it, in a private folder tree: its
// data folder, credential folder, HOME and XDG_* folders always point into that tree, so no run
// touches the developer's home.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_store_env.h"

namespace pos::testing_support {

class TillProcess {
 public:
  // Starts build/pos with `args` (without the program name). POS_APP_DATA_DIR and
  // POS_CREDENTIAL_DIR are `env`'s folders; HOME and XDG_CONFIG_HOME, XDG_DATA_HOME,
  // XDG_CACHE_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR are folders under env.root().
  TillProcess(std::vector<std::string> args, const TempStoreEnv& env);
  // Kills a till that is still running.
  ~TillProcess();
  TillProcess(const TillProcess&) = delete;
  TillProcess& operator=(const TillProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // False once the till has ended on its own (a crash) or was stopped.
  bool running();

  // The next line of standard output; empty at end of output or after the time-out.
  std::string read_line();

  // Reads standard output up to the till's announcement of its port (it may move past a busy
  // one) and returns that port; 0 at end of output or after the time-out.
  uint16_t wait_until_listening();

  // Sends `signal_number` and returns the exit status (-1 when it did not exit normally).
  int stop(int signal_number);

 private:
  // Appends the next chunk of standard output to pending_; false at end or after the time-out.
  bool read_more();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
};

// The till on a free loopback port, announced and listening: a test fails when it is not.
std::unique_ptr<TillProcess> start_till_on_free_port(const TempStoreEnv& env, uint16_t& port);

}  // namespace pos::testing_support
