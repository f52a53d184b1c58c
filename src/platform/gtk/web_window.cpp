#include "platform/gtk/web_window.hpp"

#include <cmath>

#include "platform/gtk/bridge_script.hpp"
#include "platform/page_calls.hpp"

namespace wexly::platform::gtk {
namespace {

constexpr const char* kClosed = "the window has been closed";

// A page's pending call: the reply handle, released on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The result's JSON text as a value reply, an error's text as an error
  // reply; the page script parses the one and rejects with the other.
  void answer(const Result<std::string>& result) {
    if (result) {
      JSCValue* value = jsc_value_new_string(context_, result->c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
      return;
    }
    webkit_script_message_reply_return_error_message(reply_, reply_text(result.error()).c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

std::string string_property(JSCValue* object, const char* name, bool& ok) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  } else {
    ok = false;
  }
  if (value) g_object_unref(value);
  return out;
}

}  // namespace

Result<std::shared_ptr<WebWindow>> WebWindow::create(const WindowOptions& options, const WebEnvironment& web,
                                                     MainThread main, std::vector<std::string> command_windows,
                                                     CommandSink commands, Callbacks callbacks) {
  return main.call([&]() -> Result<std::shared_ptr<WebWindow>> {
    std::shared_ptr<WebWindow> self(new WebWindow(options.label, main));
    self->command_windows_ = std::move(command_windows);
    self->commands_ = std::move(commands);
    self->callbacks_ = std::move(callbacks);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(window);
    gtk_window_set_title(win, options.title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(std::lround(options.width)),
                                static_cast<int>(std::lround(options.height)));
    gtk_window_set_decorated(win, options.decorations);
    gtk_window_set_resizable(win, options.resizable);
    gtk_window_set_keep_above(win, options.always_on_top);
    if (options.transparent) {
      // An RGBA visual lets the compositor blend the page's own panel; the
      // window paints nothing of its own.
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
      // Start every frame from clear pixels, so translucent page content
      // never piles up over what the last frame left.
      g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                         cairo_save(cr);
                         cairo_set_source_rgba(cr, 0, 0, 0, 0);
                         cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                         cairo_paint(cr);
                         cairo_restore(cr);
                         return FALSE;
                       }),
                       nullptr);
    }
    // An undecorated GTK window draws no client-side shadow; nothing to do
    // for `shadow` beyond leaving decorations off.

    WebKitWebView* view = web.new_web_view();
    if (options.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    self->window_ = window;
    self->view_ = view;
    WebWindow* raw = self.get();
    g_signal_connect(webkit_web_view_get_user_content_manager(view),
                     (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(&WebWindow::on_script_message), raw);
    g_signal_connect(window, "delete-event", G_CALLBACK(&WebWindow::on_delete), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(&WebWindow::on_destroy), raw);

    std::string uri = std::string(kOwnOrigin) + "/" + options.page;
    webkit_web_view_load_uri(view, uri.c_str());
    if (options.visible) gtk_widget_show(window);
    return self;
  });
}

WebWindow::~WebWindow() {
  if (!window_) return;
  GtkWidget* window = window_;
  WebKitWebView* view = view_;
  WebWindow* raw = this;
  main_.call([window, view, raw] {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view), raw);
    g_signal_handlers_disconnect_by_data(window, raw);
    gtk_widget_destroy(window);
  });
}

// A close request (WM_DELETE_WINDOW) never destroys the window: the app
// decides, and the page keeps its state for the next show.
gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  if (self->callbacks_.close_requested) {
    std::string label = self->label_;
    self->callbacks_.close_requested(label);
  }
  return TRUE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(self->view_), self);
  self->window_ = nullptr;
  self->view_ = nullptr;
  // May drop the last reference to this object: nothing may follow.
  std::string label = self->label_;
  if (auto done = std::move(self->callbacks_.destroyed)) done(label);
}

int WebWindow::scale() const { return window_ ? std::max(1, gtk_widget_get_scale_factor(window_)) : 1; }

Result<std::optional<Monitor>> WebWindow::current_monitor() {
  return main_.call([&]() -> Result<std::optional<Monitor>> {
    if (!window_) return error(kClosed);
    gtk_widget_realize(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk) : nullptr;
    if (!monitor) return std::optional<Monitor>();
    GdkRectangle frame;
    gdk_monitor_get_geometry(monitor, &frame);
    int factor = std::max(1, gdk_monitor_get_scale_factor(monitor));
    // GDK reports application pixels; the app works in physical ones.
    return std::optional<Monitor>(
        Monitor{frame.x * factor, frame.y * factor, frame.width * factor, frame.height * factor, double(factor)});
  });
}

Result<PhysicalSize> WebWindow::outer_size() {
  return main_.call([&]() -> Result<PhysicalSize> {
    if (!window_) return error(kClosed);
    int width = 0, height = 0;
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk && gtk_widget_get_mapped(window_)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      // Not on screen yet: the size GTK will ask for when it maps the window.
      gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    }
    int factor = scale();
    return PhysicalSize{width * factor, height * factor};
  });
}

Status WebWindow::configure() {
  auto step = [](WebWindow& self) -> Status {
    if (!self.window_) return error(kClosed);
    GtkWindow* win = GTK_WINDOW(self.window_);
    // The X11 counterparts of a floating panel above everything on every
    // workspace: the type hint first, as window managers read it at map.
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_keep_above(win, TRUE);
    gtk_window_stick(win);
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
    return ok_status();
  };
  if (main_.is_current()) return step(*this);
  // From a worker: queued ahead of the requests that follow, not awaited.
  main_.post([step, weak = weak_from_this()] {
    if (auto self = weak.lock()) (void)step(*self);
  });
  return ok_status();
}

Status WebWindow::move_to(std::int32_t x, std::int32_t y) {
  return main_.call([&]() -> Status {
    if (!window_) return error(kClosed);
    double factor = scale();
    int to_x = static_cast<int>(std::floor(x / factor));
    int to_y = static_cast<int>(std::floor(y / factor));
    gtk_window_move(GTK_WINDOW(window_), to_x, to_y);
    // A hidden window: GTK moves it at the next map only when the position
    // differs from the one it last asked for, and knows nothing of a move by
    // the user or the window manager since. So the X window is moved now.
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk && !gtk_widget_get_mapped(window_)) gdk_window_move(gdk, to_x, to_y);
    return ok_status();
  });
}

Status WebWindow::show() {
  return main_.call([&]() -> Status {
    if (!window_) return error(kClosed);
    gtk_widget_show(window_);
    if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_raise(gdk);
    return ok_status();
  });
}

Status WebWindow::hide() {
  return main_.call([&]() -> Status {
    if (!window_) return error(kClosed);
    gtk_widget_hide(window_);
    return ok_status();
  });
}

Status WebWindow::focus() {
  return main_.call([&]() -> Status {
    if (!window_) return error(kClosed);
    gtk_window_present(GTK_WINDOW(window_));
    return ok_status();
  });
}

Status WebWindow::eval(std::string_view script) {
  return main_.call([&]() -> Status {
    if (!view_) return error(kClosed);
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return ok_status();
  });
}

Status WebWindow::open_devtools() {
  return main_.call([&]() -> Status {
    if (!view_) return error(kClosed);
    webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
    return ok_status();
  });
}

void WebWindow::deliver_event(const std::string& script) {
  if (!view_) return;
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !is_own_origin(uri)) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer self) {
  static_cast<WebWindow*>(self)->take_message(message, reply);
  return TRUE;
}

void WebWindow::take_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (auto admitted = admit_call(command_windows_, {label_, uri ? uri : ""}); !admitted) {
    webkit_script_message_reply_return_error_message(reply, admitted.error().c_str());
    return;
  }
  bool well_formed = jsc_value_is_object(message);
  std::string name = well_formed ? string_property(message, "cmd", well_formed) : std::string();
  std::string args = well_formed ? string_property(message, "args", well_formed) : std::string();
  if (!well_formed) {
    webkit_script_message_reply_return_error_message(reply, "malformed command call");
    return;
  }

  MainThread main = main_;
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, jsc_value_get_context(message)),
                                        [main](PendingReply* p) {
                                          if (main.is_current()) {
                                            delete p;
                                          } else {
                                            main.post([p] { delete p; });
                                          }
                                        });
  CommandCall call{std::move(name), std::move(args), [pending, main](Result<std::string> result) {
                     if (main.is_current()) {
                       pending->answer(result);
                     } else {
                       main.post([pending, result = std::move(result)] { pending->answer(result); });
                     }
                   }};
  commands_(std::move(call));
}

}  // namespace wexly::platform::gtk
