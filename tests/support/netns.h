#pragma once
// Network namespaces for the tests that need tills on a real link of their own: named namespaces
// (`ip netns`) joined by a veth pair, work run on a thread that joined one (setns), and programs
// started inside one through `ip netns exec`. Everything made here is removed when its object
// goes, check failed or not; processes are ended by their own pid only. Addresses outside
// 127.0.0.0/8 belong only inside namespaces made here, which have no route to the outside.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/till_process.h"

namespace pos::testing_support {

// Why the namespace tests cannot run on this machine (not root, no `ip netns`); none when they can.
std::optional<std::string> netns_unavailable_reason();

// Runs `ip` with `args`, its output kept in `output` when given; true on exit status 0.
bool run_ip(const std::vector<std::string>& args, std::string* output = nullptr);

// True when the calling thread is in a network namespace other than the one the test process
// started in, and that namespace has no default route: nothing sent from it can leave the machine.
// With `closed_gateway` (an IPv4 address of a namespace made here that forwards nothing), default
// routes through that gateway alone are allowed too.
bool in_isolated_namespace(const std::optional<std::string>& closed_gateway = std::nullopt);

// Whether the calling thread's namespace forwards IPv4 packets between its links.
bool namespace_forwards_ipv4();

bool network_namespace_exists(const std::string& name);
// A link of that name in the machine's own namespace.
bool host_link_exists(const std::string& name);

// A named namespace with its loopback up; deleted when the object goes.
class NetworkNamespace {
 public:
  explicit NetworkNamespace(std::string name);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  // Runs `work` on a new thread that joined this namespace and waits for it; false (without
  // running it) when the thread could not join or found the namespace not isolated.
  bool run(const std::function<void()>& work) const;
  // The namespace's default route goes to `gateway`, an address of another namespace made here
  // that forwards nothing; run() then accepts that route and no other.
  void set_closed_gateway(std::string gateway) { closed_gateway_ = std::move(gateway); }
  // The command prefix that starts a program inside: ip netns exec <name>.
  std::vector<std::string> exec_prefix() const;

 private:
  std::string name_;
  bool ok_ = false;
  std::optional<std::string> closed_gateway_;
};

// A veth pair whose ends sit in two namespaces, each up with its address ("10.231.0.1/24").
// Removing one end removes both; the namespaces' removal would too.
class VethPair {
 public:
  VethPair(const NetworkNamespace& a, std::string end_a, const std::string& cidr_a, const NetworkNamespace& b,
           std::string end_b, const std::string& cidr_b);
  ~VethPair();
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;

  bool ok() const { return ok_; }

 private:
  std::string namespace_a_;
  std::string end_a_;
  bool ok_ = false;
};

// A program started with `argv` (argv[0] looked up on the PATH), its standard input and output
// piped; ended with SIGTERM by its pid when the object goes.
class ChildProgram {
 public:
  explicit ChildProgram(const std::vector<std::string>& argv);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of standard output; none at its end or after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  bool write_line(const std::string& line);
  // Ends it by pid and reaps it.
  void stop();

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string pending_;
};

// Whether a process of that pid still exists (a zombie counts as gone).
bool process_alive(pid_t pid);

}  // namespace pos::testing_support
