// The till's executable: with a display, the window showing the page, which reaches native code
// through the application commands; with --headless or without a display, the local API alone.
// Either way the same start-up runs and the till serves until SIGINT, SIGTERM or the window closes.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "core/local_db/store_page_cache.h"
#include "desktop/desktop_app.h"

namespace {

// Printed alone after an unknown option, and ahead of the detail for --help.
constexpr const char* kUsageLine = "usage: pos [--help] [--version] [--port N] [--headless] [--automation]\n";
// What --help adds to the usage line.
constexpr const char* kUsageDetail =
    "\n"
    "Runs the till: with a display (DISPLAY or WAYLAND_DISPLAY) a window showing the till's page,\n"
    "else the local API alone, on 127.0.0.1 (port N, default 5000, or the next free of the five\n"
    "after it) over the encrypted store of the till's business. Stops on SIGINT, SIGTERM or when\n"
    "the window closes.\n"
    "\n"
    "options:\n"
    "  --help        print this text and exit\n"
    "  --version     print the version and exit\n"
    "  --port N      listen on port N (1 to 65535) instead of 5000\n"
    "  --headless    no window even with a display: the local API alone\n"
    "  --automation  let WebKitWebDriver drive the window (tests only)\n"
    "\n"
    "settings read from the environment:\n"
    "  POS_APP_DATA_DIR        application data folder (stores, logs, active-industry.txt, the\n"
    "                          window's web data); default $XDG_DATA_HOME/quorvel, else\n"
    "                          $HOME/.local/share/quorvel\n"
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
    "  POS_LAN_LISTEN          address and first port of the branch LAN listener (ip:port,\n"
    "                          default 0.0.0.0:7645; the next five ports when it is taken)\n"
    "  POS_LAN_MDNS_INTERFACES interfaces for finding the branch's tills by multicast DNS\n"
    "                          (comma-separated; default every usable one; \"none\" for none)\n"
    "  POS_CLOUD_ORIGIN        the cloud service's origin (\"off\" for none); built-in default\n"
    "  POS_API_URL             the cloud API address when onboarding has not set one\n"
    "  POS_CLOUD_CA_FILE       a PEM file of certificate authorities the cloud's certificates may\n"
    "                          chain to, besides the system's; certificates are always verified\n"
    "  POS_CLOUD_CONNECT_TIMEOUT_MS, POS_CLOUD_READ_TIMEOUT_MS, POS_CLOUD_REQUEST_TIMEOUT_MS\n"
    "                          a cloud request's time to connect (10000), to the reply's head and\n"
    "                          between its pieces (60000), and in all (300000)\n"
    "  POS_CLOUD_DIRECT_TIMEOUT_MS, POS_CLOUD_DIRECT_CONNECT_TIMEOUT_MS\n"
    "                          a device or sync-credential request's time in all (20000) and to\n"
    "                          connect (8000)\n"
    "  JWT_SECRET, JWT_ISSUER, JWT_AUDIENCE, JWT_EXPIRATION_MINUTES\n"
    "                          signing of access tokens (opaque tokens without a secret)\n"
    "  CLOUDFLARE_ACCOUNT_ID, CLOUDFLARE_API_TOKEN, GOVERNANCE_D1_DATABASE_ID\n"
    "                          direct governance database access when POS_CLOUD_ORIGIN is \"off\"\n"
    "                          or the till holds no device credential\n"
    "  CLOUDFLARE_API_BASE_URL the governance database service's address\n"
    "                          (default https://api.cloudflare.com)\n";

// The whole text must be a decimal number: "5000" gives 5000, while "", "80a", "+80", "0" and
// "65536" give nothing.
std::optional<uint16_t> parse_port(std::string_view text) {
  // Wider than a port, so 70000 is read in full and then refused by the range check; a number too
  // large even for this type is reported through `ec`.
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// What the command line asked for. `help` and `version` are answered in main and end the process
// there; only `run` is handed on to the till.
struct Options {
  bool help = false;
  bool version = false;
  pos::RunOptions run;
};

// Fails (with the reason on standard error) for an unknown option or a bad port.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  // Copies every argument, the program name included, into strings that the options own.
  options.run.argv.assign(argv, argv + argc);
  // Starts after the program name. Options may come in any order, and a repeated --port keeps the
  // last value.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // Only noted here, so the remaining arguments are still checked: "--help --bogus" fails
      // instead of printing the help.
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--headless") {
      options.run.headless = true;
    } else if (arg == "--automation") {
      options.run.automation = true;
    } else if (arg == "--port" && i + 1 < argc) {
      // The increment consumes the value, so the loop does not read it as an option. "--port
      // --headless" is therefore refused as a bad port, and a --port with nothing after it falls
      // through to the unknown option branch.
      auto port = parse_port(argv[++i]);
      if (!port) {
        std::fprintf(stderr, "pos: --port needs a port number from 1 to 65535\n");
        return std::nullopt;
      }
      options.run.port = *port;
    } else {
      // Goes to standard error with the usage line, which leaves standard output to the answers of
      // --help and --version.
      std::fprintf(stderr, "pos: unknown option %s\n%s", argv[i], kUsageLine);
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

// The order matters: the command line is settled first, so that --help, --version and mistakes end
// before anything is set up; then come the signal handling and the page cache, and only then the
// till itself, which may start threads.
int main(int argc, char** argv) {
  std::optional<Options> options = parse_options(argc, argv);
  // The reason is already on standard error, so only the exit code is left to give.
  if (!options) return 2;
  // Tested before the version, so with both options given only the help is printed.
  if (options->help) {
    std::fputs(kUsageLine, stdout);
    std::fputs(kUsageDetail, stdout);
    return 0;
  }
  if (options->version) {
    std::printf("Quorvel POS %s\n", POS_APP_VERSION);
    return 0;
  }

  // Blocked before any thread starts, so every thread inherits the mask and only the stop thread
  // takes them.
  sigset_t stop_signals;
  // A sigset_t has no defined content until it is emptied, so this comes before the two additions.
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Adds the two signals to the mask of the calling thread, as pos::run requires. The old mask is
  // not kept, since the block stays for the life of the process. A blocked signal remains pending,
  // so a SIGINT sent during start-up is held until a thread takes it instead of ending the process
  // halfway.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  // Before the store library's first use; it fails only if something used the library already.
  (void)pos::install_store_page_cache();

  // Returns once the till has stopped; its result becomes the exit code of the process.
  return pos::run(options->run);
}
