// The tray icon and its menu.
//
// A StatusNotifierItem (ayatana-appindicator) with the menu exported over
// D-Bus. Where no StatusNotifier host runs, the indicator falls back to an
// XEmbed GtkStatusIcon: there its clicks reach the tray icon handler (a left
// click as a press then a release) and the other click opens the menu.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/context.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/shell.hpp"

typedef struct _AppIndicator AppIndicator;

namespace wexly::platform::gtk {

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
  // icon file that tray hosts load.
  static Result<std::unique_ptr<Tray>> create(const std::string& indicator_id, const app::Icon& icon,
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
  static GtkStatusIcon* fallback(AppIndicator* indicator);
  static void unfallback(AppIndicator* indicator, GtkStatusIcon* status_icon);
  static unsigned long indicator_type();

  struct ItemLink {
    Tray* tray;
    TrayItem* item;
  };

  TrayHandlers handlers_;
  std::vector<std::unique_ptr<ItemLink>> links_;
  GtkWidget* menu_ = nullptr;
  GdkPixbuf* pixbuf_ = nullptr;
  std::string icon_path_;
  AppIndicator* indicator_ = nullptr;
  std::vector<std::shared_ptr<TrayMenuItem>> items_;
};

}  // namespace wexly::platform::gtk
