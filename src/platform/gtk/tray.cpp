// GtkStatusIcon is deprecated in GTK 3 but is still the only XEmbed tray
// icon there; it serves only as the fallback below.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "platform/gtk/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include "util/atomic_file.hpp"

namespace wexly::platform::gtk {
namespace {

constexpr const char* kTrayKey = "wexly-tray";
constexpr const char* kIconName = "wexly-desktop-tray";

Tray* tray_of(gpointer indicator) { return static_cast<Tray*>(g_object_get_data(G_OBJECT(indicator), kTrayKey)); }

MouseButton button_of(guint button) {
  switch (button) {
    case 1: return MouseButton::left;
    case 2: return MouseButton::middle;
    default: return MouseButton::right;
  }
}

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

unsigned long Tray::indicator_type() {
  // A subclass of the indicator whose only change is the fallback icon.
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "WexlyTrayIndicator", sizeof(AppIndicatorClass),
      [](gpointer klass, gpointer) {
        auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
        indicator_class->fallback = &Tray::fallback;
        indicator_class->unfallback = &Tray::unfallback;
      },
      sizeof(AppIndicator), nullptr, GTypeFlags(0));
  return type;
}

Result<std::unique_ptr<Tray>> Tray::create(const std::string& indicator_id, const app::Icon& icon,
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

  tray->indicator_ = static_cast<AppIndicator*>(g_object_new(
      static_cast<GType>(indicator_type()), "id", indicator_id.c_str(), "category", "ApplicationStatus",
      "icon-theme-path", icon_dir.c_str(), "icon-name", kIconName, nullptr));
  g_object_set_data(G_OBJECT(tray->indicator_), kTrayKey, tray.get());
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

Tray::~Tray() {
  for (const auto& link : links_) g_signal_handlers_disconnect_by_data(link->item->widget(), link.get());
  if (indicator_) {
    g_object_set_data(G_OBJECT(indicator_), kTrayKey, nullptr);
    g_object_unref(indicator_);
  }
  if (menu_) g_object_unref(menu_);
  if (pixbuf_) g_object_unref(pixbuf_);
  remove_icon_file();
}

void Tray::remove_icon_file() const {
  if (!icon_path_.empty()) ::unlink(icon_path_.c_str());
}

GtkStatusIcon* Tray::fallback(AppIndicator* indicator) {
  Tray* tray = tray_of(indicator);
  if (!tray) return nullptr;
  GtkStatusIcon* status = gtk_status_icon_new_from_pixbuf(tray->pixbuf_);
  auto on_button = +[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
    Tray* self = tray_of(data);
    if (!self || !self->handlers_.icon) return FALSE;
    TrayIconEvent tray_event;
    tray_event.button = button_of(event->button);
    tray_event.kind = event->type == GDK_2BUTTON_PRESS ? TrayIconEventKind::double_click : TrayIconEventKind::click;
    tray_event.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::up : ButtonState::down;
    if (event->type == GDK_3BUTTON_PRESS) return FALSE;
    self->handlers_.icon(tray_event);
    return FALSE;  // let GTK go on, so the other click still opens the menu
  };
  g_signal_connect(status, "button-press-event", G_CALLBACK(on_button), indicator);
  g_signal_connect(status, "button-release-event", G_CALLBACK(on_button), indicator);
  g_signal_connect(status, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                     if (Tray* self = tray_of(data)) gtk_menu_popup_at_pointer(GTK_MENU(self->menu_), nullptr);
                   }),
                   indicator);
  gtk_status_icon_set_visible(status, TRUE);
  return status;
}

void Tray::unfallback(AppIndicator*, GtkStatusIcon* status_icon) {
  gtk_status_icon_set_visible(status_icon, FALSE);
  g_object_unref(status_icon);
}

}  // namespace wexly::platform::gtk
