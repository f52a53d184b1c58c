// The tray icon and its menu.
//
// The program's own StatusNotifierItem, with the menu exported over D-Bus,
// wherever a StatusNotifierWatcher takes it; its Activate (the left click)
// reaches the tray icon handler as a left click's release. Where no watcher
// is on the bus, or none took the item, an XEmbed icon stands in, until a
// watcher appears.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/context.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/shell.hpp"

namespace wexly::platform::gtk {

class DbusMenu;
class StatusNotifierItem;
class XembedIcon;

class TrayItem final : public TrayMenuItem {
 public:
  TrayItem(std::string id, std::string text, MainThread main);
  ~TrayItem() override;
  TrayItem(const TrayItem&) = delete;
  TrayItem& operator=(const TrayItem&) = delete;

  const std::string& id() const override { return id_; }
  Status set_text(std::string_view text) override;
  GtkWidget* widget() const { return item_; }

 private:
  std::string id_;
  MainThread main_;
  GtkWidget* item_ = nullptr;
};

struct TrayHandlers {
  std::function<void(const std::string& item_id)> item;
  std::function<void(const TrayIconEvent&)> icon;
};

class Tray {
 public:
  // Main thread only. `icon_dir`, a private folder that exists, receives the
  // icon file that tray hosts load. `item_id` is the Id hosts know the item by.
  static Result<std::unique_ptr<Tray>> create(const std::string& item_id, const app::Icon& icon,
                                              const std::string& icon_dir,
                                              const std::vector<std::shared_ptr<TrayMenuItem>>& items,
                                              TrayHandlers handlers);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The icon file is the process's own: it goes when the tray does, or at an
  // exit that skips destructors.
  void remove_icon_file() const;

 private:
  Tray() = default;
  void start_status_notifier(const std::string& item_id, const app::Icon& icon, const std::string& icon_dir);
  void show_xembed_icon(bool shown);
  void pop_menu_up_at_pointer();

  struct ItemLink {
    Tray* tray;
    TrayItem* item;
  };

  TrayHandlers handlers_;
  std::vector<std::unique_ptr<ItemLink>> links_;
  GtkWidget* menu_ = nullptr;
  GdkPixbuf* pixbuf_ = nullptr;
  std::string icon_path_;
  std::vector<std::shared_ptr<TrayMenuItem>> items_;
  std::unique_ptr<XembedIcon> xembed_;
  std::unique_ptr<DbusMenu> dbus_menu_;
  std::unique_ptr<StatusNotifierItem> status_notifier_;
};

}  // namespace wexly::platform::gtk
