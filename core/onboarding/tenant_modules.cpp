/*
 * Decides which module flags a tenant runs with, from the stored feature_flags rows, the
 * industry's defaults or the cloud's governance record. Reading overlays stored rows on the
 * defaults and records the defaults when no row exists. Syncing asks the device endpoint first and
 * the governance database second, then stores the result through ensure_local_tenant and applies
 * the register session policy. The background entry points let one sync run at a time through a
 * shared atomic mark, claimed by the starter and released by the thread.
 */
#include "core/onboarding/tenant_modules.h"

#include <atomic>
#include <utility>

#include "core/onboarding/desktop_modules.h"
#include "core/onboarding/governance_policy.h"
#include "core/api_runtime/background_threads.h"
#include "core/api_runtime/request_context.h"
#include "core/app/file_log.h"
#include "core/base/text_helpers.h"
#include "core/embedded_env/embedded_env.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/table_changes.h"
#include "core/onboarding/tenant_creation.h"

namespace pos {
namespace {

// Set by compare-and-swap by the one starter that wins, cleared by its thread when the sync ends.
std::atomic<bool> sync_running{false};

// Clears the running mark however the sync ends, so a failing sync never blocks the next one.
class RunningMarkRelease {
 public:
  // Copying is deleted because each copy's destructor would clear the mark too, possibly while the
  // sync still runs.
  RunningMarkRelease() = default;
  RunningMarkRelease(const RunningMarkRelease&) = delete;
  RunningMarkRelease& operator=(const RunningMarkRelease&) = delete;
  // The release order pairs with the acquiring exchange in the starter, so the next sync sees what
  // this one wrote to memory.
  ~RunningMarkRelease() { sync_running.store(false, std::memory_order_release); }
};

// A failed query also reads as absent; the caller then returns the defaults without trying to
// record them.
bool tenants_table_present(const ApiState& state) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT 1 AS present FROM sqlite_master WHERE type = 'table' AND name = ?1 LIMIT 1",
      {"tenants"});
  return rows.ok() && !rows->empty();
}

}  // namespace

Result<Json> load_tenant_feature_flags(const ApiState& state, int64_t industry_code,
                                       const Json& defaults) {
  // A read of the flags the page mounts by; the routes check their own access. The rows are kept
  // until a commit changes the table: every sale asks whether register sessions are on.
  std::string tenant_id = current_tenant_id(state).value_or(kDefaultTenantId);
  // The tenant id is part of the cache key, so one tenant's rows are not served to another. The
  // table list names what makes the entry stale.
  Result<std::shared_ptr<const Json>> stored = read_until_changed(
      state.data_dir, "feature_flags\n" + tenant_id, {"feature_flags"}, [&]() -> Result<Json> {
        Result<std::vector<Json>> rows = query_rows_json(
            state.data_dir, "SELECT key, value FROM feature_flags WHERE tenant_id = ?1 ORDER BY key",
            {tenant_id});
        if (!rows.ok()) return std::move(rows).error();
        return Json(std::move(*rows));
      });
  if (!stored.ok()) return std::move(stored).error();
  const Json& rows = **stored;

  if (rows.empty()) {
    // Defaults that are not an object count as none, leaving EnableSettings as the only flag.
    Json flags = defaults.is_object() ? defaults : Json::object();
    // Set before the flags are recorded, so the stored selection contains it too.
    flags["EnableSettings"] = true;
    // The first read of a tenant without flags records the defaults, so that every later reader
    // (and the cloud) sees one stored selection.
    if (tenants_table_present(state)) {
      if (Status stored = ensure_local_tenant(state, flags); !stored.ok()) {
        return std::move(stored).error();
      }
    }
    return flags;
  }

  // Starts from the industry's default modules and lets the rows override them, so a flag without
  // a row keeps its default.
  Json flags = desktop_feature_flags(default_module_keys(industry_code), industry_code);
  for (const Json& row : rows) {
    auto key = row.find("key");
    if (key == row.end() || !key->is_string()) continue;
    std::string_view name = trim_unicode(key->get_ref<const std::string&>());
    if (name.empty()) continue;
    auto value = row.find("value");
    // Only the word true turns a flag on: " TRUE " does, while "1", an empty text or a missing
    // value turns it off even where the default is on.
    bool on = value != row.end() && value->is_string() &&
              equal_ignoring_ascii_case(trim_unicode(value->get_ref<const std::string&>()), "true");
    flags[std::string(name)] = on;
  }
  // Both are written after the loop, so a stored row with either name cannot change them.
  flags["industry"] = industry_code;
  flags["EnableSettings"] = true;
  return flags;
}

// An empty optional means that nothing was applied and is not an error; a failed request or a
// failed write is.
ModuleSyncResult resolve_tenant_modules(const ApiState& state, const GovernanceSources& sources) {
  if (!cloud_backend_configured()) return std::optional<AppliedModules>{};
  // An unreadable tenant reads as the default one, which asks the cloud nothing and writes nothing.
  std::string tenant_id = current_tenant_id(state).value_or(kDefaultTenantId);
  if (tenant_id == kDefaultTenantId) return std::optional<AppliedModules>{};

  Result<std::optional<Json>> device = sources.fetch_device_self(state);
  if (!device.ok()) return std::move(device).error();
  // A device reply settles the matter: the governance database is asked only when there was none.
  if (const std::optional<Json>& reply = *device) {
    return apply_governance_modules_row(state, device_self_industry_modules(*reply));
  }

  if (!direct_d1_credentials_present()) return std::optional<AppliedModules>{};
  Result<std::string> database_id = governance_database_id();
  if (!database_id.ok()) return std::move(database_id).error();
  Result<std::vector<Json>> rows = sources.query_governance_d1(
      *database_id,
      "SELECT industry_code, selected_modules FROM tenants WHERE id = ?1 AND is_active = 1 LIMIT 1",
      Json::array({tenant_id}));
  if (!rows.ok()) return std::move(rows).error();
  // The query filters on is_active, so an inactive tenant looks like an unknown one and the stored
  // flags stay as they are.
  if (rows->empty()) return std::optional<AppliedModules>{};
  return apply_governance_modules_row(state, rows->front());
}

ModuleSyncResult apply_governance_modules_row(const ApiState& state, const Json& row) {
  int64_t industry = current_industry_code(state);
  if (row.is_object()) {
    auto code = row.find("industry_code");
    // A row whose code is absent or not a number keeps the till's own industry, so its modules are
    // still considered.
    if (code != row.end() && code->is_number()) {
      if (auto whole = json_field_i64(row, "industry_code")) industry = *whole;
    }
  }
  // The store's schema belongs to the till's industry; another industry's modules never apply.
  if (industry != static_cast<int64_t>(state.industry_code)) return std::optional<AppliedModules>{};

  // A row without a usable module list falls back to the industry's defaults, so the sync still
  // stores a full set of flags.
  std::vector<std::string> modules =
      selected_modules_from_row(row).value_or(default_module_keys(industry));
  Json flags = desktop_feature_flags(modules, industry);
  // The flags are stored before the policy that depends on them; if storing fails, the policy is
  // not touched.
  if (Status stored = ensure_local_tenant(state, flags); !stored.ok()) {
    return std::move(stored).error();
  }
  if (Status policy = apply_register_session_policy(state, flags); !policy.ok()) {
    return std::move(policy).error();
  }
  return std::optional<AppliedModules>{AppliedModules{industry, std::move(flags)}};
}

// Accepts the list as an array or as JSON text holding one. Keys are trimmed and lowered and other
// elements skipped, so [" Sales ", "", 3] gives just "sales".
std::optional<std::vector<std::string>> selected_modules_from_row(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  auto member = row.find("selected_modules");
  if (member == row.end()) return std::nullopt;
  Json list;
  if (member->is_string()) {
    list = Json::parse(member->get_ref<const std::string&>(), nullptr, false);
  } else {
    list = *member;
  }
  if (!list.is_array()) return std::nullopt;
  std::vector<std::string> modules;
  for (const Json& element : list) {
    if (!element.is_string()) continue;
    std::string key = trim_lowercase(element.get_ref<const std::string&>());
    if (!key.empty()) modules.push_back(std::move(key));
  }
  // A list with nothing usable counts as no list, which makes the caller take the defaults and not
  // switch all modules off.
  if (modules.empty()) return std::nullopt;
  return modules;
}

// Reads another member than selected_modules_from_row and is looser: it also accepts
// comma-separated text, keeps the case of the keys, and may return an empty list, as for "[]".
std::optional<std::vector<std::string>> selected_modules_member(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  auto member = record.find("selectedModules");
  if (member == record.end()) return std::nullopt;
  std::string text;
  if (member->is_string()) {
    text = member->get<std::string>();
  } else if (member->is_number_integer()) {
    // A bare integer becomes text, so 12 is no JSON array and ends up as the single key "12".
    text = member->dump();
  } else {
    return std::nullopt;
  }
  if (trim_unicode(text).empty()) return std::nullopt;

  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_array()) {
    std::vector<std::string> modules;
    bool all_texts = true;
    for (const Json& element : parsed) {
      if (!element.is_string()) {
        all_texts = false;
        break;
      }
      modules.push_back(element.get<std::string>());
    }
    if (all_texts) return modules;
  }

  std::vector<std::string> modules;
  size_t start = 0;
  // For "a, ,b" the pieces are "a", a blank that is dropped, and "b"; start then becomes 6, past
  // the length of 5, and the loop ends. A trailing comma yields one last empty piece, which is
  // dropped as well.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string_view piece = trim_unicode(std::string_view(text).substr(start, comma - start));
    if (!piece.empty()) modules.emplace_back(piece);
    start = comma + 1;
  }
  return modules;
}

void governance_feature_sync_thread(const ApiState& state, const ModuleSync& sync) {
  // Declared first so that it is destroyed last, after the sync result has been handled.
  RunningMarkRelease release;
  ModuleSyncResult result = sync(state);
  if (!result.ok()) {
    log_warn("features", "background governance feature sync failed: " + result.error().message);
  }
}

// Returns true only when this call started the thread. False means that a sync is already running
// or that the thread could not be started.
bool start_governance_feature_sync(const ApiState& state, ModuleSync sync) {
  bool expected = false;
  if (!sync_running.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    return false;
  }
  // The state is captured by value and the sync moved in, because the thread can outlive this call
  // and the caller's reference.
  Status started = start_background_thread(
      [state, sync = std::move(sync)] { governance_feature_sync_thread(state, sync); });
  if (!started.ok()) {
    // Without a thread there is no RunningMarkRelease to clear the mark, so it is cleared by hand;
    // left set, it would block every later sync.
    sync_running.store(false, std::memory_order_release);
    log_warn("features", "background governance feature sync failed: " + started.error().message);
    return false;
  }
  return true;
}

// A snapshot only: the sync may end right after the read, so starting another must still go
// through the exchange above.
bool governance_feature_sync_running() { return sync_running.load(std::memory_order_acquire); }

}  // namespace pos
