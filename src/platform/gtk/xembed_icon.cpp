// GtkStatusIcon is deprecated in GTK 3 but is still the only XEmbed tray
// icon there.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "platform/gtk/xembed_icon.hpp"

namespace wexly::platform::gtk {
namespace {

// Any button other than 1 and 2, including 4 and up, is reported as a right click.
MouseButton button_of(guint button) {
  switch (button) {
    case 1: return MouseButton::left;
    case 2: return MouseButton::middle;
    default: return MouseButton::right;
  }
}

}  // namespace

XembedIcon::XembedIcon(GdkPixbuf* image, GtkWidget* menu, std::function<void(const TrayIconEvent&)> on_event)
    : icon_(gtk_status_icon_new_from_pixbuf(image)), menu_(menu), on_event_(std::move(on_event)) {
  // Press and release share one handler, which tells them apart by the event type.
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(&XembedIcon::on_button), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(&XembedIcon::on_button), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(&XembedIcon::on_popup_menu), this);
}

// Handlers are disconnected first, so hiding the icon and dropping the last reference can no
// longer call into this object while it is being destroyed.
XembedIcon::~XembedIcon() {
  g_signal_handlers_disconnect_by_data(icon_, this);
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
}

void XembedIcon::set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible); }

gboolean XembedIcon::on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* icon = static_cast<XembedIcon*>(self);
  // A triple press is dropped, and with no handler nothing is reported; FALSE leaves GTK's own
  // handling of the click untouched.
  if (event->type == GDK_3BUTTON_PRESS || !icon->on_event_) return FALSE;
  TrayIconEvent tray_event;
  tray_event.button = button_of(event->button);
  // GDK sends a plain press for each click and then a GDK_2BUTTON_PRESS for a quick second one, so
  // a double click arrives as press, release, press, double_click, release.
  tray_event.kind = event->type == GDK_2BUTTON_PRESS ? TrayIconEventKind::double_click : TrayIconEventKind::click;
  tray_event.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::up : ButtonState::down;
  icon->on_event_(tray_event);
  return FALSE;  // let GTK go on, so the other click still opens the menu
}

void XembedIcon::on_popup_menu(GtkStatusIcon*, guint, guint, gpointer self) {
  gtk_menu_popup_at_pointer(GTK_MENU(static_cast<XembedIcon*>(self)->menu_), nullptr);
}

}  // namespace wexly::platform::gtk
