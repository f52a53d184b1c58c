/*
 * Mirrors GTK menu items as a dbusmenu tree served on the session bus. The constructor hangs one
 * numbered child per entry under a root. It routes each child's activation to chosen_ and each
 * widget's label change to a relabel. Both signal handlers get a heap Link, owned by links_, as
 * user data. The destructor disconnects those handlers before it drops the server and the root.
 */
#include "platform/gtk/dbus_menu.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace wexly::platform::gtk {
namespace {

void set_label(DbusmenuMenuitem* item, GtkWidget* widget) {
  const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
  // A null label is exported as an empty one.
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label ? label : "");
}

}  // namespace

DbusMenu::DbusMenu(const std::vector<DbusMenuEntry>& entries, std::function<void(const std::string& id)> chosen)
    : chosen_(std::move(chosen)), root_(dbusmenu_menuitem_new_with_id(0)) {
  int number = 0;
  for (const DbusMenuEntry& entry : entries) {
    // Numbered from 1 in menu order: the root is 0.
    DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(++number);
    // Each Link lives on the heap, so the pointer passed to the signals stays valid when links_
    // reallocates.
    auto& link = links_.emplace_back(std::make_unique<Link>(Link{this, entry.id, entry.widget, item}));
    set_label(item, entry.widget);
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&DbusMenu::activated), link.get());
    g_signal_connect(entry.widget, "notify::label", G_CALLBACK(&DbusMenu::follow_label), link.get());
    dbusmenu_menuitem_child_append(root_, item);
    g_object_unref(item);  // the root holds it
  }
  server_ = dbusmenu_server_new(kObjectPath);
  dbusmenu_server_set_root(server_, root_);
}

DbusMenu::~DbusMenu() {
  for (const auto& link : links_) {
    // The widgets outlive the menu, so their handlers must go before the Links are freed.
    g_signal_handlers_disconnect_by_data(link->widget, link.get());
    g_signal_handlers_disconnect_by_data(link->item, link.get());
  }
  g_object_unref(server_);
  g_object_unref(root_);
}

void DbusMenu::follow_label(GObject*, GParamSpec*, gpointer data) {
  auto* link = static_cast<Link*>(data);
  set_label(link->item, link->widget);
}

void DbusMenu::activated(DbusmenuMenuitem*, guint, gpointer data) {
  auto* link = static_cast<Link*>(data);
  // With an empty chosen_ an activation does nothing.
  if (link->menu->chosen_) link->menu->chosen_(link->id);
}

}  // namespace wexly::platform::gtk
