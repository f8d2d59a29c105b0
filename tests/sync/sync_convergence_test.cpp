// Two tills of one branch against one fake sync cloud that drops, repeats and reorders its
// answers: a seeded script writes on both through their routes, the tills are killed mid-push
// and mid-pull and started again on their folders, and once both are quiet nothing written is
// lost, nothing was appended twice, the concurrent edits show as a conflict, and the synced
// tables are equal row for row. SYNC_CONVERGENCE_SEED reruns one seed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_scope.h"
#include "tests/support/fake_sync_cloud.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
using namespace testing_support;
using namespace std::chrono_literals;

constexpr uint64_t kDefaultSeed = 20261215;
constexpr const char* kTenant = "tenant-conv";
constexpr const char* kStore = "store-conv";
constexpr int kScriptSteps = 40;
constexpr int kBigPage = 210;  // more than one pull page of 200

// The tables the script writes, with the columns that differ between tills by design.
struct ComparedTable {
  const char* table;
  std::set<std::string> skipped;
};
const ComparedTable kCompared[] = {
    {"products", {}},
    {"customers", {}},
    {"orders", {}},
    {"order_items", {}},
    // The till that takes a sale leaves a payment's updated_at empty; a till that receives the
    // payment stamps the moment it wrote its copy.
    {"payments", {"updatedAt"}},
    {"users", {}},
};

uint64_t chosen_seed() {
  const char* text = std::getenv("SYNC_CONVERGENCE_SEED");
  if (text == nullptr || *text == '\0') return kDefaultSeed;
  return std::strtoull(text, nullptr, 10);
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// One till of the branch: its folders outlive its processes.
struct Till {
  std::string name;
  std::string terminal;
  std::string email;
  TempStoreEnv env;
  std::unique_ptr<TillProcess> process;
  std::atomic<pid_t> pid{-1};
  std::string token;
  std::filesystem::path scope;

  explicit Till(std::string till_name) : name(std::move(till_name)), terminal("term-" + name),
                                         email("owner-" + name + "@till.test") {}

  // A till that is down, or dies while answering, answers status 0: the connection is refused,
  // or Beast reports the end of the stream.
  TestResponse send(const std::string& method, const std::string& target, const Json& body = nullptr) const {
    try {
      return process->send(method, target, body.is_null() ? std::string() : body.dump(), token);
    } catch (const std::exception&) {
      return TestResponse{};
    }
  }
};

class SyncConvergence : public ::testing::Test {
 protected:
  void SetUp() override {
    // This process reads the tills' stores as their own version: a store opened by an older
    // version is taken for a rollback, and the till's next start restores the copy made before.
    set_app_version_text(POS_APP_VERSION);
    seed_ = chosen_seed();
    random_.seed(seed_);
    FakeSyncCloudOptions options;
    options.branch_id = kStore;
    options.faults = faults_on();
    fake_ = std::make_unique<FakeSyncCloud>(fake_env_.root() / "fake", options);
    a_ = std::make_unique<Till>("a");
    b_ = std::make_unique<Till>("b");
  }
  void TearDown() override {
    fake_->on(FakeSyncHook::before_push, nullptr);
    fake_->on(FakeSyncHook::after_push, nullptr);
    fake_->on(FakeSyncHook::after_pull, nullptr);
    fake_->abandon_push_when(nullptr);
    for (std::thread& killer : killers_) killer.join();
    a_->process.reset();
    b_->process.reset();
  }

  FakeSyncFaults faults_on() const {
    FakeSyncFaults faults;
    faults.seed = seed_;
    faults.drop_before_apply = 0.05;
    faults.drop_after_apply = 0.05;
    faults.unavailable = 0.03;
    faults.repeat_in_page = 0.25;
    faults.repeat_next_page = 0.25;
    faults.reorder_page = 0.25;
    return faults;
  }

  // Starts the till's process on its folders; the first start publishes it into the branch.
  void start(Till& till) {
    // A dropped answer is noticed within seconds, not the five minutes a real cloud call may take.
    till.process = std::make_unique<TillProcess>(till.env, EnvList{{"POS_API_URL", fake_->api_url()},
                                                                   {"POS_CLOUD_READ_TIMEOUT_MS", "3000"},
                                                                   {"POS_CLOUD_REQUEST_TIMEOUT_MS", "15000"}});
    ASSERT_TRUE(till.process->ready()) << till.name;
    till.pid = till.process->pid();
    if (till.token.empty()) {
      Json body = {{"displayName", "Branch"},
                   {"industry", 1},
                   {"ownerFullName", "Owner " + till.name},
                   {"ownerEmail", till.email},
                   {"ownerPassword", kTestOwnerPassword},
                   {"tenantId", kTenant},
                   {"storeId", kStore},
                   {"terminalId", till.terminal}};
      TestResponse published = till.process->send("POST", "/api/onboarding/publish", body.dump());
      ASSERT_EQ(published.status, 200u) << published.body;
      till.scope = till.env.app_data_dir() / industry_folder_name(1) / kTenant;
      till.token = sign_in(*till.process, till.email, kTestOwnerPassword);
      ASSERT_FALSE(till.token.empty());
    }
    // The first status poll starts the sync engine's worker and socket.
    ASSERT_EQ(till.send("GET", "/api/sync/status").status, 200u);
    TestResponse opened = till.send("POST", "/api/registersessions/open", Json{{"registerId", till.terminal}});
    ASSERT_LT(opened.status, 500u) << opened.body;
  }
  // Starts a till again after a kill, once it is gone.
  void restart_if_killed(Till& till) {
    if (till.process->running()) return;
    till.process.reset();
    ++restarts_;
    ASSERT_NO_FATAL_FAILURE(start(till));
  }
  void kill_till(Till& till) {
    const pid_t pid = till.pid.exchange(-1);
    if (pid > 0) ::kill(pid, SIGKILL);
  }

  // A write through the till's route; a 2xx answer is remembered as a write that must survive.
  std::optional<Json> write(Till& till, const std::string& method, const std::string& target, const Json& body,
                            const std::string& table) {
    TestResponse answer = till.send(method, target, body);
    if (answer.status < 200 || answer.status >= 300) {
      std::lock_guard lock(mutex_);
      refused_.push_back(till.name + " " + method + " " + target + " " + std::to_string(answer.status) + " " +
                         answer.body.substr(0, 200));
      return std::nullopt;
    }
    Json record = json_of(answer);
    if (!record.is_object() || !record.contains("id") || !record["id"].is_string()) return record;
    std::lock_guard lock(mutex_);
    written_.insert({table, record["id"].get<std::string>()});
    return record;
  }
  std::optional<std::string> create_product(Till& till, const std::string& label) {
    std::optional<Json> made = write(till, "POST", std::string("/api/products?locationId=") + kStore,
                                     Json{{"name", label}, {"price", 1 + static_cast<int>(random_() % 50)}, {"initialStock", 100}}, "products");
    if (!made || !made->contains("id")) return std::nullopt;
    return (*made)["id"].get<std::string>();
  }
  void create_customer(Till& till, const std::string& label) {
    (void)write(till, "POST", "/api/customers", Json{{"firstName", label}, {"lastName", till.name}}, "customers");
  }
  void sell(Till& till, const std::string& product, int step) {
    const int quantity = 1 + static_cast<int>(random_() % 3);
    Json sale = {{"idempotencyKey", "chk-" + till.name + "-" + std::to_string(seed_) + "-" + std::to_string(step)},
                 {"items", Json::array({{{"id", product}, {"productId", product}, {"productName", "Item"},
                                         {"quantity", quantity}, {"unitPrice", 10}, {"lineTotal", 10 * quantity}}})},
                 {"payments", Json::array({{{"method", 1}, {"amount", 10 * quantity}}})}};
    std::optional<Json> sold = write(till, "POST", "/api/orders?registerId=" + till.terminal, sale, "orders");
    if (!sold) return;
    std::lock_guard lock(mutex_);
    if (sold->contains("items") && (*sold)["items"].is_array()) {
      for (const Json& item : (*sold)["items"]) {
        if (item.contains("id") && item["id"].is_string()) written_.insert({"order_items", item["id"]});
      }
    }
  }
  void edit_product(Till& till, const std::string& product, const std::string& name) {
    (void)write(till, "PUT", "/api/products/" + product, Json{{"name", name}}, "products");
  }

  // The rows of `sql` in the till's store, read with the till's own credential folder.
  Json rows(const Till& till, const std::string& sql) {
    ::setenv("POS_CREDENTIAL_DIR", till.env.credential_dir().c_str(), 1);
    auto read = query_rows_json(till.scope, sql, {});
    EXPECT_TRUE(read.ok()) << till.name << ": " << (read.ok() ? "" : read.error().message);
    if (!read.ok()) return Json::array();
    Json all = Json::array();
    for (Json& row : *read) all.push_back(std::move(row));
    return all;
  }

  // As eventually(), with a forced cycle on each of `forced` every second.
  bool eventually_forcing(std::initializer_list<Till*> forced, const std::function<bool()>& done,
                          std::chrono::seconds limit = 30s) {
    auto last_force = std::chrono::steady_clock::time_point();
    return eventually([&] {
      if (std::chrono::steady_clock::now() - last_force >= 1s) {
        for (Till* till : forced) (void)till->send("POST", "/api/sync/force");
        last_force = std::chrono::steady_clock::now();
      }
      return done();
    }, limit);
  }

  // Quiet: nothing queued, nothing journaled, and the cursor at the cloud's head.
  bool quiet(Till& till) {
    TestResponse answer = till.send("GET", "/api/sync/status");
    if (answer.status != 200) return false;
    const Json status = json_of(answer);
    return status["pendingPushCount"] == 0 && status["outbox"]["dirty"] == 0 &&
           status["pull"]["lastContiguousSeq"].is_number_integer() &&
           status["pull"]["lastContiguousSeq"].get<int64_t>() >= fake_->head();
  }
  bool shows_conflict(Till& till, const std::string& entity_key) {
    (void)till.send("GET", "/api/sync/status");  // a refresh merges the cloud's conflicts
    const Json listed = json_of(till.send("GET", "/api/sync/conflicts"));
    if (!listed.is_array()) return false;
    return std::any_of(listed.begin(), listed.end(), [&](const Json& conflict) {
      return conflict.is_object() && conflict.value("entityKey", "") == entity_key;
    });
  }

  // What the fake saw, for a failure's message: operation, terminal and answer of each request.
  std::string traffic() const {
    static const char* const kNames[] = {"push", "pull", "bootstrap", "policy", "modules",
                                         "credential", "status", "health", "conflicts"};
    std::string text;
    for (const FakeSyncRequest& request : fake_->requests()) {
      text += request.operation ? kNames[static_cast<int>(*request.operation)] : request.target.c_str();
      auto since = request.query.find("since");
      text += "(" + request.terminal_id + "," + std::to_string(request.status) +
              (since != request.query.end() ? "," + since->second : std::string()) + ") ";
    }
    return text;
  }

  // Each push that carried the entity: terminal, answer, the name sent and the name of its base.
  std::string pushes_of(const std::string& entity_id) const {
    std::string text;
    for (const FakeSyncRequest& request : fake_->requests()) {
      if (request.operation != SyncOperation::push || !request.body.contains("changes")) continue;
      for (const Json& change : request.body["changes"]) {
        if (change.value("entityId", "") != entity_id) continue;
        const Json base = change.value("base", Json());
        text += "(" + request.terminal_id + "," + std::to_string(request.status) + "," +
                change["payload"].value("name", "?") + "," + (base.is_object() ? base.value("name", "?") : "no base") +
                ") ";
      }
    }
    return text;
  }

  // The last sync lines of the till's log, for a failure's message.
  static std::string sync_log(const Till& till) {
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(till.env.app_data_dir())) {
      if (!entry.is_regular_file() || entry.path().extension() != ".log") continue;
      std::istringstream in(read_whole_file(entry.path()));
      for (std::string line; std::getline(in, line);) {
        if (line.find("[sync]") != std::string::npos) lines.push_back(line);
      }
    }
    std::string text;
    for (size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i) text += lines[i] + "\n";
    return text;
  }

  uint64_t seed_ = kDefaultSeed;
  std::mt19937_64 random_;
  TempStoreEnv fake_env_;
  std::unique_ptr<FakeSyncCloud> fake_;
  std::unique_ptr<Till> a_;
  std::unique_ptr<Till> b_;
  std::mutex mutex_;
  std::set<std::pair<std::string, std::string>> written_;  // (table, id)
  std::vector<std::thread> killers_;
  std::vector<std::string> refused_;  // writes not answered 2xx, for a failure's message
  int restarts_ = 0;
};

TEST_F(SyncConvergence, TwoTillsEndEqualAcrossFaultsAndKills) {
  SCOPED_TRACE("SYNC_CONVERGENCE_SEED=" + std::to_string(seed_));
  ASSERT_NO_FATAL_FAILURE(start(*a_));
  ASSERT_NO_FATAL_FAILURE(start(*b_));
  Till* tills[] = {a_.get(), b_.get()};

  // Kills at the fake, each at a seeded step of the script: till a as its push arrives, before
  // the fake takes it; till b after the fake took its push, before the answer.
  std::atomic<bool> kill_a_armed{false};
  std::atomic<bool> kill_b_armed{false};
  fake_->abandon_push_when([&](const FakeSyncRequest& request) {
    if (request.terminal_id != a_->terminal || !kill_a_armed.exchange(false)) return false;
    kill_till(*a_);
    return true;
  });
  fake_->on(FakeSyncHook::after_push, [&](const FakeSyncRequest& request) {
    if (request.terminal_id == b_->terminal && kill_b_armed.exchange(false)) kill_till(*b_);
  });
  const int kill_a_step = 5 + static_cast<int>(random_() % 15);
  const int kill_b_step = 20 + static_cast<int>(random_() % 15);

  // The seeded script: products, customers, sales and edits on both tills.
  std::map<Till*, std::vector<std::string>> own_products;
  for (int step = 0; step < kScriptSteps; ++step) {
    if (random_() % 8 == 0) fake_->burn_sequences(1 + static_cast<int64_t>(random_() % 3));
    const bool kill_step = step == kill_a_step || step == kill_b_step;
    Till& till = step == kill_a_step ? *a_ : step == kill_b_step ? *b_ : *tills[random_() % 2];
    ASSERT_NO_FATAL_FAILURE(restart_if_killed(till));
    std::vector<std::string>& products = own_products[&till];
    const std::string label = till.name + "-" + std::to_string(step);
    if (kill_step) {
      std::atomic<bool>& armed = &till == a_.get() ? kill_a_armed : kill_b_armed;
      armed = true;
      create_customer(till, "Customer " + label);
      ASSERT_TRUE(eventually([&] { return !armed.load() && !till.process->running(); }, 40s))
          << "till " << till.name << " was not killed at its push; the fake saw " << traffic() << "\n"
          << sync_log(till) << "writes refused: " << testing::PrintToString(refused_);
      ASSERT_NO_FATAL_FAILURE(restart_if_killed(till));
      continue;
    }
    switch (products.empty() ? 0 : random_() % 4) {
      case 0:
        if (auto made = create_product(till, "Product " + label)) products.push_back(*made);
        break;
      case 1:
        create_customer(till, "Customer " + label);
        break;
      case 2:
        sell(till, products[random_() % products.size()], step);
        break;
      default:
        edit_product(till, products[random_() % products.size()], "Renamed " + label);
        break;
    }
  }
  for (Till* till : tills) ASSERT_NO_FATAL_FAILURE(restart_if_killed(*till));

  // One product edited on both tills before either has pulled the other's edit.
  std::optional<std::string> shared = create_product(*a_, "Shared");
  ASSERT_TRUE(shared.has_value());
  // Till a pushes and till b pulls, whatever back-off their workers are in.
  ASSERT_TRUE(eventually_forcing({a_.get(), b_.get()}, [&] {
    return !rows(*b_, "SELECT id FROM products WHERE id = '" + *shared + "'").empty();
  }))
      << "till b never received the shared product; the fake saw " << traffic() << "\n" << sync_log(*b_);
  // Neither till pushes or pulls while both edit, so neither can have seen the other's edit.
  fake_->script(SyncOperation::push, stub_reply(503, R"({"error":"unavailable"})"));
  fake_->script(SyncOperation::pull, stub_reply(503, R"({"error":"unavailable"})"));
  edit_product(*a_, *shared, "Shared by a");
  edit_product(*b_, *shared, "Shared by b");
  fake_->clear_scripts();

  // A page of 200 for till b: it is down while till a writes more than a page, then killed at a
  // seeded moment while it applies the page.
  kill_till(*b_);
  ASSERT_TRUE(eventually([&] { return !b_->process->running(); }));
  for (int i = 0; i < kBigPage; ++i) ASSERT_TRUE(create_product(*a_, "Bulk " + std::to_string(i)).has_value());
  ASSERT_TRUE(eventually_forcing({a_.get()}, [&] { return quiet(*a_); }, 60s))
      << "till a never pushed the bulk products";
  const auto kill_delay = std::chrono::milliseconds(5 + random_() % 60);
  std::atomic<bool> page_kill_armed{true};
  fake_->on(FakeSyncHook::after_pull, [&](const FakeSyncRequest& request) {
    if (request.terminal_id != b_->terminal || request.query.count("limit") == 0 ||
        request.query.at("limit") != "200" || !page_kill_armed.exchange(false)) {
      return;
    }
    killers_.emplace_back([this, kill_delay] {
      std::this_thread::sleep_for(kill_delay);
      kill_till(*b_);
    });
  });
  ASSERT_NO_FATAL_FAILURE(restart_if_killed(*b_));
  ASSERT_TRUE(eventually([&] { return !page_kill_armed.load() && !b_->process->running(); }, 60s))
      << "till b never pulled a page of 200";
  ASSERT_NO_FATAL_FAILURE(restart_if_killed(*b_));

  // Calm cloud: both tills are driven to quiet with forced cycles.
  fake_->set_faults(FakeSyncFaults{});
  bool all_quiet = false;
  for (auto deadline = std::chrono::steady_clock::now() + 60s; !all_quiet && std::chrono::steady_clock::now() < deadline;) {
    for (Till* till : tills) (void)till->send("POST", "/api/sync/force");
    all_quiet = eventually([&] { return quiet(*a_) && quiet(*b_); }, 2s);
  }
  ASSERT_TRUE(all_quiet) << "the tills did not become quiet";
  const std::string shared_key = "product:" + *shared;
  for (Till* till : tills) {
    EXPECT_TRUE(eventually([&] { return shows_conflict(*till, shared_key); }, 40s))
        << till->name << " does not show the conflict of " << shared_key << "; the cloud holds "
        << Json(fake_->conflicts()).dump() << "; the till lists " << till->send("GET", "/api/sync/conflicts").body
        << "; the pushes of it: " << pushes_of(*shared);
  }

  // Nothing applied twice, though some changes arrived twice.
  size_t repeated = 0;
  for (const auto& [change_id, times] : fake_->appends()) {
    EXPECT_EQ(times, 1u) << change_id;
    repeated += fake_->arrivals(change_id) > 1;
  }
  EXPECT_GT(repeated, 0u);
  EXPECT_GE(restarts_, 4);

  for (Till* till : tills) {
    till->process.reset();
    EXPECT_EQ(rows(*till, "SELECT COUNT(*) AS n FROM sync_outbox WHERE state IN ('dead', 'rejected')")[0]["n"], 0)
        << till->name;
  }

  // Nothing lost: every write answered 2xx is in the cloud and on both tills.
  std::set<std::string> in_cloud;
  for (const Json& change : fake_->feed()) in_cloud.insert(change.value("entityId", ""));
  int logged = 0;
  for (const auto& [table, id] : written_) {
    // Order lines travel inside their order's record.
    if (table != "order_items") {
      EXPECT_TRUE(in_cloud.contains(id)) << table << " " << id << " never reached the cloud";
    }
    for (Till* till : tills) {
      EXPECT_EQ(rows(*till, "SELECT id FROM " + table + " WHERE id = '" + id + "'").size(), 1u)
          << table << " " << id << " is missing on till " << till->name << (logged++ == 0 ? "\n" + sync_log(*till) : "");
    }
  }

  // Both tills hold the same rows.
  for (const ComparedTable& compared : kCompared) {
    const Json left = rows(*a_, std::string("SELECT * FROM ") + compared.table + " ORDER BY id");
    const Json right = rows(*b_, std::string("SELECT * FROM ") + compared.table + " ORDER BY id");
    ASSERT_EQ(left.size(), right.size()) << compared.table << "; head " << fake_->head() << "; the fake saw " << traffic();
    for (size_t i = 0; i < left.size(); ++i) {
      for (const auto& [column, value] : left[i].items()) {
        if (compared.skipped.contains(column)) continue;
        EXPECT_EQ(value, right[i].value(column, Json())) << compared.table << " " << left[i]["id"] << " " << column;
      }
    }
  }
}

}  // namespace
}  // namespace pos
