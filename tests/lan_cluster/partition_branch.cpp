/*
 * Runs three till processes and a fake cloud in separate network namespaces and lets a test kill,
 * restart and query them. start() comes first: it creates the cloud, publishes and seeds each
 * till's store while no process has it open, then launches the tills one by one. From then on a
 * till's mutex guards its port, token, process and up flag, so client threads can send requests
 * while another thread kills or restarts the same till. Seeding and read_rows() open the stores
 * from this process, under environment variables that are switched to the till at hand.
 */
#include "tests/lan_cluster/partition_branch.h"

#include <csignal>
#include <exception>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/tenant_settings.h"
#include "core/base/time_ids.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_lifecycle.h"
#include "core/local_db/store_scope.h"
#include "tests/support/lan_till_seed.h"
#include "tests/support/scoped_env.h"

namespace pos::testing_support {
namespace {

// A terminal's position here is also its index in tills_ and in the network's namespaces, and the
// list doubles as the roster given to each till.
const std::vector<std::string> kTerminals{"t1", "t2", "t3"};

// The store code of this process opens a till's store with that till's folders.
void use_folders_of(ScopedEnv& scoped, const TempStoreEnv& env) {
  scoped.set("POS_APP_DATA_DIR", env.app_data_dir().string()).set("POS_CREDENTIAL_DIR", env.credential_dir().string());
  scoped.private_folders(env.root());
}

// Stops at the first refusal. No transaction is opened around the list, so statements that ran
// before the refusal are not undone here.
std::optional<std::string> run_all(const std::filesystem::path& scope, const std::vector<std::pair<std::string, WriteParams>>& statements) {
  for (const auto& [sql, params] : statements) {
    Result<int64_t> ran = execute_sql(scope, sql, params);
    if (!ran.ok()) return "store refused \"" + sql.substr(0, 60) + "\": " + ran.error().message;
  }
  return std::nullopt;
}

}  // namespace

// The network is held by reference and must outlive this object, whose destructor still stops
// processes living in its namespaces.
PartitionBranch::PartitionBranch(BranchNetwork& network, const std::filesystem::path& folder)
    : network_(network), folder_(folder) {}

PartitionBranch::~PartitionBranch() {
  stop_all();
  // The cloud's thread ends before the bridge namespace goes.
  cloud_.reset();
}

// Returns at the first failure and leaves whatever already runs in place for stop_all() or the
// destructor. Tills are appended to tills_, so this is meant to be called once per object.
std::optional<std::string> PartitionBranch::start() {
  LanTestCloudOptions options;
  options.tenant_id = kBranchTenant;
  options.tls = true;
  options.bind_address = kBranchCloudAddress;
  options.receipt_prefix = "MAIN7";
  options.receipt_block_size = 50;
  std::string made_problem;
  // A socket belongs to the network namespace of the thread that creates it, so the cloud is
  // constructed inside the bridge. Exceptions are turned into text within the lambda so that none
  // has to cross run().
  const bool ran = network_.bridge().run([&] {
    try {
      cloud_ = std::make_unique<LanTestCloud>(folder_ / "cloud", options);
    } catch (const std::exception& error) {
      made_problem = error.what();
    }
  });
  if (!ran || !cloud_) return "the fake cloud did not start in the bridge namespace: " + made_problem;
  std::vector<LanRosterEntry> roster;
  for (const std::string& terminal : kTerminals) roster.push_back({terminal, "fp-" + terminal});
  // The roster is signed with the same CA that publish_and_seed() puts into each till's store.
  cloud_->set_roster(signed_roster_document(cloud_->ca(), kBranchTenant, kBranchId, 1, roster));

  // BranchTill contains a mutex and cannot be moved, so the vector holds pointers; references to a
  // till also stay valid while the vector grows.
  for (size_t i = 0; i < kTerminals.size(); ++i) {
    auto till = std::make_unique<BranchTill>();
    till->index = i;
    till->terminal = kTerminals[i];
    till->env = std::make_unique<TempStoreEnv>(folder_);
    tills_.push_back(std::move(till));
  }
  // All stores are seeded before the first launch, so a failure here leaves no till running inside
  // the branch.
  for (auto& till : tills_) {
    if (std::optional<std::string> problem = publish_and_seed(*till)) return till->terminal + ": " + *problem;
  }
  for (auto& till : tills_) {
    if (!launch(*till)) return till->terminal + " did not start and sign in inside " + network_.till(till->index).name();
    // The register session the paid sales need, opened once; it stays open across restarts.
    std::optional<TestResponse> opened;
    // send() needs a thread that is inside the till's namespace, hence run(). opened stays empty
    // if no answer came.
    network_.till(till->index).run([&] {
      opened = send(till->index, "POST", "/api/registersessions/open", Json{{"registerId", till->terminal}}.dump());
    });
    if (!opened || opened->status != 200) {
      return till->terminal + ": the register session did not open: " + (opened ? opened->body : "no answer");
    }
  }
  return std::nullopt;
}

std::optional<std::string> PartitionBranch::publish_and_seed(BranchTill& till) {
  std::string tenant;
  {
    // Published on loopback outside the branch: that run has no LAN and reaches no cloud.
    TillProcess first(*till.env);
    // Recorded before readiness is checked, so that a process whose start failed still appears in
    // all_pids().
    if (first.pid() > 0) till.pids.push_back(first.pid());
    if (!first.ready()) return std::string("the first start did not announce its port");
    tenant = publish_tenant(first, 1);
    first.stop(SIGTERM);
  }
  if (tenant.empty()) return std::string("publishing failed");
  // The folder is named after the published tenant, while the rows seeded below belong to
  // kBranchTenant.
  till.scope = till.env->app_data_dir() / industry_folder_name(1) / tenant;

  ScopedEnv scoped;
  use_folders_of(scoped, *till.env);
  LanTillIds ids;
  ids.tenant_id = kBranchTenant;
  ids.branch_id = kBranchId;
  ids.terminal_id = till.terminal;
  ids.roster = kTerminals;
  ids.pos_api_url = cloud_->api_url();
  seed_lan_till(till.scope, ids, cloud_->ca());

  const std::string now = std::to_string(now_unix_ms());
  // Parents come before the rows that name them: tenant, store, location, register, then products
  // and their levels.
  std::vector<std::pair<std::string, WriteParams>> statements{
      // The branch's tenant beside the published one, as the LAN identity names it.
      {"INSERT INTO tenants (id, name, industry, industry_code, revenue_authority, is_active, created_at, updated_at) "
       "SELECT ?1, name, industry, industry_code, revenue_authority, 1, created_at, updated_at FROM tenants WHERE id = ?2 "
       "ON CONFLICT(id) DO NOTHING",
       {kBranchTenant, tenant}},
      {"INSERT INTO stores (id, tenant_id, name, is_active, created_at, updated_at) VALUES (?1, ?2, 'Main 7', 1, ?3, ?3) "
       "ON CONFLICT(id) DO NOTHING",
       {kBranchLocation, kBranchTenant, now}},
      {"INSERT INTO locations (id, tenant_id, store_id, name, is_active, created_at, updated_at) VALUES (?1, ?2, ?1, "
       "'Main 7', 1, ?3, ?3) ON CONFLICT(id) DO NOTHING",
       {kBranchLocation, kBranchTenant, now}},
      {"INSERT INTO registers (id, tenant_id, location_id, name, is_active, created_at, updated_at) VALUES (?1, ?2, ?3, "
       "?1, 1, ?4, ?4) ON CONFLICT(id) DO NOTHING",
       {till.terminal, kBranchTenant, kBranchLocation, now}},
  };
  for (const BranchProduct& product : kBranchProducts) {
    // Unlike the inserts above, these have no ON CONFLICT clause, so a clashing id is reported as
    // an error instead of being skipped.
    statements.push_back({"INSERT INTO products (id, tenant_id, location_id, name, price, track_constrained, created_at, "
                          "updated_at) VALUES (?1, ?2, ?3, ?4, 10, ?5, ?6, ?6)",
                          {product.id, kBranchTenant, kBranchLocation, product.name, product.constrained ? "1" : "0", now}});
    statements.push_back({"INSERT INTO inventory_levels (id, tenant_id, location_id, product_id, quantity, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                          {std::string("level-") + product.id, kBranchTenant, kBranchLocation, product.id,
                           std::to_string(static_cast<int64_t>(product.level)), now}});
  }
  if (std::optional<std::string> problem = run_all(till.scope, statements)) return problem;
  ApiState state;
  state.data_dir = till.scope;
  // The block size of 50 matches the receipt_block_size given to the cloud in start().
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"lan.receiptSequence.enabled", "true"},
           {"lan.policy.stockExhausted", "block"},
           {"lan.lease.receiptBlockSize", "50"}}) {
    Status stored = upsert_tenant_setting(state, key, value, now_unix_ms(), "owner");
    if (!stored.ok()) return "setting " + key + " refused: " + stored.error().message;
  }
  // This process lets go of the store before the till opens it.
  clear_cached_state(till.scope);
  return std::nullopt;
}

// Port, token and process are stored together only after sign-in succeeded, so send() cannot meet
// a till that is up but has no token yet. On failure just the pid is kept and the till's other
// fields stay as they were.
bool PartitionBranch::launch(BranchTill& till) {
  const NetworkNamespace& ns = network_.till(till.index);
  const EnvList extra{{"POS_API_URL", cloud_->api_url()},
                      {"POS_CLOUD_CA_FILE", cloud_->ca_file().string()},
                      {"POS_LAN_MDNS_INTERFACES", "lan0"}};
  auto process = std::make_unique<TillProcess>(*till.env, extra, ns.exec_prefix());
  if (process->pid() > 0) {
    std::lock_guard lock(till.mutex);
    till.pids.push_back(process->pid());
  }
  if (!process->ready()) return false;
  std::string token;
  ns.run([&] { token = sign_in(*process, kTestOwnerEmail, kTestOwnerPassword); });
  if (token.empty()) return false;
  std::lock_guard lock(till.mutex);
  till.port = process->port();
  till.token = token;
  till.process = std::move(process);
  till.up = true;
  // The count is 1 after start() and 2 after the first restart, which lets a client notice that
  // the till it spoke to has been replaced.
  ++till.generation;
  return true;
}

bool PartitionBranch::kill(size_t index) {
  BranchTill& till = *tills_.at(index);
  std::unique_ptr<TillProcess> process;
  {
    std::lock_guard lock(till.mutex);
    if (!till.up) return false;
    till.up = false;
    process = std::move(till.process);
  }
  // The signal is sent without the lock. Requests made from now on find the till down, while those
  // already past that check run into the dying process.
  process->stop(SIGKILL);
  return true;
}

bool PartitionBranch::restart(size_t index) { return launch(*tills_.at(index)); }

// A till that is already down has no process here and is passed over, so calling this again, as
// the destructor does, is harmless.
void PartitionBranch::stop_all() {
  for (auto& till : tills_) {
    std::unique_ptr<TillProcess> process;
    {
      std::lock_guard lock(till->mutex);
      till->up = false;
      process = std::move(till->process);
    }
    if (process) process->stop(SIGTERM);
  }
}

std::optional<TestResponse> PartitionBranch::send(size_t index, const std::string& method, const std::string& target,
                                                  const std::string& body) {
  BranchTill& till = *tills_.at(index);
  uint16_t port = 0;
  std::string token;
  {
    // Port and token are copied so that the request itself runs unlocked; otherwise requests to
    // one till would queue up and kill() could not strike in the middle of one. An empty result
    // therefore does not tell whether the till handled the request.
    std::lock_guard lock(till.mutex);
    if (!till.up) return std::nullopt;
    port = till.port;
    token = till.token;
  }
  try {
    return send_to_till(port, method, target, body, token);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Json PartitionBranch::read_rows(size_t index, const std::string& sql) {
  BranchTill& till = *tills_.at(index);
  ScopedEnv scoped;
  use_folders_of(scoped, *till.env);
  Result<std::vector<Json>> rows = query_rows_json(till.scope, sql, {});
  // Done before the result is checked, so the store is let go after a failed query too. A failure
  // gives a null Json, whereas a query without rows gives an empty array.
  clear_cached_state(till.scope);
  if (!rows.ok()) return Json();
  return Json(std::move(*rows));
}

std::vector<pid_t> PartitionBranch::all_pids() {
  std::vector<pid_t> pids;
  for (auto& till : tills_) {
    std::lock_guard lock(till->mutex);
    pids.insert(pids.end(), till->pids.begin(), till->pids.end());
  }
  return pids;
}

}  // namespace pos::testing_support
