#include "platform/gtk/tray.hpp"

#include <unistd.h>

#include <cstdio>

#include "platform/gtk/dbus_menu.hpp"
#include "platform/gtk/status_notifier_item.hpp"
#include "platform/gtk/xembed_icon.hpp"
#include "util/atomic_file.hpp"

namespace wexly::platform::gtk {
namespace {

constexpr const char* kIconName = "wexly-desktop-tray";

}  // namespace

TrayItem::TrayItem(std::string id, std::string text, MainThread main) : id_(std::move(id)), main_(main) {
  main_.call([&] {
    item_ = gtk_menu_item_new_with_label(text.c_str());
    g_object_ref_sink(item_);
    gtk_widget_show(item_);
  });
}

TrayItem::~TrayItem() {
  GtkWidget* item = item_;
  if (main_.is_current()) {
    g_object_unref(item);
  } else {
    main_.post([item] { g_object_unref(item); });
  }
}

Status TrayItem::set_text(std::string_view text) {
  return main_.call([&]() -> Status {
    gtk_menu_item_set_label(GTK_MENU_ITEM(item_), std::string(text).c_str());
    return ok_status();
  });
}

Result<std::unique_ptr<Tray>> Tray::create(const std::string& item_id, const app::Icon& icon,
                                           const std::string& icon_dir,
                                           const std::vector<std::shared_ptr<TrayMenuItem>>& items,
                                           TrayHandlers handlers) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
    return error("the tray icon has no pixels");
  std::unique_ptr<Tray> tray(new Tray());
  tray->handlers_ = std::move(handlers);
  tray->items_ = items;

  // Tray hosts load the icon by name from a folder they are told about.
  GdkPixbuf* view = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                             icon.width * 4, nullptr, nullptr);
  tray->pixbuf_ = gdk_pixbuf_copy(view);
  g_object_unref(view);
  // A new file renamed into place: whatever had the name before is replaced,
  // never written through. Only the user (as the tray host) reads it.
  gchar* png = nullptr;
  gsize png_size = 0;
  GError* err = nullptr;
  if (!gdk_pixbuf_save_to_buffer(tray->pixbuf_, &png, &png_size, "png", &err, nullptr)) {
    std::string text = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return error("cannot write the tray icon: " + text);
  }
  std::string icon_path = icon_dir + "/" + kIconName + ".png";
  Status written = util::replace_file_atomically(icon_path, std::string_view(png, png_size), 0600);
  g_free(png);
  if (!written) return error("cannot write the tray icon " + icon_path + ": " + written.error());
  tray->icon_path_ = icon_path;

  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  for (const auto& item : items) {
    auto* own = dynamic_cast<TrayItem*>(item.get());
    if (!own) return error("a tray menu item from another shell");
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), own->widget());
    auto& link = tray->links_.emplace_back(std::make_unique<ItemLink>(ItemLink{tray.get(), own}));
    g_signal_connect(own->widget(), "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       auto* entry = static_cast<ItemLink*>(data);
                       if (entry->tray->handlers_.item) entry->tray->handlers_.item(entry->item->id());
                     }),
                     link.get());
  }
  gtk_widget_show_all(tray->menu_);

  tray->start_status_notifier(item_id, icon, icon_dir);
  return tray;
}

// Without a session bus, or with the item refused there, the XEmbed icon
// is the tray icon from the start.
void Tray::start_status_notifier(const std::string& item_id, const app::Icon& icon, const std::string& icon_dir) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return show_xembed_icon(true);

  std::vector<DbusMenuEntry> entries;
  for (const auto& link : links_) entries.push_back({link->item->id(), link->item->widget()});
  dbus_menu_ = std::make_unique<DbusMenu>(entries, [this](const std::string& id) {
    if (handlers_.item) handlers_.item(id);
  });

  StatusNotifierItem::Look look;
  look.id = item_id;
  look.icon_theme_path = icon_dir;
  look.icon_name = kIconName;
  look.icon_width = icon.width;
  look.icon_height = icon.height;
  look.icon_argb = argb_from_rgba(icon.rgba);
  look.menu_path = DbusMenu::kObjectPath;
  StatusNotifierItem::Callbacks callbacks;
  // A host's Activate is a whole left click, told once it is done.
  callbacks.activate = [this] {
    if (handlers_.icon) handlers_.icon(TrayIconEvent{TrayIconEventKind::click, MouseButton::left, ButtonState::up});
  };
  callbacks.context_menu = [this] { pop_menu_up_at_pointer(); };
  callbacks.watched = [this](bool registered) { show_xembed_icon(!registered); };
  auto item = StatusNotifierItem::create(bus, std::move(look), std::move(callbacks));
  g_object_unref(bus);
  if (item) {
    status_notifier_ = std::move(*item);
  } else {
    std::fprintf(stderr, "wexly-desktop: %s; the tray icon is an XEmbed one\n", item.error().c_str());
    show_xembed_icon(true);
  }
}

// Made only when first needed: a tray that takes both kinds would show an
// XEmbed icon made at start for a moment beside the StatusNotifier one.
void Tray::show_xembed_icon(bool shown) {
  if (shown && !xembed_) {
    xembed_ = std::make_unique<XembedIcon>(pixbuf_, menu_, [this](const TrayIconEvent& event) {
      if (handlers_.icon) handlers_.icon(event);
    });
  }
  if (xembed_) xembed_->set_visible(shown);
}

// A host's ContextMenu follows a click on its icon, but brings no event of
// ours to place the menu by: it goes where the pointer is, with a stand-in
// for the click as the event that opened it.
void Tray::pop_menu_up_at_pointer() {
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  GdkScreen* screen = nullptr;
  GdkRectangle at{0, 0, 1, 1};
  gdk_device_get_position(pointer, &screen, &at.x, &at.y);
  GdkWindow* root = gdk_screen_get_root_window(screen);
  GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
  click->button.window = GDK_WINDOW(g_object_ref(root));
  click->button.time = GDK_CURRENT_TIME;
  click->button.button = GDK_BUTTON_SECONDARY;
  click->button.x = click->button.x_root = at.x;
  click->button.y = click->button.y_root = at.y;
  gdk_event_set_device(click, pointer);
  gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, click);
  gdk_event_free(click);
}

Tray::~Tray() {
  status_notifier_.reset();
  dbus_menu_.reset();
  xembed_.reset();
  for (const auto& link : links_) g_signal_handlers_disconnect_by_data(link->item->widget(), link.get());
  if (menu_) g_object_unref(menu_);
  if (pixbuf_) g_object_unref(pixbuf_);
  remove_icon_file();
}

void Tray::remove_icon_file() const {
  if (!icon_path_.empty()) ::unlink(icon_path_.c_str());
}

}  // namespace wexly::platform::gtk
