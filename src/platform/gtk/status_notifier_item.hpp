// The tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem at
// /StatusNotifierItem) over GDBus, the tray of KDE Plasma, XFCE's
// status-notifier plugin, GNOME's AppIndicator extension and the like.
//
// The item registers with org.kde.StatusNotifierWatcher whenever one is on
// the bus: at start, and again when a watcher appears later (a panel
// restarted, a tray started after the program). It is not a menu: a host
// sends Activate for the left click, and draws the exported menu (or calls
// ContextMenu) for the other one.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace wexly::platform::gtk {

class StatusNotifierItem {
 public:
  struct Look {
    std::string id;               // the Id hosts know the item by
    std::string icon_theme_path;  // a folder holding <icon_name>.png
    std::string icon_name;
    int icon_width = 0;
    int icon_height = 0;
    std::vector<std::uint8_t> icon_argb;  // ARGB32, each pixel in network byte order
    std::string menu_path;                // the com.canonical.dbusmenu object of this connection
  };

  struct Callbacks {
    std::function<void()> activate;
    std::function<void()> context_menu;
    // True once a watcher has taken the item; false when no watcher is on
    // the bus, it refused the item, or it went away.
    std::function<void(bool registered)> watched;
  };

  // Main thread only; the callbacks run there too. `bus` is the session bus.
  static Result<std::unique_ptr<StatusNotifierItem>> create(GDBusConnection* bus, Look look, Callbacks callbacks);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

 private:
  StatusNotifierItem() = default;
  void watch_for_watchers(const char* service_name);
  void register_with(const char* watcher);
  void set_watched(bool registered);
  GVariant* property(const char* name) const;

  static void method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                          GVariant*, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* get_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                GError**, gpointer self);

  Look look_;
  Callbacks callbacks_;
  GDBusConnection* bus_ = nullptr;
  std::string service_name_;  // what the watcher is told
  unsigned object_id_ = 0;
  unsigned name_id_ = 0;
  unsigned watch_id_ = 0;
  GCancellable* pending_ = nullptr;  // the registration under way
};

// ARGB32 in network byte order from straight RGBA, as IconPixmap carries it.
std::vector<std::uint8_t> argb_from_rgba(const std::vector<std::uint8_t>& rgba);

}  // namespace wexly::platform::gtk
