// The tray menu exported over D-Bus (com.canonical.dbusmenu, libdbusmenu-
// glib), for StatusNotifier hosts, which draw the menu themselves. The
// exported items follow the texts of the GTK menu items they stand for.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace wexly::platform::gtk {

struct DbusMenuEntry {
  std::string id;     // what `chosen` is told
  GtkWidget* widget;  // the GtkMenuItem whose label the entry shows; outlives the menu
};

class DbusMenu {
 public:
  static constexpr const char* kObjectPath = "/MenuBar";

  // Main thread only. Exports `entries`, in order, at kObjectPath on the
  // session bus; a host's "clicked" on one calls `chosen` with its id.
  DbusMenu(const std::vector<DbusMenuEntry>& entries, std::function<void(const std::string& id)> chosen);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

 private:
  struct Link {
    DbusMenu* menu;
    std::string id;
    GtkWidget* widget;
    DbusmenuMenuitem* item;
  };
  static void follow_label(GObject* widget, GParamSpec*, gpointer link);
  static void activated(DbusmenuMenuitem*, guint, gpointer link);

  std::function<void(const std::string&)> chosen_;
  std::vector<std::unique_ptr<Link>> links_;
  DbusmenuMenuitem* root_ = nullptr;
  DbusmenuServer* server_ = nullptr;
};

}  // namespace wexly::platform::gtk
