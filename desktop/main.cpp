// The till's executable: prepares the application data directory and the active industry, starts
// the local API and serves until it is told to stop (SIGINT or SIGTERM).
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/background_threads.h"
#include "core/api_runtime/local_api_server.h"
#include "core/api_runtime/route_dispatch.h"
#include "core/app/active_industry.h"
#include "core/app/file_log.h"
#include "core/embedded_env/embedded_env.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/store_scope.h"
#include "core/local_db/tenant_scope.h"
#include "desktop/till_routes.h"
#include "platform/app_paths.h"

namespace {

constexpr uint16_t kDefaultApiPort = 5000;

constexpr const char* kUsageLine = "usage: pos [--help] [--version] [--port N]\n";
// What --help adds to the usage line.
constexpr const char* kUsageDetail =
    "\n"
    "Runs the till: the local API on 127.0.0.1 (port N, default 5000, or the next free of the five\n"
    "after it) over the encrypted store of the till's business. Stops on SIGINT or SIGTERM.\n"
    "\n"
    "options:\n"
    "  --help        print this text and exit\n"
    "  --version     print the version and exit\n"
    "  --port N      listen on port N (1 to 65535) instead of 5000\n"
    "\n"
    "settings read from the environment:\n"
    "  POS_APP_DATA_DIR        application data folder (stores, logs, active-industry.txt);\n"
    "                          default $XDG_DATA_HOME/quorvel, else $HOME/.local/share/quorvel\n"
    "  POS_CREDENTIAL_DIR      folder of the store keys; default $XDG_CONFIG_HOME/quorvel/credentials,\n"
    "                          else $HOME/.config/quorvel/credentials\n"
    "  XDG_DATA_HOME, XDG_CONFIG_HOME, HOME\n"
    "                          the defaults of the two folders above\n"
    "  POS_NATIVE_API_TIMING   1, true, TRUE, yes or YES: one timing line per request on stderr\n"
    "  POS_API_HEADER_TIMEOUT_MS, POS_API_BODY_TIMEOUT_MS, POS_API_IDLE_TIMEOUT_MS\n"
    "                          how long a client may take over a request's header (10000), its\n"
    "                          body (30000) and between requests (60000)\n"
    "  POS_API_MAX_SESSIONS    open connections served at once (256); more are closed at once\n"
    "  POS_API_ACCEPT_BACKOFF_MS\n"
    "                          pause after running out of descriptors (50, spread up to twice)\n"
    "  POS_STORE_BUSY_TIMEOUT_MS\n"
    "                          how long a store call waits for another process's lock (5000)\n"
    "  POS_CLOUD_ORIGIN        the cloud service's origin (\"off\" for none); built-in default\n"
    "  POS_API_URL             the cloud API address when onboarding has not set one\n"
    "  JWT_SECRET, JWT_ISSUER, JWT_AUDIENCE, JWT_EXPIRATION_MINUTES\n"
    "                          signing of access tokens (opaque tokens without a secret)\n"
    "  CLOUDFLARE_ACCOUNT_ID, CLOUDFLARE_API_TOKEN, GOVERNANCE_D1_DATABASE_ID\n"
    "                          direct governance database access when POS_CLOUD_ORIGIN is \"off\"\n";

struct Options {
  bool help = false;
  bool version = false;
  uint16_t port = kDefaultApiPort;
};

std::optional<uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// Fails (with the reason on standard error) for an unknown option or a bad port.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--port" && i + 1 < argc) {
      auto port = parse_port(argv[++i]);
      if (!port) {
        std::fprintf(stderr, "pos: --port needs a port number from 1 to 65535\n");
        return std::nullopt;
      }
      options.port = *port;
    } else {
      std::fprintf(stderr, "pos: unknown option %s\n%s", argv[i], kUsageLine);
      return std::nullopt;
    }
  }
  return options;
}

// The server's own lines go to the application log and, for whoever started the till from a
// terminal, to standard output.
void log_to_app_and_console(const std::string& line) {
  pos::log_app_message(line);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The industry the till was onboarded for, after the onboarding folder has been put in place;
// 0 while it is not onboarded.
int64_t prepare_active_industry(const std::filesystem::path& app_data_dir) {
  int64_t code = pos::read_active_industry(app_data_dir).value_or(0);
  if (code == 0) {
    if (pos::Status cleaned = pos::cleanup_stale_onboarding_scope(app_data_dir); !cleaned) {
      pos::write_app_log("[native] stale onboarding scope cleanup failed: " + cleaned.error().message);
    }
  }
  if (pos::Status moved = pos::relocate_onboarding_scope(app_data_dir, code); !moved) {
    pos::write_app_log("[native] onboarding scope relocation failed: " + moved.error().message);
  }
  pos::set_active_industry_code(code);
  return code;
}

std::string path_or_unknown(const std::filesystem::path& path) {
  return path.empty() ? std::string("<unknown>") : path.string();
}

// Opening the store early tells the log whether the till is onboarded; a failure is only noted,
// the API answers with its own errors when a request needs the store.
void probe_local_store(const std::filesystem::path& app_data_dir, int64_t industry_code) {
  pos::Result<bool> opened = pos::open_local_store(pos::resolve_tenant_scope_dir(app_data_dir, industry_code));
  if (!opened) {
    pos::append_log_line(app_data_dir, "ERROR", "app",
                         "[native] local database unavailable at startup: " + opened.error().message);
  } else if (*opened) {
    pos::write_app_log("[native] local database ready");
  } else {
    pos::write_app_log("[native] no local database yet \u2014 terminal is not onboarded");
  }
}

// Blocks until SIGINT or SIGTERM arrives. Both are blocked in every thread (the mask is inherited
// by the server's threads), so the signal is taken here and nowhere else.
int wait_for_stop_signal(const sigset_t& stop_signals) {
  int signal_number = 0;
  while (sigwait(&stop_signals, &signal_number) != 0) {
  }
  return signal_number;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parse_options(argc, argv);
  if (!options) return 2;
  if (options->help) {
    std::fputs(kUsageLine, stdout);
    std::fputs(kUsageDetail, stdout);
    return 0;
  }
  if (options->version) {
    std::printf("Quorvel POS %s\n", POS_APP_VERSION);
    return 0;
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);

  std::optional<std::filesystem::path> app_data_dir = pos::platform::application_data_dir();
  if (!app_data_dir) {
    std::fprintf(stderr, "pos: no app data dir\n");
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(*app_data_dir, ec);
  if (ec) {
    std::fprintf(stderr, "pos: cannot create %s: %s\n", app_data_dir->c_str(), ec.message().c_str());
    return 1;
  }
  pos::init_log_base_dir(*app_data_dir);
  pos::load_embedded_env(pos::kBuiltinEnvText);

  int64_t industry_code = prepare_active_industry(*app_data_dir);
  pos::set_app_version_text(POS_APP_VERSION);
  std::error_code cwd_error;
  std::filesystem::path cwd = std::filesystem::current_path(cwd_error);
  pos::write_app_log("setup start industry=" + std::to_string(industry_code) +
                     " logs_dir=" + (*app_data_dir / "logs").string() +
                     " exe=" + path_or_unknown(pos::platform::executable_path()) + " cwd=" + path_or_unknown(cwd));
  pos::set_schema_bundle(pos::schema_bundle_for_industry(industry_code));

  pos::Status started = pos::start_local_api(options->port, industry_code == pos::kIndustryUnset ? 1 : industry_code,
                                             pos::registered_route_prefixes(), log_to_app_and_console,
                                             pos::dispatch_through(pos::make_till_dispatcher()));
  if (!started) {
    pos::write_app_log("[native] " + started.error().message);
    std::fprintf(stderr, "pos: %s\n", started.error().message.c_str());
    return 1;
  }
  probe_local_store(*app_data_dir, industry_code);

  int signal_number = wait_for_stop_signal(stop_signals);
  pos::stop_local_api();
  // Workers get a bounded chance to finish their current step; a stuck one does not hold the exit.
  pos::shutdown_background_threads(std::chrono::seconds(4));
  log_to_app_and_console(std::string("[native-api] stopped on ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
  return 0;
}
