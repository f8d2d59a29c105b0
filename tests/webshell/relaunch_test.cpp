// A restart replaces the process with the same executable and the arguments it is given.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "desktop/webshell/shell_host.h"

namespace pos::webshell {
namespace {

TEST(Relaunch, RunsTheSameExecutableWithTheGivenArguments) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    // Listing prints the test names without running them, so the new process does not fork again.
    Status relaunched = exec_same_executable({"test_webshell", "--gtest_list_tests", "--gtest_filter=Relaunch.*"});
    ::_exit(relaunched ? 0 : 3);
  }
  ::close(out[1]);
  std::string listed;
  char buffer[512];
  // The read ends only once every write end is closed, hence the parent's close above. Draining
  // before waitpid keeps the child from blocking on a full pipe.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) listed.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The name appears only if the list argument reached the new process.
  EXPECT_NE(listed.find("RunsTheSameExecutableWithTheGivenArguments"), std::string::npos) << listed;
}

}  // namespace
}  // namespace pos::webshell
