// A small host of the web-view shell for the window tests: the fixture page, the application's
// own configuration, and three test commands. WebKitWebDriver starts it with --automation.
//
//   webshell_test_host --data-dir DIR [--automation] [--headless] [--print-sink DIR] [--page-script FILE]
//
// test_echo (sync) answers its arguments with its call count, whether the setup hook ran and the
// page loads seen so far; test_fail throws; test_open_window (async, like the receipt window)
// opens a window through the WindowHost; test_windows lists the open windows with their URLs;
// test_window_focus and test_raise_window ask and raise a window from a worker thread, as the
// refocus thread after an update does.
// --print-sink makes the host accept the print dialog itself, printing PDF files into DIR.
// --page-script adds FILE's script to the page's start-up scripts: a page under automation has its
// print() dropped by WebKit, so the print tests run the host without it and let the page print.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/file_log.h"
#include "desktop/app_config/app_context.h"
#include "desktop/shell_config.h"
#include "desktop/webshell/shell_host.h"
#include "desktop/webshell/window_plugin.h"

namespace pos::app_config {
const AssetTable& webshell_fixture_assets();
}

namespace {

using pos::Json;
using namespace pos::webshell;

struct TestState {
  std::atomic<int> echo_calls{0};
  std::atomic<bool> setup_ran{false};
  std::mutex mutex;
  std::vector<Json> page_loads;
};

// The window library, as the till opens it; null for the headless host.
const WindowPlugin* g_window = nullptr;

bool handle_command(ShellHost& host, TestState& state, const CommandCall& call) {
  if (call.name == "test_echo") {
    int calls = ++state.echo_calls;
    std::lock_guard lock(state.mutex);
    call.reply.resolve(Json{{"args", call.args},
                            {"calls", calls},
                            {"window", call.window_label},
                            {"setupRan", state.setup_ran.load()},
                            {"pageLoads", state.page_loads}});
    return true;
  }
  if (call.name == "test_fail") {
    throw std::runtime_error("test_fail refused: " + call.args.value("reason", std::string("no reason")));
  }
  if (call.name == "test_windows") {
    Json windows = Json::array();
    std::vector<OpenWindow> open = g_window ? g_window->open_windows(host) : std::vector<OpenWindow>{};
    for (const OpenWindow& window : open) windows.push_back(Json{{"label", window.label}, {"url", window.url}});
    call.reply.resolve(windows);
    return true;
  }
  if (call.name == "test_window_focus" || call.name == "test_raise_window") {
    host.spawn_blocking([&host, name = call.name, label = call.args.value("label", std::string()), reply = call.reply] {
      pos::WindowHost* windows = host.window_host();
      if (!windows) return reply.reject("no window system");
      if (name == "test_raise_window") {
        windows->unminimize_and_focus(label);
        return reply.resolve(nullptr);
      }
      pos::Result<pos::WindowFocus> focus = windows->window_focus(label);
      if (!focus) return reply.reject(focus.error().message);
      reply.resolve(*focus == pos::WindowFocus::absent ? "absent"
                    : *focus == pos::WindowFocus::focused ? "focused"
                                                          : "unfocused");
    });
    return true;
  }
  if (call.name == "test_open_window") {
    pos::WindowRequest request{call.args.value("label", std::string()), call.args.value("url", std::string()),
                                         call.args.value("title", std::string("Probe")), 400, 600};
    host.spawn_blocking([&host, request, reply = call.reply] {
      pos::WindowHost* windows = host.window_host();
      pos::Status made = windows ? windows->create_window(request) : pos::fail("no window system");
      if (made) {
        reply.resolve(nullptr);
      } else {
        reply.reject(made.error().message);
      }
    });
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  bool automation = false;
  bool headless = false;
  std::string print_sink;
  std::string page_script;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--automation") {
      automation = true;
    } else if (arg == "--print-sink" && i + 1 < argc) {
      print_sink = argv[++i];
    } else if (arg == "--page-script" && i + 1 < argc) {
      std::ifstream file(argv[++i], std::ios::binary);
      if (!file) {
        std::fprintf(stderr, "webshell_test_host: cannot read %s\n", argv[i]);
        return 2;
      }
      page_script.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else if (arg == "--headless") {
      headless = true;
    } else {
      std::fprintf(stderr, "webshell_test_host: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (data_dir.empty()) {
    std::fprintf(stderr, "webshell_test_host: --data-dir is required\n");
    return 2;
  }

  // The shell's warnings (a failed download or print) land in DIR/logs, where the tests read them.
  pos::init_log_base_dir(data_dir);
  pos::app_config::Context context = pos::app_config::generate_app_context();
  context.assets = &pos::app_config::webshell_fixture_assets();
  ShellConfig config = pos::shell_config_from_context(context, data_dir);
  config.automation = automation;
  config.print_sink = print_sink;
  config.argv.assign(argv, argv + argc);

  std::unique_ptr<ShellHost> host;
  if (headless) {
    host = make_headless_host(std::move(config));
  } else {
    pos::Result<const WindowPlugin*> window = load_window_plugin(window_plugin_beside_executable());
    if (!window) {
      std::fprintf(stderr, "webshell_test_host: %s\n", window.error().message.c_str());
      return 1;
    }
    g_window = *window;
    auto made = g_window->make_host(std::move(config));
    if (!made) {
      std::fprintf(stderr, "webshell_test_host: %s\n", made.error().message.c_str());
      return 1;
    }
    host = std::move(*made);
  }

  TestState state;
  if (pos::Status registered = host->register_plugin(process_plugin()); !registered) return 1;
  host->set_command_handler([&](const CommandCall& call) { return handle_command(*host, state, call); });
  host->append_startup_script("window.startupScriptSawBridge = typeof window.__WEBSHELL_INTERNALS__;");
  if (!page_script.empty()) host->append_startup_script(page_script);
  host->set_page_load_handler([&](const PageLoadEvent& event) {
    std::lock_guard lock(state.mutex);
    state.page_loads.push_back(
        Json{{"kind", event.kind == PageLoadEvent::Kind::started ? "Started" : "Finished"}, {"url", event.url}});
  });
  host->set_setup_hook([&](ShellHost&) {
    state.setup_ran = true;
    return pos::Status{};
  });
  pos::Status ran = host->run();
  if (!ran) {
    std::fprintf(stderr, "webshell_test_host: %s\n", ran.error().message.c_str());
    return 1;
  }
  if (host->restart_requested()) {
    pos::Status relaunched = exec_same_executable(host->config().argv);
    std::fprintf(stderr, "webshell_test_host: %s\n", relaunched.error().message.c_str());
    return 1;
  }
  return 0;
}
