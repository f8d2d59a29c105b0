// Three real tills of one branch, each in a network namespace of its own, take 1,000 paid sales
// while a fault thread cuts the network between them, kills tills mid-sale and starts them again.
// Afterwards no receipt number is on two orders, no scarce product is sold past its stock, no
// acknowledged sale is missing, one leader held each term and the committed logs agree. The
// figures go to lan-partition.json. Needs root and iproute2/iptables; as another user the binary
// runs itself again inside `unshare -rmn`.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include "tests/lan_cluster/partition_branch.h"
#include "tests/lan_cluster/partition_figures.h"

extern char** environ;

namespace pos::testing_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Shared out by number modulo three, so till 0 gets 334 sales and the other two 333 each.
constexpr int kSales = 1000;
constexpr auto kFormedWithin = 120s;
constexpr auto kQuiet = 60s;
constexpr auto kSettledAfterQuietWithin = 20s;
// Set in the environment of the run inside `unshare`, so that run does the real test instead of
// starting yet another one.
constexpr const char* kInNamespaceMark = "POS_LAN_PARTITION_IN_NAMESPACE";

// One fault of the run, from the seed.
struct Fault {
  enum class Kind { isolate, cut, kill } kind;
  size_t till = 0;   // isolate, cut (from), kill when not the leader
  size_t other = 0;  // cut (to)
  bool both_ways = true;
  bool leader = false;  // kill whichever till leads then
  bool cloud_down = false;
  std::chrono::milliseconds period{};
  std::chrono::milliseconds restart_after{};
};

// All draws come from one generator in a fixed order, so a seed repeats the plan. Adding, removing
// or moving a draw changes what comes after it for existing seeds. The result is 15 faults of 15
// to 20 s each, 225 to 300 s in all.
std::vector<Fault> plan_faults(std::mt19937_64& random) {
  auto between = [&](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random);
  };
  std::vector<Fault> faults;
  // Each till isolated once, six cuts (two of them one way) and six kills, half of them the leader's.
  for (size_t i = 0; i < 3; ++i) faults.push_back(Fault{Fault::Kind::isolate, i});
  for (int i = 0; i < 6; ++i) {
    const size_t from = static_cast<size_t>(between(0, 2));
    // Adding 1 or 2 modulo 3 picks one of the other two tills and cannot give `from` again: from 2
    // with a step of 1 gives 0.
    const size_t to = (from + static_cast<size_t>(between(1, 2))) % 3;
    faults.push_back(Fault{Fault::Kind::cut, from, to, i >= 2});
  }
  for (int i = 0; i < 6; ++i) {
    Fault kill{Fault::Kind::kill, static_cast<size_t>(between(0, 2))};
    // Even turns (0, 2, 4) aim at the leader. The drawn till stays in the fault as the fallback
    // for when no leader is seen.
    kill.leader = i % 2 == 0;
    faults.push_back(kill);
  }
  std::shuffle(faults.begin(), faults.end(), random);
  for (Fault& fault : faults) {
    fault.period = std::chrono::milliseconds(between(15'000, 20'000));
    // At most 10 s against a period of at least 15 s, so a killed till is started again before its
    // period is over.
    fault.restart_after = std::chrono::milliseconds(between(2'000, 10'000));
  }
  // For the stretch of one partition the cloud's lease service answers 503.
  std::vector<size_t> partitions;
  // Gathered after the shuffle, because the positions are used to index the shuffled list. Three
  // isolations and six cuts give nine candidates.
  for (size_t i = 0; i < faults.size(); ++i) {
    if (faults[i].kind != Fault::Kind::kill) partitions.push_back(i);
  }
  faults[partitions[static_cast<size_t>(between(0, static_cast<int64_t>(partitions.size()) - 1))]].cloud_down = true;
  return faults;
}

// The sale `number` of the run, the same for a seed whatever the timing.
Json plan_sale(uint64_t seed, int number, std::map<std::string, double>& constrained) {
  // Each sale has a generator of its own, so its content depends on the seed and number alone and
  // not on which client thread gets there first. The + 1 keeps sale 0 from using the run's seed
  // unchanged.
  std::mt19937_64 random(seed ^ (0x9e3779b97f4a7c15ULL * static_cast<uint64_t>(number + 1)));
  auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const int lines = between(1, 3);
  const bool scarce = between(0, 2) == 0;
  Json items = Json::array();
  double total = 0;
  for (int line = 0; line < lines; ++line) {
    // Only the first line of a scarce sale, about one sale in three, takes one of the first two
    // products; the other lines take the third. The extra draw happens only in the scarce case.
    const BranchProduct& product = scarce && line == 0 ? kBranchProducts[static_cast<size_t>(between(0, 1))]
                                                       : kBranchProducts[2];
    const int quantity = product.constrained ? between(1, 2) : between(1, 3);
    // Adds the wanted units to the caller's map, whether or not the sale is later accepted.
    if (product.constrained) constrained[product.id] += quantity;
    items.push_back(Json{{"productId", product.id}, {"productName", product.name}, {"quantity", quantity},
                         {"unitPrice", 10}, {"lineTotal", 10 * quantity}});
    // The single payment below covers this sum exactly: lines of 2 and 3 units at 10 each give 50.
    total += 10 * quantity;
  }
  char key[32];
  // The seed and number make the key unique within the run and the same when the seed is used
  // again. It takes 26 characters and the terminating zero, which fits in 32.
  std::snprintf(key, sizeof key, "part-%016llx-%04d", static_cast<unsigned long long>(seed), number);
  return Json{{"idempotencyKey", key}, {"items", items}, {"payments", Json::array({{{"method", 1}, {"amount", total}}})}};
}

uint64_t run_seed() {
  if (const char* given = std::getenv("POS_LAN_PARTITION_SEED"); given != nullptr && *given != '\0') {
    // Read as decimal, the form in which the test prints it; text that does not start with a
    // number gives 0.
    return std::strtoull(given, nullptr, 10);
  }
  // random_device yields 32 bits a call, so two draws are combined to fill the 64-bit seed.
  return std::random_device{}() * 0x100000001ULL + std::random_device{}();
}

std::filesystem::path results_dir() {
  const char* named = std::getenv("POS_TEST_RESULTS_DIR");
  return named != nullptr && *named != '\0' ? std::filesystem::path(named)
                                            : std::filesystem::path(POS_TEST_BINARY_DIR) / "test-results";
}

// Runs `argv` and waits for it; its exit status, or -1.
int run_and_wait(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  // No file actions are given, so the child writes to this process's own output and the inner test
  // run's messages stay visible.
  if (posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit status and counts as -1, which a caller comparing with 0
  // sees as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Threads that are told to stop and joined when the object goes, failed checks or not.
class ThreadGroup {
 public:
  ~ThreadGroup() { stop_and_join(); }
  void add(std::function<void()> work) { threads_.emplace_back(std::move(work)); }
  bool stopping() const { return stop_.load(); }
  // Waits `period` unless told to stop first; false when stopping.
  bool pause(std::chrono::milliseconds period) {
    // The wait returns the predicate's value, so a stop request ends it early. A zero or negative
    // period returns at once, which run_faults relies on when a fault has used up its time.
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, period, [&] { return stop_.load(); });
  }
  void stop_and_join() {
    {
      // The flag changes under the mutex so that a thread which has just tested it, but is not yet
      // asleep, cannot miss the notification.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    threads_.clear();
  }
  // Waits for the work to finish by itself, without asking it to stop. The finished threads stay
  // in the list, and the joinable() test lets stop_and_join() pass over them later.
  void join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::thread> threads_;
};

class LanPartition : public ::testing::Test {
 protected:
  void SetUp() override {
    // Returns without a skip, because a skipped SetUp would keep the test body from running and
    // the body is what starts the second run.
    if (::geteuid() != 0 && std::getenv(kInNamespaceMark) == nullptr) return;  // the test re-runs itself
    if (std::getenv(kInNamespaceMark) != nullptr && ::geteuid() == 0) {
      // Inside `unshare -rmn`: a private /run, so `ip netns` may keep its namespaces there, and the
      // namespace's own loopback up for the tills published before the branch network exists.
      ::mount("tmpfs", "/run", "tmpfs", 0, nullptr);
      run_ip({"link", "set", "lo", "up"});
    }
    if (std::optional<std::string> reason = netns_unavailable_reason()) GTEST_SKIP() << *reason;
  }

  // Status polls every 200 ms: role, term and leader as each till reports them.
  void poll_status(size_t index) {
    while (!threads_.stopping()) {
      std::optional<TestResponse> answer = branch_->send(index, "GET", "/api/sync/status");
      // A missing answer, a status other than 200 or a body without a `lan` object leaves the last
      // view in place; view_of() hides it while the till is down.
      const Json body = answer && answer->status == 200 ? json_of(*answer) : Json();
      if (body.is_object() && body.contains("lan") && body["lan"].is_object()) {
        const Json& lan = body["lan"];
        TillView view;
        view.role = lan.value("role", "");
        view.term = lan.contains("term") && lan["term"].is_number_integer() ? lan["term"].get<int64_t>() : 0;
        view.leader_id = lan.contains("leaderId") && lan["leaderId"].is_string() ? lan["leaderId"].get<std::string>() : "";
        view.commit_seq =
            lan.contains("commitSeq") && lan["commitSeq"].is_number_integer() ? lan["commitSeq"].get<int64_t>() : -1;
        BranchTill& till = branch_->till(index);
        // Both mutexes are held here, seen_mutex_ first and the till's second. Code that needs
        // both must keep this order or it can deadlock.
        std::lock_guard lock(seen_mutex_);
        // A set per term, so seeing the same leader again adds nothing, while a second terminal
        // claiming that term makes the set larger than one.
        if (view.role == "leader") leaders_by_term_[view.term].insert(till.terminal);
        highest_term_ = std::max(highest_term_, view.term);
        std::lock_guard till_lock(till.mutex);
        till.view = view;
      }
      threads_.pause(200ms);
    }
  }

  // Returns a copy made under the till's mutex, so the caller can read it while the poller writes
  // the next one. Empty when the till is down or has not reported yet.
  std::optional<TillView> view_of(size_t index) {
    BranchTill& till = branch_->till(index);
    std::lock_guard lock(till.mutex);
    return till.up ? till.view : std::nullopt;
  }

  // The one till all three see as leader, each a follower of it or the leader itself.
  std::optional<size_t> settled_leader() {
    std::optional<size_t> leader;
    for (size_t i = 0; i < 3; ++i) {
      std::optional<TillView> view = view_of(i);
      if (!view) return std::nullopt;
      if (view->role == "leader") {
        // Two tills claiming to lead at the same time, for instance an old leader that has not yet
        // heard of its successor, is not a settled branch.
        if (leader) return std::nullopt;
        leader = i;
      } else if (view->role != "follower") {
        return std::nullopt;
      }
    }
    if (!leader) return std::nullopt;
    for (size_t i = 0; i < 3; ++i) {
      if (i != *leader && view_of(i)->leader_id != branch_->till(*leader).terminal) return std::nullopt;
    }
    return leader;
  }

  // Tests the condition every 200 ms and once more after the limit, so a change during the last
  // pause still counts. A stop request gives false without that last test.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (done()) return true;
      if (!threads_.pause(200ms)) return false;
    }
    return done();
  }

  // The sale sent until an answer comes: a till that died is asked again with the same key once
  // it is back. No answer before `give_up` leaves the outcome unknown.
  void sell(size_t index, const Json& body, SaleRecord& record, Clock::time_point give_up) {
    const std::string target = "/api/orders?registerId=" + branch_->till(index).terminal;
    bool retried = false;
    while (Clock::now() < give_up && !threads_.stopping()) {
      std::optional<TestResponse> answer = branch_->send(index, "POST", target, body.dump());
      // The till may have stored the sale before it died, so the outcome is open. Sending the same
      // body with the same idempotency key lets the till recognise the sale instead of booking it
      // twice.
      if (!answer) {
        retried = true;
        threads_.pause(250ms);
        continue;
      }
      const Json reply = json_of(*answer);
      // Any HTTP answer ends the loop, a refusal included; only silence is retried.
      record.status = answer->status;
      record.answered_after_retry = retried;
      if (answer->status == 201) {
        record.order_id = reply.value("id", "");
        record.receipt_number = reply.value("receiptNumber", "");
      } else {
        record.error = reply.is_object() ? reply.value("error", "") : "";
      }
      return;
    }
  }

  void run_faults(const std::vector<Fault>& faults) {
    for (const Fault& fault : faults) {
      if (threads_.stopping()) return;
      // Fixed before the fault is made, so the time spent on making and healing it comes out of
      // the period and the total stays close to the planned sum that the sales are spread over.
      const auto period_end = Clock::now() + fault.period;
      if (fault.cloud_down) branch_->cloud().set_lease_service_down(true);
      bool made = false;
      switch (fault.kind) {
        case Fault::Kind::isolate: made = network_->isolate(fault.till); break;
        // Where the kernel takes no DROP rules, a cut planned as one-way is made, and asked for,
        // as two-way.
        case Fault::Kind::cut: made = network_->cut(fault.till, fault.other, fault.both_ways || !network_->one_way_cuts()); break;
        case Fault::Kind::kill: {
          size_t target = fault.till;
          if (fault.leader) {
            for (size_t i = 0; i < 3; ++i) {
              std::optional<TillView> view = view_of(i);
              // Leadership is looked up at the moment of the kill, since it may have moved since
              // the plan was made. If several tills claim it, the last one is taken; if none does,
              // the planned till stays the target.
              if (view && view->role == "leader") target = i;
            }
          }
          made = branch_->kill(target);
          if (made) {
            ++kills_;
            // The till stays down for 2 to 10 s while its client keeps retrying the sale in hand.
            threads_.pause(fault.restart_after);
            if (!branch_->restart(target)) fault_problems_.push_back("till " + std::to_string(target) + " did not come back");
          }
          break;
        }
      }
      if (fault.kind != Fault::Kind::kill) {
        if (made) ++partitions_;
        else fault_problems_.push_back("a partition could not be made");
        // Healed a few seconds before the next fault, so the branch can find itself again.
        threads_.pause(std::chrono::duration_cast<std::chrono::milliseconds>(period_end - Clock::now() - 4s));
        // Called even when the partition could not be made, because a two-way cut may have been
        // made by half.
        if (!network_->heal()) fault_problems_.push_back("the network did not heal");
      }
      if (fault.cloud_down) branch_->cloud().set_lease_service_down(false);
      threads_.pause(std::chrono::duration_cast<std::chrono::milliseconds>(period_end - Clock::now()));
    }
  }

  StoreContents read_store(size_t index) {
    // A refused query fails the test without ending it and yields no rows, so the other tables and
    // tills are still read.
    auto rows = [&](const std::string& sql) {
      Json read = branch_->read_rows(index, sql);
      EXPECT_TRUE(read.is_array()) << "store of " << branch_->till(index).terminal << " refused: " << sql;
      return read.is_array() ? std::vector<Json>(read.begin(), read.end()) : std::vector<Json>();
    };
    StoreContents store;
    store.orders = rows("SELECT id, receipt_number AS receiptNumber FROM orders");
    store.order_items = rows("SELECT order_id AS orderId, product_id AS productId, quantity FROM order_items");
    // Only committed entries are compared, as an uncommitted tail may rightly differ between tills
    // after a change of leader.
    store.committed = rows("SELECT seq, term, kind, payload FROM lan_alloc_log WHERE committed = 1");
    // The snapshot's last entry tells up to where the log may have been compacted, so that rows
    // absent below it are not taken for lost ones.
    store.snapshots = rows("SELECT last_included_seq AS seq, last_included_term AS term FROM lan_raft_snapshot");
    store.leases = rows("SELECT lease_id AS leaseId, range_start AS rangeStart, range_end AS rangeEnd, issued_term AS "
                        "issuedTerm, branch_prefix AS branchPrefix FROM lan_leases WHERE kind = 'receipt_number'");
    return store;
  }

  // branch_ is built from the network and the folder. Members are destroyed in reverse order, so
  // it goes before both of them.
  std::unique_ptr<TempStoreEnv> folder_;
  std::unique_ptr<BranchNetwork> network_;
  std::unique_ptr<PartitionBranch> branch_;
  ThreadGroup threads_;  // stopped first: declared last
  // Guards leaders_by_term_ and highest_term_ while the three pollers write them; the test reads
  // them only after joining the pollers.
  std::mutex seen_mutex_;
  std::map<int64_t, std::set<std::string>> leaders_by_term_;
  int64_t highest_term_ = 0;
  // The two counts and fault_problems_ have no lock: the fault thread alone writes them, and the
  // test reads them after joining it.
  int64_t partitions_ = 0;
  int64_t kills_ = 0;
  std::vector<std::string> fault_problems_;
};

TEST_F(LanPartition, ThreeTillsUnderPartitionsAndKillsSellNoNumberTwiceAndNoUnitPastTheStock) {
  if (::geteuid() != 0 && std::getenv(kInNamespaceMark) == nullptr) {
    // As another user: the same test again inside a user, mount and network namespace of its own.
    if (run_and_wait({"unshare", "-rmn", "true"}) != 0) GTEST_SKIP() << "not root, and `unshare -rmn` is refused here";
    std::error_code unknown;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", unknown);
    ASSERT_FALSE(unknown) << "this test binary's own path is unknown";
    // The child inherits this environment, so a seed or a results directory set for the outer run
    // holds for the inner one too.
    const int status = run_and_wait({"unshare", "-rmn", "--", "env", std::string(kInNamespaceMark) + "=1",
                                     self.string(), "--gtest_filter=LanPartition.*"});
    EXPECT_EQ(status, 0) << "the run inside `unshare -rmn` failed";
    return;
  }
  const uint64_t seed = run_seed();
  std::cout << "LanPartition seed " << seed << " (POS_LAN_PARTITION_SEED=" << seed << " runs it again)" << std::endl;
  std::mt19937_64 random(seed);
  const std::vector<Fault> faults = plan_faults(random);

  folder_ = std::make_unique<TempStoreEnv>();
  network_ = std::make_unique<BranchNetwork>(std::to_string(::getpid()));
  ASSERT_FALSE(network_->problem()) << *network_->problem();
  if (!network_->one_way_cuts()) std::cout << "LanPartition: the kernel refused the cut rules; cuts are host routes, both ways" << std::endl;
  // Nothing is sent to a 10.231.x address from outside the namespaces made here.
  bool closed = false;
  // Both parts must hold: the check has to run inside till 0's namespace, and it has to find that
  // namespace isolated.
  ASSERT_TRUE(network_->till(0).run([&] { closed = in_isolated_namespace(std::string(kBranchCloudAddress)); }) && closed);
  branch_ = std::make_unique<PartitionBranch>(*network_, folder_->root());
  std::optional<std::string> problem = branch_->start();
  ASSERT_FALSE(problem) << *problem;

  for (size_t i = 0; i < 3; ++i) {
    // Each poller does its work inside its till's namespace, and starts before the wait below
    // because settled_leader() looks only at the views they store.
    threads_.add([this, i] { network_->till(i).run([this, i] { poll_status(i); }); });
  }
  ASSERT_TRUE(wait_for([&] { return settled_leader().has_value(); }, kFormedWithin))
      << "no leader with two followers within " << kFormedWithin.count() << " s";

  std::chrono::milliseconds planned{0};
  for (const Fault& fault : faults) planned += fault.period;
  const auto sales_start = Clock::now();
  const auto give_up = sales_start + planned + 90s;
  // One step more than a third of the sales, so the last sale starts before the faults end. With
  // 250,500 ms planned the step is 250,500 / 334 = 750 ms, and till 0's last turn, 333, starts at
  // 249,750 ms.
  const auto spacing = planned / (kSales / 3 + 1);
  // Full size from the start: each client writes only the elements of its own numbers, so no lock
  // is needed and no element moves.
  std::vector<SaleRecord> records(kSales);
  ThreadGroup clients;
  for (size_t i = 0; i < 3; ++i) {
    clients.add([&, i] {
      network_->till(i).run([&] {
        // Till 1 takes sales 1, 4, 7 and so on, so no number is sold by two clients.
        for (int number = static_cast<int>(i), turn = 0; number < kSales; number += 3, ++turn) {
          // Start times are counted from sales_start, not from the previous sale. A client held up
          // by a dead till catches up by sending its overdue sales without a pause.
          std::this_thread::sleep_until(sales_start + spacing * turn);
          if (threads_.stopping()) return;
          SaleRecord& record = records[static_cast<size_t>(number)];
          record.till = i;
          const Json body = plan_sale(seed, number, record.constrained);
          record.key = body["idempotencyKey"].get<std::string>();
          sell(i, body, record, give_up);
        }
      });
    });
  }
  std::thread fault_thread([&] { run_faults(faults); });
  // The clients may go on after the last fault, up to give_up, which leaves 90 s beyond the
  // planned time for sales that are still being retried.
  fault_thread.join();
  clients.join();
  EXPECT_TRUE(network_->heal());
  // The message is evaluated only when the check fails, so front() is not reached on an empty
  // list.
  EXPECT_TRUE(fault_problems_.empty()) << fault_problems_.front();

  RunFigures figures;
  threads_.pause(kQuiet);
  wait_for(
      [&] {
        // Each try overwrites both figures, so after a timeout they show how the last try went,
        // and the checks at the end report that.
        std::optional<size_t> leader = settled_leader();
        figures.one_leader_after_quiet = leader.has_value();
        std::set<int64_t> seqs;
        for (size_t i = 0; i < 3; ++i) seqs.insert(view_of(i) ? view_of(i)->commit_seq : -1);
        // A single value means that all three agree: {41} passes and {40, 41} does not. The lower
        // bound rejects {-1}, which only says that no till reported a number.
        figures.same_commit_seq_after_quiet = seqs.size() == 1 && *seqs.begin() >= 0;
        return figures.one_leader_after_quiet && figures.same_commit_seq_after_quiet;
      },
      kSettledAfterQuietWithin);

  // Every till's orders through its own API, then the stores themselves once the tills stopped.
  for (size_t i = 0; i < 3; ++i) {
    std::optional<TestResponse> listed;
    network_->till(i).run([&] {
      // The limit lies above the 334 sales that a single till is given at most.
      listed = branch_->send(i, "GET", "/api/orders/register/" + branch_->till(i).terminal + "?limit=500");
    });
    EXPECT_TRUE(listed && listed->status == 200) << branch_->till(i).terminal << " did not list its orders";
  }
  // The pollers end first, so they do not query tills that are being stopped, and the leader
  // records they fill can then be read without a lock.
  threads_.stop_and_join();
  branch_->stop_all();
  std::vector<StoreContents> stores;
  for (size_t i = 0; i < 3; ++i) stores.push_back(read_store(i));

  std::map<std::string, double> levels;
  for (const BranchProduct& product : kBranchProducts) {
    if (product.constrained) levels[product.id] = product.level;
  }
  // Kept aside because work_out_figures() returns a whole new RunFigures, and the assignment would
  // wipe out what the wait above found.
  const bool one_leader_after_quiet = figures.one_leader_after_quiet;
  const bool same_commit_seq = figures.same_commit_seq_after_quiet;
  figures = work_out_figures(records, stores, levels);
  figures.one_leader_after_quiet = one_leader_after_quiet;
  figures.same_commit_seq_after_quiet = same_commit_seq;
  figures.partitions = partitions_;
  figures.kills = kills_;
  figures.leaders_in_one_term = most_leaders_in_one_term(leaders_by_term_);
  figures.highest_term = highest_term_;

  // Written before the checks below, so a run that fails them still leaves its figures and its
  // seed behind.
  const Json written = figures.to_json(seed);
  std::filesystem::create_directories(results_dir());
  std::ofstream(results_dir() / "lan-partition.json") << written.dump(2) << "\n";
  std::cout << "LanPartition: seed " << seed << ", " << figures.sales << " sales, " << figures.accepted << " accepted, "
            << figures.partitions << " partitions, " << figures.kills << " kills, " << figures.duplicate_receipt_numbers
            << " duplicate numbers, " << figures.oversold_units << " units oversold, " << figures.lost_acknowledged_sales
            << " acknowledged sales lost, " << figures.leaders_in_one_term << " leaders in one term, "
            << figures.committed_mismatches << " committed mismatches, " << figures.lease_overlaps << " lease overlaps"
            << std::endl;

  EXPECT_EQ(figures.sales, kSales);
  // Refusals are expected while the branch is split, so half the sales is enough. The checks per
  // till and for scarce products keep a run that sold almost nothing from passing.
  EXPECT_GE(figures.accepted, kSales / 2);
  for (size_t i = 0; i < 3; ++i) EXPECT_GT(figures.accepted_per_till[i], 0) << "no sale accepted on till " << i;
  EXPECT_GE(figures.accepted_constrained, 1);
  // One short of the nine partitions and, below, of the six kills planned, so the run must really
  // have met its faults.
  EXPECT_GE(figures.partitions, 8);
  EXPECT_GE(figures.kills, 5);
  EXPECT_EQ(figures.duplicate_receipt_numbers, 0);
  EXPECT_EQ(figures.oversold_units, 0);
  EXPECT_EQ(figures.lost_acknowledged_sales, 0);
  EXPECT_LE(figures.leaders_in_one_term, 1);
  EXPECT_EQ(figures.committed_mismatches, 0);
  EXPECT_EQ(figures.lease_overlaps, 0);
  EXPECT_TRUE(figures.one_leader_after_quiet) << "no single leader after the quiet minute";
  EXPECT_TRUE(figures.same_commit_seq_after_quiet) << "the tills' commitSeq differ after the quiet minute";

  // Copied before the reset, as the branch that knows the process ids is gone afterwards. The loop
  // then checks that destroying it left none of its processes running.
  const std::vector<pid_t> pids = branch_->all_pids();
  branch_.reset();
  for (pid_t pid : pids) EXPECT_FALSE(process_alive(pid)) << "process " << pid << " is left";
}

}  // namespace
}  // namespace pos::testing_support
