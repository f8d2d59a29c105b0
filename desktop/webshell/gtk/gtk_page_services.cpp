// What a browser does for the page unasked: downloads land in the user's Downloads folder, the
// page's own blob: documents open in viewer windows, and printing asks the system's print dialog.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtk/gtkunixprint.h>

#include "core/app/file_log.h"
#include "desktop/webshell/gtk/gtk_host.h"
#include "desktop/webshell/page_files.h"

namespace pos::webshell {
namespace {

constexpr const char* kFilePrinter = "Print to File";

// ---- downloads ----

// Kept on the download while it runs: where WebKit writes, the name it lands under, and whether
// it failed (WebKit signals "finished" after "failed" too).
struct DownloadState {
  std::filesystem::path folder;
  std::filesystem::path partial;
  std::string name;
  bool failed = false;
};

DownloadState* state_of(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "webshell-download"));
}

std::filesystem::path user_download_folder() {
  const char* home = g_get_home_dir();
  return download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), home ? home : "/");
}

void remove_partial(const DownloadState& state) {
  std::error_code ignored;
  std::filesystem::remove(state.partial, ignored);
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  auto* state = new DownloadState;
  g_object_set_data_full(G_OBJECT(download), "webshell-download", state,
                         [](gpointer data) { delete static_cast<DownloadState*>(data); });
  state->name = download_file_name(suggested ? suggested : "");
  state->folder = user_download_folder();
  std::error_code ec;
  std::filesystem::create_directories(state->folder, ec);
  if (ec) {
    state->failed = true;
    log_warn("app", "download " + state->name + " failed: cannot create " + state->folder.string() + ": " +
                        ec.message());
    webkit_download_cancel(download);
    return TRUE;
  }
  // WebKit writes under a hidden name of its own; only a complete file takes the final name, and
  // that move never replaces a file (names are numbered then, as browsers do).
  static std::atomic<unsigned> counter{0};
  state->partial = state->folder / ("." + state->name + "." + std::to_string(::getpid()) + "-" +
                                    std::to_string(++counter) + ".part");
  webkit_download_set_allow_overwrite(download, FALSE);
  gchar* uri = g_filename_to_uri(state->partial.c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  DownloadState* state = state_of(download);
  if (!state || state->failed) return;
  state->failed = true;
  remove_partial(*state);
  log_warn("app", "download " + state->name + " failed: " + (error ? error->message : "unknown error"));
}

void on_download_finished(WebKitDownload* download, gpointer) {
  DownloadState* state = state_of(download);
  if (!state || state->failed) return;
  Result<std::filesystem::path> placed = move_without_overwrite(state->partial, state->folder, state->name);
  if (!placed) {
    remove_partial(*state);
    log_warn("app", "download " + state->name + " failed: " + placed.error().message);
    return;
  }
  log_info("app", "downloaded " + placed->string());
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

// ---- viewer windows ----

const char* viewer_url(WebKitWebView* view) {
  return static_cast<const char*>(g_object_get_data(G_OBJECT(view), "webshell-viewer-url"));
}

gboolean viewer_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const char* own = viewer_url(view);
  // Its own document, and the documents WebKit's PDF viewer loads inside it.
  if ((own && uri == own) || uri.rfind("webkit-pdfjs-viewer:", 0) == 0 || uri == "about:blank") {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create_viewer(WebKitWebView* main_view, WebKitNavigationAction* action, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!is_page_blob_url(uri)) return nullptr;  // the policy let only these through
  // Related to the main view, so the page's blob: URL resolves in it. WebKit gives it the main view's
  // content manager whatever it is handed here; the bridge's scripts reach only documents of the
  // page's origin, so its blob: document gets none. It opens no windows of its own.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "related-view", main_view, "user-content-manager", content, "settings", settings,
      "is-controlled-by-automation", host->config().automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_set_data_full(G_OBJECT(view), "webshell-viewer-url", g_strdup(uri.c_str()), g_free);
  g_signal_connect(view, "decide-policy", G_CALLBACK(viewer_decide_policy), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* closing, gpointer) {
                     if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(closing)); GTK_IS_WINDOW(top)) {
                       gtk_window_close(GTK_WINDOW(top));
                     }
                   }),
                   nullptr);

  static unsigned viewers = 0;
  std::string label = "viewer-" + std::to_string(++viewers);
  while (host->label_in_use(label)) label = "viewer-" + std::to_string(++viewers);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), host->config().product_name.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_object_set_data_full(G_OBJECT(window), "webshell-label", new std::string(label),
                         [](gpointer data) { delete static_cast<std::string*>(data); });
  // Destroying the window frees it and its view.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* closing, gpointer self) {
                     auto* host = static_cast<GtkHost*>(self);
                     auto* label = static_cast<std::string*>(g_object_get_data(G_OBJECT(closing), "webshell-label"));
                     if (label && host->window(*label) == GTK_WINDOW(closing)) host->forget_window(*label);
                   }),
                   host);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* shown, gpointer) {
                     gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(shown)));
                   }),
                   nullptr);
  host->add_window(std::move(label), window);
  return GTK_WIDGET(view);
}

// ---- printing ----
//
// The print WebKit asks for is that of the frame that called print(): the page's, or a hidden
// frame's holding only a receipt. Only WebKit's own dialog path prints that frame
// (webkit_print_operation_run_dialog and _print always print the main frame), so the print signal
// is let through to it, and the dialog comes up modal on the window of the view.

// The tests' sink answers WebKit's dialog itself: once the dialog has found the "Print to File"
// printer the settings name, it is accepted as a user would, so the requesting frame is printed
// to the sink's file. Gives up after about two minutes (a dialog that never came).
struct DialogAnswer {
  int tries_left = 2400;
};

gboolean answer_print_dialog(gpointer data) {
  auto* answer = static_cast<DialogAnswer*>(data);
  bool answered = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it && !answered; it = it->next) {
    if (!GTK_IS_PRINT_UNIX_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(it->data));
    if (printer && g_strcmp0(gtk_printer_get_name(printer), kFilePrinter) == 0) {
      gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_OK);
      answered = true;
    }
  }
  g_list_free(windows);
  if (answered) return G_SOURCE_REMOVE;
  if (--answer->tries_left <= 0) {
    log_warn("app", "printing to the sink failed: the print dialog never offered the file printer");
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void print_into_sink(WebKitPrintOperation* operation, const std::filesystem::path& sink) {
  // Each print becomes print-<n>.pdf in the sink folder, named only once complete.
  static unsigned prints = 0;
  std::string name = "print-" + std::to_string(++prints) + ".pdf";
  auto* partial = new std::filesystem::path(sink / ("." + name + ".part"));
  auto* final_path = new std::filesystem::path(sink / name);
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, kFilePrinter);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gchar* uri = g_filename_to_uri(partial->c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  g_object_set_data_full(G_OBJECT(operation), "webshell-print-partial", partial,
                         [](gpointer data) { delete static_cast<std::filesystem::path*>(data); });
  g_object_set_data_full(G_OBJECT(operation), "webshell-print-final", final_path,
                         [](gpointer data) { delete static_cast<std::filesystem::path*>(data); });
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation* failed, GError* error, gpointer) {
                     g_object_set_data(G_OBJECT(failed), "webshell-print-failed", GINT_TO_POINTER(1));
                     log_warn("app", std::string("printing failed: ") + (error ? error->message : "unknown error"));
                   }),
                   nullptr);
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) {
                     auto* from = static_cast<std::filesystem::path*>(g_object_get_data(G_OBJECT(done), "webshell-print-partial"));
                     auto* to = static_cast<std::filesystem::path*>(g_object_get_data(G_OBJECT(done), "webshell-print-final"));
                     std::error_code ignored;
                     if (!from || !to) return;
                     if (g_object_get_data(G_OBJECT(done), "webshell-print-failed")) {
                       std::filesystem::remove(*from, ignored);
                     } else {
                       std::filesystem::rename(*from, *to, ignored);
                     }
                   }),
                   nullptr);
  g_timeout_add_full(G_PRIORITY_DEFAULT, 50, answer_print_dialog, new DialogAnswer,
                     [](gpointer data) { delete static_cast<DialogAnswer*>(data); });
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (!host->config().print_sink.empty()) print_into_sink(operation, host->config().print_sink);
  return FALSE;  // WebKit's dialog prints the requesting frame
}

}  // namespace

void attach_page_services(GtkHost& host, WebKitWebView* main_view) {
  g_signal_connect(host.web_context(), "download-started", G_CALLBACK(on_download_started), nullptr);
  g_signal_connect(main_view, "create", G_CALLBACK(on_create_viewer), &host);
  g_signal_connect(main_view, "print", G_CALLBACK(on_print), &host);
}

}  // namespace pos::webshell
