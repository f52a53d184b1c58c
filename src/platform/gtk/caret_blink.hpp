// The text caret stops blinking after the desktop's blink timeout without
// input, as GTK's own entries do; a key press, a click or the window getting
// the focus again starts it anew. WebKit follows gtk-cursor-blink but not
// gtk-cursor-blink-timeout, and every blink repaints the whole see-through
// window on the CPU: a name prompt left open would cost a fifth of a core
// all day.
#pragma once

#include <gtk/gtk.h>

namespace wexly::platform::gtk {

class CaretBlinkLimit {
 public:
  // Reads the desktop's settings; does nothing at all when they say the
  // caret does not blink. Main thread only, like every member.
  CaretBlinkLimit();
  // Gives gtk-cursor-blink back to the desktop.
  ~CaretBlinkLimit();
  CaretBlinkLimit(const CaretBlinkLimit&) = delete;
  CaretBlinkLimit& operator=(const CaretBlinkLimit&) = delete;

  // Counts the widget's key presses, clicks and focus-ins as input. The
  // widget must not outlive this object.
  void watch(GtkWidget* widget);

 private:
  static gboolean on_input(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_timeout(gpointer self);
  void input();

  GtkSettings* settings_ = nullptr;
  guint timeout_ms_ = 0;
  guint timer_ = 0;
  bool stopped_ = false;
};

}  // namespace wexly::platform::gtk
