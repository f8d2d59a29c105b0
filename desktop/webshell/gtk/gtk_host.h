#pragma once
// The GTK 3 + WebKitGTK host. Internal to the window library: the till sees ShellHost and the
// library's table (desktop/webshell/window_plugin.h).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/webshell/bridge_script.h"
#include "desktop/webshell/host_core.h"
#include "desktop/webshell/page_reload_limit.h"
#include "desktop/webshell/window_plugin.h"

namespace pos::webshell {

// The library's answers (its table: window_plugin_entry.cpp).
bool display_available();
Result<std::unique_ptr<ShellHost>> make_gtk_host(ShellConfig config);
std::vector<OpenWindow> open_windows(ShellHost& host);

class GtkHost;

// The windows the till opens beside the main one: a page each, no bridge, no user scripts.
class GtkWindowHost final : public WindowHost {
 public:
  explicit GtkWindowHost(GtkHost& host) : host_(host) {}
  // From any thread; waits for the main thread to make the window.
  Status create_window(const WindowRequest& request) override;
  // From any thread; answered on the main thread.
  Result<WindowFocus> window_focus(const std::string& label) override;
  void unminimize_and_focus(const std::string& label) override;

 private:
  Status create_on_main(const WindowRequest& request);
  GtkHost& host_;
};

class GtkHost final : public HostCore {
 public:
  explicit GtkHost(ShellConfig config);
  ~GtkHost() override;

  Status run() override;
  void quit() override;
  WindowHost* window_host() override { return &window_host_; }

  // ---- main thread ----
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  bool running() const { return loop_running_; }
  // The open window of `label` (the main one included), or null.
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* main_view() const { return main_view_; }
  WebKitWebContext* web_context() const { return context_; }
  bool label_in_use(std::string_view label) const;
  void add_window(std::string label, GtkWidget* window);
  void forget_window(std::string_view label);
  // Every open window's label and the URL its page shows.
  std::vector<OpenWindow> open_windows() const;

 protected:
  void deliver_event(const EventListener& listener, const Json& message) override;

 private:
  Status make_web_context();
  Status make_main_window();
  WebKitUserContentManager* make_main_content_manager();
  void on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void on_main_configure(int width, int height);
  void end_loop();

  static gboolean on_bridge_message_signal(WebKitUserContentManager*, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

  BridgeNames names_;
  GtkWindowHost window_host_{*this};
  std::thread::id main_thread_;
  bool loop_running_ = false;
  WebKitWebContext* context_ = nullptr;
  GtkWidget* main_window_ = nullptr;
  WebKitWebView* main_view_ = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> windows_;
  int last_width_ = -1, last_height_ = -1;
  PageReloadLimit crash_reloads_{kPageReloadsPerWindow, kPageReloadWindow};
  // Marks the page reloaded after a crash, from the reload's first script until it has loaded.
  WebKitUserScript* recovery_script_ = nullptr;
  // Lets callbacks queued in GLib outlive the host safely: they hold a weak reference.
  std::shared_ptr<GtkHost*> alive_;
};

// Downloads of the shell's views, the main view's viewer windows and its printing
// (gtk_page_services.cpp).
void attach_page_services(GtkHost& host, WebKitWebView* main_view);

// Registers the window commands ("plugin:window|...") of the main window.
Plugin window_plugin(GtkHost& host);
}  // namespace pos::webshell
