// The till's executable: with a display, the window showing the page, which reaches native code
// through the application commands; with --headless or without a display, the local API alone.
// Either way the same start-up runs and the till serves until SIGINT, SIGTERM or the window closes.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "desktop/desktop_app.h"

namespace {

constexpr const char* kUsage = "usage: pos [--version] [--port N] [--headless] [--automation]";

std::optional<uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

struct Options {
  bool version = false;
  pos::RunOptions run;
};

// Fails (with the reason on standard error) for an unknown option or a bad port.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  options.run.argv.assign(argv, argv + argc);
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version") {
      options.version = true;
    } else if (arg == "--headless") {
      options.run.headless = true;
    } else if (arg == "--automation") {
      options.run.automation = true;
    } else if (arg == "--port" && i + 1 < argc) {
      auto port = parse_port(argv[++i]);
      if (!port) {
        std::fprintf(stderr, "pos: --port needs a port number from 1 to 65535\n");
        return std::nullopt;
      }
      options.run.port = *port;
    } else {
      std::fprintf(stderr, "pos: unknown option %s\n%s\n", argv[i], kUsage);
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parse_options(argc, argv);
  if (!options) return 2;
  if (options->version) {
    std::printf("Quorvel POS %s\n", POS_APP_VERSION);
    return 0;
  }

  // Blocked before any thread starts, so every thread inherits the mask and only the stop thread
  // takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);

  return pos::run(options->run);
}
