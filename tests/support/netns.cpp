/*
 * Runs `ip` and other programs as child processes and checks through /proc whether the calling
 * thread is cut off from the outside. Namespace and link commands go through run_ip() to one
 * helper that waits for the exit status; the constructors chain them with && and keep the result
 * for ok(). Work for a namespace runs on a short-lived thread that joins it, passes the isolation
 * check and then calls the caller's function. Namespaces must exist before a veth pair is built
 * between them. ChildProgram is separate: it keeps a long-running process and its pipes.
 */
#include "tests/support/netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace pos::testing_support {
namespace {

// Runs `argv` to its end with standard output (and error) captured.
int run_program(const std::vector<std::string>& argv, std::string* output) {
  // posix_spawnp() wants writable char pointers, hence the copy; `pointers` points into `args`,
  // which must not change after the loop.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string text;
  char chunk[4096];
  // Reads to end of file before waitpid(): a child that fills the pipe would block in its write
  // and never exit. End of file can come because the parent's own write end is closed by now.
  for (ssize_t n; spawned == 0 && (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  ::close(fds[0]);
  if (output != nullptr) *output = text;
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A program ended by a signal has no exit status and gives -1, so run_ip() counts it as a
  // failure like a non-zero exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two paths name the same namespace when their inodes match. 0 stands for a failed stat and must
// not be compared as a namespace.
ino_t namespace_inode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// `closed_gateway` as /proc/net/route writes a gateway: the address's bytes as one host-order
// word in hexadecimal.
std::string route_table_gateway(const std::string& closed_gateway) {
  in_addr address{};
  if (::inet_pton(AF_INET, closed_gateway.c_str(), &address) != 1) return {};
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(address.s_addr));
  return text;
}

bool has_default_route(const std::optional<std::string>& closed_gateway) {
  const std::string allowed = closed_gateway ? route_table_gateway(*closed_gateway) : std::string();
  // thread-self matters: /proc/net follows the process's first thread, which is not the one that
  // joined a namespace.
  std::ifstream v4("/proc/thread-self/net/route");
  std::string line;
  std::getline(v4, line);  // the column names
  while (std::getline(v4, line)) {
    std::istringstream fields(line);
    std::string device, destination, gateway;
    fields >> device >> destination >> gateway;
    if (destination == "00000000" && (allowed.empty() || gateway != allowed)) return true;
  }
  std::ifstream v6("/proc/thread-self/net/ipv6_route");
  while (std::getline(v6, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, source_prefix, next_hop, metric, refs, use, flags, device;
    fields >> destination >> prefix >> source >> source_prefix >> next_hop >> metric >> refs >> use >> flags >> device;
    // The closed gateway makes no exception for IPv6. Entries on lo are passed over because the
    // kernel lists an unreachable default route there, even in a namespace with no way out.
    if (destination == std::string(32, '0') && prefix == "00" && device != "lo") return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> netns_unavailable_reason() {
  if (::geteuid() != 0) return "network namespaces need root";
  std::string output;
  if (run_program({"ip", "netns", "list"}, &output) != 0) return "`ip netns` is not usable here: " + output;
  return std::nullopt;
}

bool run_ip(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, output) == 0;
}

bool in_isolated_namespace(const std::optional<std::string>& closed_gateway) {
  // The process's first thread stays where the test started; a thread that joined a namespace
  // made here differs from it.
  const ino_t own = namespace_inode("/proc/thread-self/ns/net");
  const ino_t started_in = namespace_inode("/proc/self/ns/net");
  // A failed stat (0) counts as not isolated, so NetworkNamespace::run() refuses to work when in
  // doubt.
  return own != 0 && started_in != 0 && own != started_in && !has_default_route(closed_gateway);
}

bool namespace_forwards_ipv4() {
  // The network settings under /proc/sys are those of the namespace of the thread that opens them.
  std::ifstream forwarding("/proc/sys/net/ipv4/ip_forward");
  std::string value;
  std::getline(forwarding, value);
  // An unreadable setting leaves `value` empty and counts as forwarding, so false is returned just
  // for a setting read as "0".
  return value != "0";
}

bool network_namespace_exists(const std::string& name) {
  std::string output;
  if (!run_ip({"netns", "list"}, &output)) return false;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // `ip netns list` may add an id, as in "till (id: 0)", so the name ends at the first space;
    // without a space find() gives npos and the whole line is compared.
    if (line.substr(0, line.find(' ')) == name) return true;
  }
  return false;
}

bool host_link_exists(const std::string& name) { return run_ip({"link", "show", "dev", name}); }

NetworkNamespace::NetworkNamespace(std::string name) : name_(std::move(name)) {
  ok_ = run_ip({"netns", "add", name_}) && run_ip({"-n", name_, "link", "set", "lo", "up"});
}

NetworkNamespace::~NetworkNamespace() { run_ip({"netns", "delete", name_}); }

bool NetworkNamespace::run(const std::function<void()>& work) const {
  bool ran = false;
  // setns() moves just the calling thread, so a throwaway thread joins and the caller stays where
  // it was. The join() below makes it valid to capture by reference and to read `ran` afterwards.
  // `work` must not throw: an exception leaving a thread ends the process.
  std::thread([&] {
    const int fd = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const bool joined = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    // Nothing is sent unless the thread really left the machine's namespace for a closed one.
    if (!joined || !in_isolated_namespace(closed_gateway_)) return;
    work();
    ran = true;
  }).join();
  return ran;
}

std::vector<std::string> NetworkNamespace::exec_prefix() const { return {"ip", "netns", "exec", name_}; }

VethPair::VethPair(const NetworkNamespace& a, std::string end_a, const std::string& cidr_a, const NetworkNamespace& b,
                   std::string end_b, const std::string& cidr_b)
    : namespace_a_(a.name()), end_a_(std::move(end_a)) {
  // Made inside the first namespace, so the pair never appears in the machine's own.
  ok_ = run_ip({"-n", a.name(), "link", "add", end_a_, "type", "veth", "peer", "name", end_b, "netns", b.name()}) &&
        run_ip({"-n", a.name(), "addr", "add", cidr_a, "dev", end_a_}) &&
        run_ip({"-n", b.name(), "addr", "add", cidr_b, "dev", end_b}) &&
        run_ip({"-n", a.name(), "link", "set", end_a_, "up"}) && run_ip({"-n", b.name(), "link", "set", end_b, "up"});
}

// Works from a copy of the namespace's name, so it does not need the NetworkNamespace object to be
// alive still.
VethPair::~VethPair() { run_ip({"-n", namespace_a_, "link", "delete", end_a_}); }

ChildProgram::ChildProgram(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  int in[2];
  int out[2];
  // Close-on-exec keeps the parent's ends out of the child; holding the write end of its own
  // input, it would never see end of file there. The dup2 copies below lose the flag and survive
  // the exec. Standard error is not redirected.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The pid is unspecified after a failed spawn; -1 makes started() false and stop() a no-op.
  if (posix_spawnp(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
}

ChildProgram::~ChildProgram() {
  stop();
  if (in_fd_ >= 0) ::close(in_fd_);
  if (out_fd_ >= 0) ::close(out_fd_);
}

std::optional<std::string> ChildProgram::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Bytes after the newline wait in `pending_` for the next call: reading "a\nb" returns "a" and
    // keeps "b". A last line without a newline is not returned.
    if (size_t newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    // Worked out anew on each round, so output trickling in without a newline cannot stretch
    // `limit`. Less than a millisecond left rounds down to 0 and ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (out_fd_ < 0 || left.count() <= 0) return std::nullopt;
    pollfd fd{out_fd_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[1024];
    const ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

bool ChildProgram::write_line(const std::string& line) {
  if (in_fd_ < 0) return false;
  const std::string text = line + "\n";
  return ::write(in_fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProgram::stop() {
  // kill(-1) would signal every process of the user.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  // Makes a second stop(), such as the destructor's, harmless: a reaped pid may already belong to
  // another process.
  pid_ = -1;
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(status, text)) return false;
  // The program name stands in parentheses and may hold spaces or ")" itself, so the last one is
  // searched for. In "42 (a) b) S 1" the state is the S two characters after it.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace pos::testing_support
