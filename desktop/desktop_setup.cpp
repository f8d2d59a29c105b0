#include "desktop/desktop_setup.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/api_runtime/background_threads.h"
#include "core/app/active_industry.h"
#include "core/app/file_log.h"
#include "core/cloud/tls_provider.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/derived_store_key.h"
#include "core/local_db/store_lifecycle.h"
#include "core/local_db/store_scope.h"
#include "core/local_db/tenant_scope.h"
#include "core/updater/staged_update.h"
#include "desktop/updater_config.h"
#include "platform/app_paths.h"

namespace pos {
namespace {

std::string path_or_unknown(const std::filesystem::path& path) {
  return path.empty() ? std::string("<unknown>") : path.string();
}

Result<std::filesystem::path> app_data_dir_or_error() {
  std::optional<std::filesystem::path> dir = platform::application_data_dir();
  if (!dir) return fail("no app data dir");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail("cannot create " + dir->string() + ": " + ec.message());
  return *dir;
}

// Opening the store early tells the log whether the till is onboarded; a failure is only noted,
// the API answers with its own errors when a request needs the store.
void probe_local_store(const std::filesystem::path& app_data_dir, int64_t industry_code) {
  Result<bool> opened = open_local_store(resolve_tenant_scope_dir(app_data_dir, industry_code));
  if (!opened) {
    append_log_line(app_data_dir, "ERROR", "app", "[native] local database unavailable at startup: " + opened.error().message);
  } else if (*opened) {
    write_app_log("[native] local database ready");
  } else {
    write_app_log("[native] no local database yet \u2014 terminal is not onboarded");
  }
}

// Sleeps in short slices so that an ending process is not held up; false once it is ending.
bool refocus_wait(std::chrono::milliseconds pause) {
  constexpr std::chrono::milliseconds kSlice{50};
  for (std::chrono::milliseconds slept{0}; slept < pause; slept += kSlice) {
    if (shutdown_requested()) return false;
    std::this_thread::sleep_for(std::min(kSlice, pause - slept));
  }
  return !shutdown_requested();
}

}  // namespace

int64_t prepare_active_industry(const std::filesystem::path& app_data_dir) {
  int64_t code = read_active_industry(app_data_dir).value_or(0);
  if (code == 0) {
    if (Status cleaned = cleanup_stale_onboarding_scope(app_data_dir); !cleaned) {
      write_app_log("[native] stale onboarding scope cleanup failed: " + cleaned.error().message);
    }
  }
  if (Status moved = relocate_onboarding_scope(app_data_dir, code); !moved) {
    write_app_log("[native] onboarding scope relocation failed: " + moved.error().message);
  }
  set_active_industry_code(code);
  return code;
}

Status desktop_setup_hook(uint16_t port, const StartLocalServices& start_local_services, WindowHost* windows) {
  if (apply_staged_update_at_startup(desktop_updater_config()) && windows) {
    // Registered with the background threads so that the window host outlives it; without the
    // thread the window simply stays where the window manager put it.
    (void)start_background_thread([windows] { focus_main_window_after_relaunch(*windows, refocus_wait); });
  }

  Result<std::filesystem::path> app_data_dir = app_data_dir_or_error();
  if (!app_data_dir) return app_data_dir.error();
  const int64_t code = prepare_active_industry(*app_data_dir);
  // The store's key takes a tenth of a second or more to derive: it is derived while the server
  // starts, so the first request does not wait for it.
  derive_store_key_ahead(store_file_path(resolve_tenant_scope_dir(*app_data_dir, code)));
  ensure_tls_provider();
  set_app_version_text(POS_APP_VERSION);

  init_log_base_dir(*app_data_dir);
  std::error_code cwd_error;
  std::filesystem::path cwd = std::filesystem::current_path(cwd_error);
  write_app_log("setup start industry=" + std::to_string(code) + " logs_dir=" + (*app_data_dir / "logs").string() +
                " exe=" + path_or_unknown(platform::executable_path()) + " cwd=" + path_or_unknown(cwd));

  if (Status started = start_local_services(port); !started) {
    write_app_log("[native] " + started.error().message);
    return started;
  }
  probe_local_store(*app_data_dir, code);
  return {};
}

}  // namespace pos
