// The "window" plug-in: what the page does with its own frameless window. Commands act on the
// calling window; naming another label is refused.
#include <algorithm>
#include <cmath>
#include <utility>

#include "desktop/webshell/gtk/gtk_host.h"

namespace pos::webshell {
namespace {

// Width and height, or x and y, depending on the keys the caller names; in logical pixels once
// logical_pair has returned it.
struct Pair {
  double first = 0, second = 0;
};

// {"Logical": {a, b}}, {"Physical": {a, b}} or a plain {a, b} (logical); a physical value is
// divided by the window's scale factor.
Result<Pair> logical_pair(const PluginCall& call, std::string_view a, std::string_view b, int scale) {
  const Json* value = arg_optional(call, "value");
  std::string expected = "{Logical|Physical: {" + std::string(a) + ", " + std::string(b) + "}}";
  if (!value || !value->is_object()) return invalid_arg(call, "value", expected);
  const Json* inner = value;
  double divisor = 1;
  // "Logical" wins if both keys are present. With neither, `inner` stays on the value itself and
  // the divisor stays 1.
  if (auto logical = value->find("Logical"); logical != value->end()) {
    inner = &*logical;
  } else if (auto physical = value->find("Physical"); physical != value->end()) {
    inner = &*physical;
    // A physical 1600 x 900 on a window of scale 2 comes out as 800 x 450. The test keeps the
    // divisor from being zero.
    divisor = scale > 0 ? scale : 1;
  }
  auto first = inner->find(a);
  auto second = inner->find(b);
  // Only the outer value has been checked for being an object so far, so {"Logical": 5} is turned
  // away here. Numbers must be finite because callers round them to integers, which has no meaning
  // for infinity or NaN.
  if (!inner->is_object() || first == inner->end() || second == inner->end() || !first->is_number() ||
      !second->is_number() || !std::isfinite(first->get<double>()) || !std::isfinite(second->get<double>())) {
    return invalid_arg(call, "value", expected);
  }
  return Pair{first->get<double>() / divisor, second->get<double>() / divisor};
}

// What the commands share: the host, used to find the calling window, and static helpers that need
// nothing but the window. One instance serves the whole plug-in.
class WindowCommands {
 public:
  explicit WindowCommands(GtkHost& host) : host_(host) {}

  // The calling window, unless `label` names another one.
  Result<GtkWindow*> target(const PluginCall& call) const {
    std::string label = call.window_label;
    // A label that is not a string is ignored, and the call then acts on its own window.
    if (const Json* named = arg_optional(call, "label"); named && named->is_string()) label = named->get<std::string>();
    // Another window's label gets the same message as a window that does not exist.
    if (label != call.window_label) return fail("window " + label + " not found");
    GtkWindow* window = host_.window(label);
    if (!window) return fail("window " + label + " not found");
    return window;
  }

  static int scale(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

  // A window not yet realized has no GdkWindow; it reads as having no state flags, so
  // is_fullscreen answers false for it.
  static GdkWindowState state(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
  }

  // GTK measures in logical pixels while the page is given physical ones: 800 x 600 at scale 2 is
  // reported as 1600 x 1200.
  static Json physical_size(int width, int height, int scale) {
    return Json{{"width", width * scale}, {"height", height * scale}};
  }

  // The work area (the monitor less panels and docks) of the monitor the window is on.
  static bool work_area(GtkWindow* window, GdkRectangle& area) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // A window not yet realized is on no monitor, so the primary one stands in, and failing that
    // the first. False means there is no usable area, and callers must not read `area` then.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return false;
    gdk_monitor_get_workarea(monitor, &area);
    return area.width > 0 && area.height > 0;
  }

  // A resize lands only when the window manager answers, so a centre asked for straight after
  // one would centre the size the window still has (a grown window left where the small one was
  // centred). The size last asked for is kept on the window until a configure event shows it.
  static constexpr const char* kAskedSize = "pos-asked-size";

  static void remember_asked_size(GtkWindow* window, int width, int height) {
    // The marker makes sure the handler is connected once per window, however many resizes follow.
    if (!g_object_get_data(G_OBJECT(window), "pos-asked-size-watch")) {
      g_object_set_data(G_OBJECT(window), "pos-asked-size-watch", GINT_TO_POINTER(1));
      g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure* event, gpointer) {
                         auto* asked = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(widget), kAskedSize));
                         // Configure events also come for moves and for sizes on the way, so only
                         // one showing exactly the size asked for clears the record.
                         if (asked && asked->width == event->width && asked->height == event->height) {
                           g_object_set_data(G_OBJECT(widget), kAskedSize, nullptr);
                         }
                         // FALSE lets GTK's own configure handling run; TRUE would stop it.
                         return FALSE;
                       }),
                       nullptr);
    }
    auto* asked = g_new0(GdkRectangle, 1);
    asked->width = width;
    asked->height = height;
    // Storing a new record frees the one before it, so the latest request counts.
    g_object_set_data_full(G_OBJECT(window), kAskedSize, asked, g_free);
  }

  // Adds the area's origin so that panels and other monitors are respected: an 800 x 600 window in
  // a 1920 x 1050 area starting at (0, 30) moves to (560, 255). Without a work area the window
  // stays where it is.
  static void center(GtkWindow* window) {
    GdkRectangle area;
    if (!work_area(window, area)) return;
    int width = 0, height = 0;
    if (auto* asked = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(window), kAskedSize))) {
      width = asked->width;
      height = asked->height;
    } else {
      gtk_window_get_size(window, &width, &height);
    }
    gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  }

  static void toggle_maximize(GtkWindow* window) {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  }

  // Hands the move over to the window manager as a drag with button 1. The pointer's position is
  // asked of the device, in root coordinates, because the command arrives as a call from the page
  // and carries no coordinates.
  static void start_dragging(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, gtk_get_current_event_time());
  }

 private:
  // Not owned: the host must outlive every command that holds this object.
  GtkHost& host_;
};

using Body = std::function<Result<Json>(WindowCommands&, GtkWindow*, const PluginCall&)>;

// Wraps a body so that the target window is resolved afresh on each call and the body runs only
// with a window that was found. The closure shares ownership of `commands`, which therefore lives
// as long as any command made from it.
PluginCommand command(std::shared_ptr<WindowCommands> commands, std::string name, Body body) {
  return PluginCommand{std::move(name), CommandKind::sync,
                       [commands, body = std::move(body)](const PluginCall& call) -> Result<Json> {
                         Result<GtkWindow*> window = commands->target(call);
                         if (!window) return std::move(window).error();
                         return body(*commands, *window, call);
                       }};
}

// For commands that take no argument beyond the window and answer null. A plain function pointer
// is enough, so GTK's own functions can be passed as they are, and lambdas without captures too.
PluginCommand action(std::shared_ptr<WindowCommands> commands, std::string name, void (*act)(GtkWindow*)) {
  return command(std::move(commands), std::move(name), [act](WindowCommands&, GtkWindow* window, const PluginCall&) {
    act(window);
    return Result<Json>(Json(nullptr));
  });
}

}  // namespace

// Builds the command table around one shared WindowCommands. The entries keep that object alive
// but refer to the host only by reference.
Plugin window_plugin(GtkHost& host) {
  auto commands = std::make_shared<WindowCommands>(host);
  using W = WindowCommands;
  return Plugin{
      "window",
      {
          action(commands, "minimize", gtk_window_iconify),
          action(commands, "maximize", gtk_window_maximize),
          action(commands, "unmaximize", gtk_window_unmaximize),
          action(commands, "toggle_maximize", W::toggle_maximize),
          // The drag region's double click: only a window that may change size.
          action(commands, "internal_toggle_maximize",
                 [](GtkWindow* window) {
                   if (gtk_window_get_resizable(window)) W::toggle_maximize(window);
                 }),
          action(commands, "close", gtk_window_close),
          action(commands, "center", W::center),
          action(commands, "set_focus", gtk_window_present),
          action(commands, "start_dragging", W::start_dragging),
          command(commands, "set_fullscreen",
                  [](W&, GtkWindow* window, const PluginCall& call) -> Result<Json> {
                    // The argument is read before the window is touched, so a bad value changes
                    // nothing.
                    Result<bool> on = arg_bool(call, "value");
                    if (!on) return std::move(on).error();
                    if (*on) {
                      gtk_window_fullscreen(window);
                    } else {
                      gtk_window_unfullscreen(window);
                    }
                    return Json(nullptr);
                  }),
          command(commands, "set_size",
                  [](W&, GtkWindow* window, const PluginCall& call) -> Result<Json> {
                    Result<Pair> size = logical_pair(call, "width", "height", W::scale(window));
                    if (!size) return std::move(size).error();
                    // Tested before rounding, so 0.6 is refused instead of becoming 1.
                    if (size->first < 1 || size->second < 1) return invalid_arg(call, "value", "a size of at least 1 x 1");
                    // GTK keeps the size within the window's minimum; the work area bounds it
                    // from above, so a page asking for more room than the screen has gets the screen.
                    int width = static_cast<int>(std::lround(size->first));
                    int height = static_cast<int>(std::lround(size->second));
                    // Each side is bounded on its own: 3000 x 500 in a 1920 x 1050 area becomes
                    // 1920 x 500. Without a known work area the size passes unbounded.
                    if (GdkRectangle area; W::work_area(window, area)) {
                      width = std::min(width, area.width);
                      height = std::min(height, area.height);
                    }
                    gtk_window_resize(window, width, height);
                    // Records the bounded size, not the page's figure, so that a "center" sent
                    // straight after computes with the size GTK was asked for.
                    W::remember_asked_size(window, width, height);
                    return Json(nullptr);
                  }),
          command(commands, "set_min_size",
                  [](W&, GtkWindow* window, const PluginCall& call) -> Result<Json> {
                    // Starts out as zeros, so a call without a value sets a minimum of 0 x 0,
                    // which lifts an earlier one.
                    GdkGeometry hints{};
                    if (arg_optional(call, "value")) {
                      Result<Pair> size = logical_pair(call, "width", "height", W::scale(window));
                      if (!size) return std::move(size).error();
                      // Negative sides count as 0, since GTK reads a negative minimum as a request
                      // to use the widget's own size.
                      hints.min_width = static_cast<int>(std::lround(std::max(0.0, size->first)));
                      hints.min_height = static_cast<int>(std::lround(std::max(0.0, size->second)));
                    }
                    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
                    return Json(nullptr);
                  }),
          command(commands, "set_position",
                  [](W&, GtkWindow* window, const PluginCall& call) -> Result<Json> {
                    Result<Pair> position = logical_pair(call, "x", "y", W::scale(window));
                    if (!position) return std::move(position).error();
                    // Unlike a size, a position is not bounded, and negative coordinates pass
                    // through. A physical x of 300 at scale 2 moves the window to 150.
                    gtk_window_move(window, static_cast<int>(std::lround(position->first)),
                                    static_cast<int>(std::lround(position->second)));
                    return Json(nullptr);
                  }),
          command(commands, "is_fullscreen",
                  [](W&, GtkWindow* window, const PluginCall&) -> Result<Json> {
                    // Tells the state the window manager has put into effect, so it may still be
                    // false right after set_fullscreen.
                    return Json((W::state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
                  }),
          command(commands, "is_maximized",
                  [](W&, GtkWindow* window, const PluginCall&) -> Result<Json> {
                    return Json(gtk_window_is_maximized(window) != FALSE);
                  }),
          command(commands, "inner_size",
                  [](W&, GtkWindow* window, const PluginCall&) -> Result<Json> {
                    // The child's allocation leaves out any decorations GTK draws around it; a
                    // window without a child is measured itself.
                    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
                    GtkWidget* inner = child ? child : GTK_WIDGET(window);
                    return W::physical_size(gtk_widget_get_allocated_width(inner),
                                            gtk_widget_get_allocated_height(inner), W::scale(window));
                  }),
          command(commands, "outer_size",
                  [](W&, GtkWindow* window, const PluginCall&) -> Result<Json> {
                    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
                    // Before the window is realized there is no frame to measure, so the answer is
                    // 0 x 0.
                    if (!gdk) return W::physical_size(0, 0, 1);
                    GdkRectangle frame;
                    // The frame extents take in the window manager's title bar and borders, which
                    // is what sets this apart from inner_size.
                    gdk_window_get_frame_extents(gdk, &frame);
                    return W::physical_size(frame.width, frame.height, W::scale(window));
                  }),
          command(commands, "scale_factor",
                  [](W&, GtkWindow* window, const PluginCall&) -> Result<Json> { return Json(W::scale(window)); }),
      }};
}

}  // namespace pos::webshell
