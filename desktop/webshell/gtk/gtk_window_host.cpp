// Windows beside the main one (the receipt window, later the viewers): label, URL, title and inner
// size. They share the web view's data but get no bridge, no user scripts and no windows of their
// own making; a label stays taken until its window closes.
#include <future>
#include <utility>

#include "desktop/webshell/gtk/gtk_host.h"

namespace pos::webshell {
namespace {

// Returning FALSE leaves every other decision to WebKit's default handling, so ordinary navigation
// goes on. TRUE says the request is settled here, after it has been ignored.
gboolean refuse_new_windows(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

// Called on the main thread it creates the window directly, since waiting there for a posted task
// would block the very loop that has to run it. From another thread it posts the work and blocks
// until the status comes back.
Status GtkWindowHost::create_window(const WindowRequest& request) {
  if (host_.on_main_thread()) return create_on_main(request);
  auto promise = std::make_shared<std::promise<Status>>();
  std::future<Status> made = promise->get_future();
  host_.post_to_main([this, request, promise] { promise->set_value(create_on_main(request)); });
  try {
    return made.get();
  } catch (const std::future_error&) {
    // The loop ended before the main thread got to it: the task was dropped with its promise.
    return fail("cannot open window " + request.label + ": the window system has stopped");
  }
}

// An unknown label is a normal answer here, `absent`, and not an error. The lookup and the focus
// test run in one task on the main thread, so the window cannot close between them.
Result<WindowFocus> GtkWindowHost::window_focus(const std::string& label) {
  auto ask = [this, label]() -> WindowFocus {
    GtkWindow* window = host_.window(label);
    if (!window) return WindowFocus::absent;
    return gtk_window_is_active(window) ? WindowFocus::focused : WindowFocus::unfocused;
  };
  if (host_.on_main_thread()) return ask();
  auto promise = std::make_shared<std::promise<WindowFocus>>();
  std::future<WindowFocus> answer = promise->get_future();
  host_.post_to_main([ask, promise] { promise->set_value(ask()); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail("cannot ask window " + label + ": the window system has stopped");
  }
}

void GtkWindowHost::unminimize_and_focus(const std::string& label) {
  // Holds the label by value because the posted task may run after the caller has returned. Nobody
  // waits for it, and a label without a window simply does nothing.
  auto raise = [this, label] {
    if (GtkWindow* window = host_.window(label)) {
      gtk_window_deiconify(window);
      gtk_window_present(window);
    }
  };
  if (host_.on_main_thread()) {
    raise();
  } else {
    host_.post_to_main(raise);
  }
}

// Runs on the main thread only. The checks come before any widget exists, so a refused request
// leaves nothing to undo.
Status GtkWindowHost::create_on_main(const WindowRequest& request) {
  if (request.label.empty()) return fail("a window needs a label");
  if (host_.label_in_use(request.label)) return fail("a window with label `" + request.label + "` already exists");
  if (!host_.web_context()) return fail("cannot open window " + request.label + ": the window system is not running");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", host_.web_context(), "user-content-manager", content,
      "is-controlled-by-automation", host_.config().automation ? TRUE : FALSE, nullptr));
  // The view keeps its own reference to the content manager, so the one from creation is dropped
  // here.
  g_object_unref(content);
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(refuse_new_windows), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* closing, gpointer) {
                     // A view outside any window is its own toplevel, hence the type test before
                     // the cast.
                     if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(closing)); GTK_IS_WINDOW(top)) {
                       gtk_window_close(GTK_WINDOW(top));
                     }
                   }),
                   nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), request.title.c_str());
  // Width and height fall back separately: a request for 300 x 0 opens at 300 x 600.
  gtk_window_set_default_size(GTK_WINDOW(window), request.inner_width > 0 ? request.inner_width : 400,
                              request.inner_height > 0 ? request.inner_height : 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The window owns this copy of its label and frees it when finalized, which comes after
  // "destroy", so the handler below can still read it.
  auto* label = new std::string(request.label);
  g_object_set_data_full(G_OBJECT(window), "webshell-label", label,
                         [](gpointer data) { delete static_cast<std::string*>(data); });
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* closing, gpointer self) {
                     auto* host = static_cast<GtkHost*>(self);
                     auto* label = static_cast<std::string*>(g_object_get_data(G_OBJECT(closing), "webshell-label"));
                     // Forgets the label only while it still maps to this very window, so a late
                     // destroy cannot drop another window's entry.
                     if (label && host->window(*label) == GTK_WINDOW(closing)) host->forget_window(*label);
                   }),
                   &host_);
  // Registered before loading and showing, so the label is already taken and can be looked up once
  // the window appears.
  host_.add_window(request.label, window);
  webkit_web_view_load_uri(view, request.url.c_str());
  gtk_widget_show_all(window);
  return {};
}

}  // namespace pos::webshell
