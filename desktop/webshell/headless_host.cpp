// The host without a window system: the same plug-ins, handler and setup hook, no page. After the
// setup hook it serves in-process callers from its main queue until quit().
#include <utility>

#include "desktop/webshell/host_core.h"

namespace pos::webshell {
namespace {

class HeadlessHost final : public HostCore {
 public:
  explicit HeadlessHost(ShellConfig config) : HostCore(std::move(config)) {}
  ~HeadlessHost() override { stop_serving(); }

  Status run() override {
    Status setup = run_setup_hook();
    if (!setup) {
      stop_serving();
      return setup;
    }
    while (!quit_requested_) {
      queue_.wait();
      queue_.run_pending();
    }
    stop_serving();
    return {};
  }

  void quit() override {
    quit_requested_ = true;
    // Wakes the loop; the task itself has nothing to do.
    queue_.post([] {});
  }

  WindowHost* window_host() override { return nullptr; }

 protected:
  void deliver_event(const EventListener&, const Json&) override {}
};

}  // namespace

std::unique_ptr<ShellHost> make_headless_host(ShellConfig config) {
  return std::make_unique<HeadlessHost>(std::move(config));
}

}  // namespace pos::webshell
