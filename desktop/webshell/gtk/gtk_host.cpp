/*
 * Runs the shell on GTK 3 and WebKitGTK: a main window whose web view loads the page through a
 * custom URI scheme, and a script bridge that carries the page's calls to dispatch() and the
 * replies back. run() makes the web context, then the window that needs it, then calls the setup
 * hook, and only after that enters the GTK loop. Queued work reaches the main thread through an
 * idle source set up in the constructor. The signal callbacks share the window and view pointers,
 * which turn null once the main window is destroyed.
 */
#include "desktop/webshell/gtk/gtk_host.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "core/app/file_log.h"
#include "desktop/webshell/page_files.h"

namespace pos::webshell {
namespace {

// The web view's data folder, private to the till's user: local storage holds the session keys.
Result<std::filesystem::path> private_webview_dir(const std::filesystem::path& app_data_dir) {
  if (app_data_dir.empty()) return fail("no application data directory for the web view's data");
  std::error_code ec;
  std::filesystem::create_directories(app_data_dir, ec);
  if (ec) return fail("cannot create " + app_data_dir.string() + ": " + ec.message());
  std::filesystem::path dir = webview_data_dir(app_data_dir);
  // mkdir() sets the mode as it creates the folder, so a new one is never open to other users, not
  // even briefly. EEXIST is let through because the checks below judge what is already there.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  struct stat info {};
  // lstat() does not follow a symbolic link, so a link at this path fails S_ISDIR even when it
  // points to a folder. The owner has to be the effective user, because an owner can change the
  // folder's mode again at will.
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return fail(dir.string() + " is not a folder of this user");
  }
  // An existing folder with another mode is narrowed: 0755 differs from 0700 and is changed, while
  // one already at 0700 is left alone.
  if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return fail("cannot restrict " + dir.string() + ": " + std::strerror(errno));
  }
  return dir;
}

void set_background(GtkWidget* window, const std::array<uint8_t, 4>& rgba) {
  // The longest text, with 255 in every channel, is 56 characters, so the buffer has ample room.
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u, %u, %u, %.3f); }", rgba[0], rgba[1], rgba[2],
                rgba[3] / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider; this drops only the one from
  // gtk_css_provider_new().
  g_object_unref(provider);
}

// GDK wants each channel from 0 to 1: a byte of 51 becomes 0.2 and 255 becomes 1.0.
GdkRGBA to_gdk(const std::array<uint8_t, 4>& rgba) {
  return GdkRGBA{rgba[0] / 255.0, rgba[1] / 255.0, rgba[2] / 255.0, rgba[3] / 255.0};
}

// Replies to the page go back on the main thread; a reply that never gets there (the loop ended)
// drops its references only on the main thread, where GLib objects may be released.
struct PendingReply {
  // Takes its own references to the reply and the JavaScript context, because the signal only
  // lends them for the length of the callback while a command may answer much later.
  PendingReply(WebKitScriptMessageReply* message_reply, JSCValue* value, std::thread::id main)
      : reply(webkit_script_message_reply_ref(message_reply)),
        js(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))),
        main_thread(main) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  WebKitScriptMessageReply* reply;
  JSCContext* js;
  // A copy of the id, so the destructor can compare threads without reaching for a host that may
  // already be gone.
  std::thread::id main_thread;
  ~PendingReply() {
    if (std::this_thread::get_id() != main_thread) return;  // the process is ending: leave them
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

// Every cause ends as G_IO_ERROR_NOT_FOUND and only the message tells them apart. The request does
// not take over the error, so it is freed here.
void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

bool display_available() {
  // Worked out once per process, on the first call; later changes to the environment have no
  // effect. A variable that is set but empty counts as unset. gtk_init_check() also initializes
  // GTK, which has to happen before the first widget, and reports failure where gtk_init() would
  // end the process.
  static const bool available = [] {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return available;
}

Result<std::unique_ptr<ShellHost>> make_gtk_host(ShellConfig config) {
  if (!display_available()) return fail("no display for the window (DISPLAY and WAYLAND_DISPLAY are unset or refuse)");
  return std::unique_ptr<ShellHost>(std::make_unique<GtkHost>(std::move(config)));
}

GtkHost::GtkHost(ShellConfig config)
    : HostCore(std::move(config)),
      names_(make_bridge_names()),
      main_thread_(std::this_thread::get_id()),
      alive_(std::make_shared<GtkHost*>(this)) {
  // The queue wakes the GTK loop through an idle source that finds the host only while it lives.
  queue_.set_wake([weak = std::weak_ptr<GtkHost*>(alive_)] {
    // GLib carries a single pointer to the callback, so the weak reference travels in a heap copy.
    // The destroy notify below frees it whether the source ran or was removed before its turn.
    auto* token = new std::weak_ptr<GtkHost*>(weak);
    // Sources may be added from any thread and run in the default main context, which is how
    // queued work gets to the GTK thread. The priority is above that of ordinary idle sources, so
    // redraws do not hold the work back.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* token = static_cast<std::weak_ptr<GtkHost*>*>(data);
          if (auto host = token->lock()) (*host)->queue_.run_pending();
          return G_SOURCE_REMOVE;
        },
        token, [](gpointer data) { delete static_cast<std::weak_ptr<GtkHost*>*>(data); });
  });
  Status registered = register_plugin(window_plugin(*this));
  (void)registered;  // the first "window" plug-in: cannot clash
}

GtkHost::~GtkHost() {
  stop_serving();
  // Walks a copy because destroying a window can run a "destroy" handler that erases its entry
  // from windows_ through forget_window(), which would invalidate the iterator.
  for (auto& [label, window] : std::map<std::string, GtkWidget*, std::less<>>(windows_)) gtk_widget_destroy(window);
  windows_.clear();
  // From here on, an idle source still waiting in GLib finds its weak reference expired and does
  // nothing.
  alive_.reset();
  if (recovery_script_) webkit_user_script_unref(recovery_script_);
  // Released after the windows, whose views use this context. It is null when run() never got as
  // far as making it.
  if (context_) g_object_unref(context_);
}

Status GtkHost::run() {
  // The thread that runs the loop is the main thread, even if the host was constructed on another
  // one.
  main_thread_ = std::this_thread::get_id();
  if (Status made = make_web_context(); !made) return made;
  if (Status made = make_main_window(); !made) return made;
  Status setup = run_setup_hook();
  if (!setup) {
    // The window already exists when the hook fails, so it has to be taken down here as after a
    // normal run.
    end_loop();
    return setup;
  }
  // Work queued so far runs from inside the loop: its idle sources are already waiting there.
  if (!quit_requested_ && main_window_) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  end_loop();
  return {};
}

void GtkHost::quit() {
  // Set at once, so that a quit() before the loop starts still keeps run() from entering it; the
  // posted part ends a loop that is already running.
  quit_requested_ = true;
  post_to_main([this] {
    // The loop may be over by the time this runs, and gtk_main_quit() needs a running one.
    if (loop_running_) gtk_main_quit();
  });
}

void GtkHost::end_loop() {
  stop_serving();
  events_.forget_window(kMainLabel);
  // A copy again, for the same reason as in the destructor. loop_running_ is false on both paths
  // that lead here, so the main window's "destroy" handler does not call gtk_main_quit().
  for (auto& [label, window] : std::map<std::string, GtkWidget*, std::less<>>(windows_)) gtk_widget_destroy(window);
  windows_.clear();
  // Lets WebKit finish what the closing views handed it (local storage among it).
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

Status GtkHost::make_web_context() {
  Result<std::filesystem::path> dir = private_webview_dir(config_.app_data_dir);
  if (!dir) return std::move(dir).error();
  std::string data = dir->string();
  // The cache sits inside the private folder, so that folder's 0700 mode covers cached content as
  // well.
  std::string cache = (*dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the manager.
  g_object_unref(manager);

  // Has to be in place before the main view loads its first address, which uses this scheme. The
  // callback gets a bare pointer to the host, so the host must outlive the requests.
  webkit_web_context_register_uri_scheme(context_, std::string(kPageScheme).c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());

  // Goes with the view's "is-controlled-by-automation" property, which make_main_window() sets
  // from the same setting.
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  int side = config_.icon_side;
  // The pixels are RGBA, four bytes each: a side of 32 needs 32 * 32 * 4 = 4096 bytes, in rows of
  // 128. With any other size the pixbuf would read beyond the data, so the icon is skipped. The
  // cast comes first so that the whole product is computed as size_t.
  if (side > 0 && config_.icon_rgba.size() == static_cast<size_t>(side) * side * 4) {
    GBytes* bytes = g_bytes_new(config_.icon_rgba.data(), config_.icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }
  return {};
}

// The caller gets the only reference of its own and drops it once the view holds one.
WebKitUserContentManager* GtkHost::make_main_content_manager() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Only documents of the page's origin get the scripts. A viewer window WebKit opens for the page
  // shares this content manager whatever it is given, and its blob: document must get no bridge.
  static const std::string page_pattern = std::string(kPageOrigin) + "/*";
  // Null-terminated, as WebKit expects. Both this and the pattern are static, so the pointer stays
  // valid and the lambda can use the list without capturing it.
  static const gchar* const page_only[] = {page_pattern.c_str(), nullptr};
  auto add = [content](const std::string& source, const char* world) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, page_only, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, page_only, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  // The bridge has two halves: this one runs in the named isolated world, the next in the page's
  // own world, as the startup scripts do. The message handler is registered for the isolated world
  // alone, so the page's scripts cannot post to it directly.
  add(isolated_bridge_script(names_), names_.world.c_str());
  add(page_bridge_script(names_, kMainLabel), nullptr);
  for (const std::string& script : startup_scripts_) add(script, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, names_.handler.c_str(),
                                                                         names_.world.c_str());
  // The handler's name is the signal's detail, so the callback hears only messages sent to this
  // handler.
  std::string signal = "script-message-with-reply-received::" + names_.handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message_signal), this);
  return content;
}

Status GtkHost::make_main_window() {
  const MainWindowSettings& settings = config_.main_window;
  WebKitUserContentManager* content = make_main_content_manager();
  // These properties can be set only while the view is being constructed, hence g_object_new() and
  // no setters afterwards.
  main_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            content, "is-controlled-by-automation", config_.automation ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(content);
  WebKitSettings* view_settings = webkit_web_view_get_settings(main_view_);
  webkit_settings_set_enable_developer_extras(view_settings, FALSE);
  // A page's window.open also after an await (the receipt's "Open"); the navigation lock below
  // decides which ones open.
  webkit_settings_set_javascript_can_open_windows_automatically(view_settings, TRUE);
  // The view and the window behind it get the same colour, so there is no jump between the two
  // before the page has drawn.
  GdkRGBA background = to_gdk(settings.background);
  webkit_web_view_set_background_color(main_view_, &background);
  g_signal_connect(main_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(main_view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(main_view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // window.close() and a WebDriver session closing the window both end up here.
  g_signal_connect(main_view_, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                     // The top level of a view outside any window is not a window, hence the
                     // check. gtk_window_close() takes the same route as the user's close button,
                     // so the "destroy" handler below does the cleaning up.
                     if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(top)) {
                       gtk_window_close(GTK_WINDOW(top));
                     }
                   }),
                   nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  main_window_ = window;
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), settings.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable ? TRUE : FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
  // Either bound may be given alone: with min_width 800 and no min_height the hint is 800 by 0,
  // which puts no bound on the height.
  if (settings.min_width || settings.min_height) {
    GdkGeometry hints{};
    hints.min_width = settings.min_width.value_or(0);
    hints.min_height = settings.min_height.value_or(0);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (settings.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  set_background(window, settings.background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(main_view_));
  g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer self) {
                     // Returning FALSE after this lets GTK go on with its own handling of the
                     // event.
                     static_cast<GtkHost*>(self)->on_main_configure(event->width, event->height);
                     return FALSE;
                   }),
                   this);
  // Closing the main window ends the event loop.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* host = static_cast<GtkHost*>(self);
                     host->main_window_ = nullptr;
                     host->main_view_ = nullptr;
                     host->forget_window(kMainLabel);
                     host->quit_requested_ = true;
                     if (host->loop_running_) gtk_main_quit();
                   }),
                   this);
  windows_.emplace(settings.label, window);
  attach_page_services(*this, main_view_);

  // The load starts last, once the signals, the scripts and the page services are all in place to
  // see it.
  webkit_web_view_load_uri(main_view_, (std::string(kPageOrigin) + "/").c_str());
  gtk_widget_show_all(window);
  return {};
}

void GtkHost::on_main_configure(int width, int height) {
  // A configure event also comes when the window merely moves; an unchanged size is dropped here.
  // The first one always passes, because the stored sizes start at -1.
  if (width == last_width_ && height == last_height_) return;
  last_width_ = width;
  last_height_ = height;
  // GTK reports logical pixels and the page gets device pixels: 1024 by 768 at scale 2 goes out as
  // 2048 by 1536.
  int scale = main_window_ ? gtk_widget_get_scale_factor(main_window_) : 1;
  emit(std::string(kResizeEvent), Json{{"width", width * scale}, {"height", height * scale}});
}

gboolean GtkHost::on_bridge_message_signal(WebKitUserContentManager*, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<GtkHost*>(self)->on_bridge_message(value, reply);
  // TRUE marks the message as handled; the answer itself may come later, through the reference
  // that PendingReply holds.
  return TRUE;
}

void GtkHost::on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Shared, because the callbacks below have to be copyable and PendingReply is not; the last copy
  // to go releases the references.
  auto pending = std::make_shared<PendingReply>(reply, value, main_thread_);
  // Calls into WebKit and JavaScriptCore, so it must run on the main thread. The malformed case
  // below is there already; the responder, which any thread may answer, posts it.
  auto send = [pending](const std::string& text) {
    JSCValue* answer = jsc_value_new_string(pending->js, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, answer);
    g_object_unref(answer);
  };
  // This failure stands when the message is not a string; a string replaces it with the parser's
  // own outcome.
  Result<BridgeRequest> request = fail("malformed bridge call");
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    request = parse_bridge_request(text);
    g_free(text);
  }
  if (!request) {
    // Without a parsed request there is no id to answer under, so the reply carries null.
    send(bridge_reply_text(nullptr, request.error()));
    return;
  }
  // The handler lives only in the isolated world of the main view's top frame, so the sender is
  // that frame and its origin is the view's.
  const char* uri = main_view_ ? webkit_web_view_get_uri(main_view_) : nullptr;
  std::string origin = origin_of(uri ? uri : "");
  // Made before dispatch() is called, because it copies the command's name and the id, and the
  // name is then moved into the call. The reply text is built on the answering thread; only
  // sending it waits for the main one.
  Responder responder(request->command, [this, send, id = request->id](Result<Json> outcome) {
    std::string text = bridge_reply_text(id, outcome);
    post_to_main([send, text = std::move(text)] { send(text); });
  });
  dispatch(CommandCall{std::move(request->command), std::move(request->args), std::string(kMainLabel),
                       std::move(responder)},
           origin);
}

void GtkHost::deliver_event(const EventListener& listener, const Json& message) {
  // Only the main view has the bridge, so events for listeners of other windows are dropped here,
  // as are those that come after the main window is gone.
  if (listener.window_label != kMainLabel || !main_view_) return;
  std::string script = event_delivery_script(names_, listener.callback, message);
  // Runs in the isolated world, where the bridge's half lives. No completion callback is given, so
  // an error in the script is not reported back.
  webkit_web_view_evaluate_javascript(main_view_, script.c_str(), -1, names_.world.c_str(), nullptr, nullptr,
                                      nullptr, nullptr);
}

gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  // TRUE tells WebKit that the decision has been made here; FALSE leaves it to WebKit's default.
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // An action without an address is refused like one that leads elsewhere.
      if (uri && main_view_may_navigate(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // The page's own blob: documents open in a viewer window; nothing else opens a window.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_page_blob_url(uri)) {
        // This only lets WebKit go on to ask for a new view; the viewer window itself is the work
        // of the page services attached to the main view.
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // What the view cannot show is saved, as a browser does.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void GtkHost::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                          : "was ended";
  // Only a page that failed on its own is brought back; one the till ended stays ended.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    log_warn("app", std::string("the page's web process ") + why);
    return;
  }
  // Without a limit, a page that crashes while loading would be reloaded for ever.
  if (!host->crash_reloads_.allow(PageReloadLimit::Clock::now())) {
    log_error("app", std::string("the page's web process ") + why +
                         "; not reloaded again: it ended " + std::to_string(kPageReloadsPerWindow) +
                         " times within a minute");
    return;
  }
  log_warn("app", std::string("the page's web process ") + why + "; reloading the page");
  // The reloaded page learns why it was reloaded from its first script on, and tells the cashier.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // Still set when the page fails again before the last reload finished. A second script would
  // then stay behind, because on_load_changed() removes only the one this pointer names.
  if (host->recovery_script_ == nullptr) {
    static const std::string page_pattern = std::string(kPageOrigin) + "/*";
    static const gchar* const page_only[] = {page_pattern.c_str(), nullptr};
    // The host keeps this reference, since removing the script later takes the same pointer;
    // on_load_changed() or the destructor releases it.
    host->recovery_script_ = webkit_user_script_new("window.__POS_PAGE_RECOVERED__ = true;",
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, page_only, nullptr);
    webkit_user_content_manager_add_script(content, host->recovery_script_);
  }
  // Comes after the script is added, because the script is injected at document start and would
  // otherwise miss the reloaded page.
  webkit_web_view_reload(view);
}

void GtkHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  // Done at commit and not at start: until then the old page is still running, and a load that
  // fails earlier leaves it with its listeners.
  if (event == WEBKIT_LOAD_COMMITTED) host->events_.forget_window(kMainLabel);  // the old page's callbacks are gone
  if (event == WEBKIT_LOAD_FINISHED && host->recovery_script_ != nullptr) {
    // Later loads (a sign-out's reload) are ordinary again.
    webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(view), host->recovery_script_);
    webkit_user_script_unref(host->recovery_script_);
    host->recovery_script_ = nullptr;
  }
  // Redirects and commits are not passed on, so below this point an event that is not STARTED can
  // only be FINISHED.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  if (!host->page_load_handler_) return;
  const char* uri = webkit_web_view_get_uri(view);
  host->page_load_handler_(PageLoadEvent{
      event == WEBKIT_LOAD_STARTED ? PageLoadEvent::Kind::started : PageLoadEvent::Kind::finished,
      std::string(kMainLabel), uri ? uri : ""});
}

void GtkHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  // WebKit calls this for every address of the scheme, whatever its host, so another origin is
  // turned away before serve_page sees it.
  if (origin_of(uri) != kPageOrigin || !host->config_.serve_page) {
    finish_with_error(request, "not found: " + uri);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Only the path is handed over; a query in the address plays no part in finding the page.
  Result<ServedPage> page = host->config_.serve_page(path ? path : "/");
  if (!page) {
    finish_with_error(request, page.error().message);
    return;
  }
  // The stream reads these bytes in place without copying them, so they live on the heap, tied to
  // the stream as object data and deleted with it. Reading body->size() below is fine because our
  // reference still holds the stream.
  auto* body = new std::string(std::move(page->body));
  GInputStream* stream = g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()),
                                                             nullptr);
  g_object_set_data_full(G_OBJECT(stream), "body", body, [](gpointer data) { delete static_cast<std::string*>(data); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
  // The page's own fetch() sees only these headers: without Content-Type there, a fetched image
  // becomes a blob of no type (and its data URL "application/octet-stream").
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
  if (page->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", page->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and the response hold their own references, so ours can go even while WebKit is
  // still reading the body.
  g_object_unref(response);
  g_object_unref(stream);
}

void GtkHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, host->config_.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session asks for its view through this signal, so the handler is connected as soon as the
  // session exists.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* GtkHost::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  // The driver's browsing context is the main window's page.
  return static_cast<GtkHost*>(self)->main_view_;
}

GtkWindow* GtkHost::window(std::string_view label) const {
  // The map's transparent comparator lets a string_view be looked up without building a string.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : GTK_WINDOW(it->second);
}

bool GtkHost::label_in_use(std::string_view label) const { return windows_.find(label) != windows_.end(); }

// A label that is taken keeps its first window, because emplace() ignores the second; ask
// label_in_use() beforehand.
void GtkHost::add_window(std::string label, GtkWidget* window) { windows_.emplace(std::move(label), window); }

// Drops the records only and does not destroy the widget. `label` must not point into the map's
// own key, because it is used again after the erase.
void GtkHost::forget_window(std::string_view label) {
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
  events_.forget_window(label);
}

std::vector<OpenWindow> GtkHost::open_windows() const {
  std::vector<OpenWindow> open;
  for (const auto& [label, window] : windows_) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    // A window whose child is not a web view, or whose view has no address yet, is still listed,
    // with an empty URL.
    const char* uri = child && WEBKIT_IS_WEB_VIEW(child) ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child)) : nullptr;
    open.push_back(OpenWindow{label, uri ? uri : ""});
  }
  return open;
}

std::vector<OpenWindow> open_windows(ShellHost& host) {
  // A host of another kind yields an empty list, not an error.
  auto* gtk = dynamic_cast<GtkHost*>(&host);
  return gtk ? gtk->open_windows() : std::vector<OpenWindow>{};
}

}  // namespace pos::webshell
