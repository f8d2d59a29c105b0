/*
 * Builds a small star network out of kernel namespaces and breaks it on demand. The constructor
 * works in stages, first the namespaces, then the bridge, then one veth link per till, and stops
 * at the stage that fails with the reason in problem_, so a caller has to look at problem() before
 * using the rest. Its last step tries a DROP rule on till 0, and the result in one_way_cuts_
 * decides how cut() and heal() work from then on. isolated_ and cuts_made_ remember what is broken
 * so that heal() can undo it.
 */
#include "tests/lan_cluster/branch_network.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

extern char** environ;

namespace pos::testing_support {
namespace {

// Runs `argv` to its end, its output dropped; true on exit status 0.
bool run_quietly(const std::vector<std::string>& argv) {
  // posix_spawnp takes pointers to mutable characters, so the strings are copied; args must stay
  // alive and unchanged while pointers refers into it.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // The spawn call returns its error number instead of setting errno, and it searches PATH for the
  // program.
  const int spawned = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The bridge's port of till `index`.
std::string port_name(size_t index) { return "port" + std::to_string(index + 1); }

}  // namespace

BranchNetwork::BranchNetwork(const std::string& tag) {
  bridge_ = std::make_unique<NetworkNamespace>("lanbr-" + tag);
  const char* letters[] = {"lanA-", "lanB-", "lanC-"};
  for (size_t i = 0; i < tills_.size(); ++i) tills_[i] = std::make_unique<NetworkNamespace>(letters[i] + tag);
  // Keeps the first reason only, since later failures are often just consequences of it.
  auto fail = [this](const std::string& what) {
    if (!problem_) problem_ = what;
  };
  if (!bridge_->ok()) fail("the bridge namespace could not be made");
  for (auto& till : tills_) {
    if (!till->ok()) fail("namespace " + till->name() + " could not be made");
  }
  // The ip commands below name these namespaces, so there is no point in going on without them.
  if (problem_) return;
  const std::string br = bridge_->name();
  if (!run_ip({"-n", br, "link", "add", "br0", "type", "bridge"}) ||
      !run_ip({"-n", br, "addr", "add", std::string(kBranchCloudAddress) + "/24", "dev", "br0"}) ||
      !run_ip({"-n", br, "link", "set", "br0", "up"})) {
    fail("the bridge could not be made");
    return;
  }
  for (size_t i = 0; i < tills_.size(); ++i) {
    const std::string ns = tills_[i]->name();
    // Made inside the till's namespace, so no end ever appears in the machine's own.
    const bool linked = run_ip({"-n", ns, "link", "add", "lan0", "type", "veth", "peer", "name", port_name(i), "netns", br}) &&
                        run_ip({"-n", ns, "addr", "add", till_address(i) + "/24", "dev", "lan0"}) &&
                        run_ip({"-n", ns, "link", "set", "lan0", "up"}) &&
                        run_ip({"-n", br, "link", "set", port_name(i), "master", "br0"}) &&
                        run_ip({"-n", br, "link", "set", port_name(i), "up"}) &&
                        run_ip({"-n", ns, "route", "add", "default", "via", kBranchCloudAddress});
    if (!linked) {
      fail("the link of " + ns + " could not be made");
      return;
    }
    tills_[i]->set_closed_gateway(kBranchCloudAddress);
  }
  // The gateway forwards nothing: a new namespace starts with forwarding off, and this checks it.
  bool forwards = true;
  // forwards starts as true, so a check that could not run counts as a failure, not as a closed
  // gateway.
  if (!bridge_->run([&] { forwards = namespace_forwards_ipv4(); }) || forwards) {
    fail("the bridge namespace is not closed (it forwards, or has a default route)");
    return;
  }
  // Where the kernel refuses the filter rules, cuts are host routes that drop the peer's address.
  one_way_cuts_ = iptables(0, {"-A", "OUTPUT", "-d", "10.231.0.250", "-j", "DROP"}) &&
                  iptables(0, {"-D", "OUTPUT", "-d", "10.231.0.250", "-j", "DROP"});
}

BranchNetwork::~BranchNetwork() {
  // The rules, routes and links live in the namespaces and go with them.
  for (auto& till : tills_) till.reset();
  bridge_.reset();
}

// The command runs inside the till's namespace through its exec prefix, so the rule touches that
// till alone. With -w iptables waits for its lock instead of failing when another call holds it.
bool BranchNetwork::iptables(size_t index, const std::vector<std::string>& args) {
  std::vector<std::string> argv = tills_.at(index)->exec_prefix();
  argv.push_back("iptables");
  argv.push_back("-w");
  argv.insert(argv.end(), args.begin(), args.end());
  return run_quietly(argv);
}

// Takes down the bridge's end of the link, not lan0, so the till keeps its address and default
// route and heal() has only the port to raise.
bool BranchNetwork::isolate(size_t index) {
  if (!run_ip({"-n", bridge_->name(), "link", "set", port_name(index), "down"})) return false;
  isolated_.push_back(index);
  return true;
}

bool BranchNetwork::cut(size_t from, size_t to, bool both_ways) {
  // Set before the first command, so that heal() also clears a two-way cut of which only one half
  // was made.
  cuts_made_ = true;
  if (one_way_cuts_) {
    bool made = iptables(from, {"-A", "OUTPUT", "-d", till_address(to), "-j", "DROP"});
    if (both_ways) made = made && iptables(to, {"-A", "OUTPUT", "-d", till_address(from), "-j", "DROP"});
    return made;
  }
  // Host routes: each side drops what it would send to the other.
  return run_ip({"-n", tills_.at(from)->name(), "route", "add", "blackhole", till_address(to) + "/32"}) &&
         run_ip({"-n", tills_.at(to)->name(), "route", "add", "blackhole", till_address(from) + "/32"});
}

bool BranchNetwork::heal() {
  bool healed = true;
  for (size_t index : isolated_) {
    // The command stands before `&& healed` so that it runs even after an earlier one failed.
    healed = run_ip({"-n", bridge_->name(), "link", "set", port_name(index), "up"}) && healed;
  }
  isolated_.clear();
  if (cuts_made_) {
    for (size_t i = 0; i < tills_.size(); ++i) {
      if (one_way_cuts_) {
        // Flushing an empty chain succeeds, so tills without a cut need no special case.
        healed = iptables(i, {"-F", "OUTPUT"}) && healed;
      } else {
        for (size_t j = 0; j < tills_.size(); ++j) {
          // The result is not counted, because deleting a route fails for each pair that was not
          // cut.
          if (j != i) run_ip({"-n", tills_[i]->name(), "route", "del", "blackhole", till_address(j) + "/32"});
        }
      }
    }
    cuts_made_ = false;
  }
  return healed;
}

}  // namespace pos::testing_support
