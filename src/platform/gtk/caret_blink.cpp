#include "platform/gtk/caret_blink.hpp"

#include <initializer_list>

namespace wexly::platform::gtk {

CaretBlinkLimit::CaretBlinkLimit() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean blink = FALSE;
  gint timeout_s = 0;
  g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout_s, nullptr);
  // GTK itself treats a timeout of G_MAXINT as "blink for ever".
  if (!blink || timeout_s <= 0 || timeout_s >= G_MAXINT / 1000) return;
  settings_ = GTK_SETTINGS(g_object_ref(settings));
  timeout_ms_ = static_cast<guint>(timeout_s) * 1000;
}

CaretBlinkLimit::~CaretBlinkLimit() {
  if (!settings_) return;
  if (timer_) g_source_remove(timer_);
  if (stopped_) gtk_settings_reset_property(settings_, "gtk-cursor-blink");
  g_object_unref(settings_);
}

void CaretBlinkLimit::watch(GtkWidget* widget) {
  if (!settings_) return;
  gtk_widget_add_events(widget, GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
  for (const char* signal : {"key-press-event", "button-press-event", "focus-in-event"})
    g_signal_connect(widget, signal, G_CALLBACK(&CaretBlinkLimit::on_input), this);
  input();
}

gboolean CaretBlinkLimit::on_input(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<CaretBlinkLimit*>(self)->input();
  return FALSE;  // the widget still gets the event
}

void CaretBlinkLimit::input() {
  if (stopped_) {
    // Back to the desktop's own value, which blinks (checked at start).
    gtk_settings_reset_property(settings_, "gtk-cursor-blink");
    stopped_ = false;
  }
  if (timer_) g_source_remove(timer_);
  timer_ = g_timeout_add(timeout_ms_, &CaretBlinkLimit::on_timeout, this);
}

gboolean CaretBlinkLimit::on_timeout(gpointer self_ptr) {
  auto* self = static_cast<CaretBlinkLimit*>(self_ptr);
  self->timer_ = 0;
  self->stopped_ = true;
  // WebKit hands the change to its web processes: the caret stays lit.
  g_object_set(self->settings_, "gtk-cursor-blink", FALSE, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace wexly::platform::gtk
