/*
 * Replaces the process image through execv, which returns only on failure, so every return from
 * here is an error.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/webshell/shell_host.h"
#include "platform/app_paths.h"

namespace pos::webshell {

Status exec_same_executable(const std::vector<std::string>& argv) {
  std::string executable = platform::executable_path().string();
  if (executable.empty()) return fail("cannot restart: the executable's path is unknown");
  std::vector<char*> args;
  std::vector<std::string> copy = argv.empty() ? std::vector<std::string>{executable} : argv;
  // These pointers aim into the strings of `copy`, which must stay unchanged until execv; the list
  // ends with a null pointer.
  for (std::string& arg : copy) args.push_back(arg.data());
  args.push_back(nullptr);
  ::execv(executable.c_str(), args.data());
  return fail(std::string("cannot restart ") + executable + ": " + std::strerror(errno));
}

}  // namespace pos::webshell
