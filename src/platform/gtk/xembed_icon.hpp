// The XEmbed tray icon (GtkStatusIcon), for trays without a
// StatusNotifierWatcher. Its button press and release reach the icon
// handler (a left click as a press, then a release); the other click pops
// the tray menu up.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/shell.hpp"

namespace wexly::platform::gtk {

class XembedIcon {
 public:
  // Main thread only; the icon is shown at once. `menu` (a GtkMenu) must
  // outlive the icon.
  XembedIcon(GdkPixbuf* image, GtkWidget* menu, std::function<void(const TrayIconEvent&)> on_event);
  ~XembedIcon();
  XembedIcon(const XembedIcon&) = delete;
  XembedIcon& operator=(const XembedIcon&) = delete;

  // A hidden icon leaves the tray; a shown one asks to be embedded again.
  void set_visible(bool visible);

 private:
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer self);

  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::function<void(const TrayIconEvent&)> on_event_;
};

}  // namespace wexly::platform::gtk
