/*
 * Puts the tray item on the session bus. create() exports the object and asks for a well-known
 * name; once that name is acquired or lost, watch_for_watchers() starts watching for the watcher.
 * Each time a watcher appears, register_with() sends it service_name_, and set_watched() passes
 * the outcome to the caller. Hosts' calls arrive through method_call and get_property, which read
 * look_ and callbacks_. pending_ holds the one registration in flight; the destructor cancels it
 * before dropping the watch, the name, the object and its bus reference.
 */
#include "platform/gtk/status_notifier_item.hpp"

#include <unistd.h>

#include <cstring>

namespace wexly::platform::gtk {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// No ToolTip, and the Title empty: hosts show either as the icon's tooltip.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
  // The XML is parsed on the first call and kept for the life of the process, so the returned
  // interface info stays valid for every registration.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return g_dbus_node_info_lookup_interface(node, kItemInterface);
}

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

std::vector<std::uint8_t> argb_from_rgba(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> argb(rgba.size());
  // Bytes past the last whole pixel stay zero. For example, RGBA {10,20,30,255} becomes ARGB
  // {255,10,20,30}.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(GDBusConnection* bus, Look look,
                                                                       Callbacks callbacks) {
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem());
  item->look_ = std::move(look);
  item->callbacks_ = std::move(callbacks);
  // The item holds its own reference to the bus, released in the destructor.
  item->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));

  // Static, so the table outlives any registration that points at it.
  static const GDBusInterfaceVTable vtable = {&StatusNotifierItem::method_call, &StatusNotifierItem::get_property,
                                              nullptr, {}};
  GError* err = nullptr;
  item->object_id_ =
      g_dbus_connection_register_object(bus, kItemPath, item_interface(), &vtable, item.get(), nullptr, &err);
  // Returning the error destroys the item. Its destructor skips the unregister because object_id_
  // is 0, and still drops the bus reference.
  if (item->object_id_ == 0) {
    std::string text = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return error("cannot export the tray item on D-Bus: " + text);
  }

  // The name hosts expect of an item; should it be taken, the connection's
  // own name serves as well.
  std::string name = std::string(kItemInterface) + "-" + std::to_string(::getpid()) + "-1";
  // With pid 4242, the name is "org.kde.StatusNotifierItem-4242-1". DO_NOT_QUEUE makes a taken
  // name end in the lost callback instead of waiting in line.
  item->name_id_ = g_bus_own_name_on_connection(
      bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const char* acquired, gpointer self) {
        static_cast<StatusNotifierItem*>(self)->watch_for_watchers(acquired);
      },
      [](GDBusConnection* connection, const char*, gpointer self) {
        // A null connection means the bus connection itself is gone, so there is nothing to
        // register on.
        if (connection) static_cast<StatusNotifierItem*>(self)->watch_for_watchers(nullptr);
      },
      item.get(), nullptr);
  // The name callbacks run later from the main loop, after the caller has the item.
  return item;
}

StatusNotifierItem::~StatusNotifierItem() {
  // Cancelling first makes a finishing registration callback see a cancelled error and leave the
  // freed item alone.
  if (pending_) {
    g_cancellable_cancel(pending_);
    g_object_unref(pending_);
  }
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  g_object_unref(bus_);
}

void StatusNotifierItem::watch_for_watchers(const char* service_name) {
  if (watch_id_) return;  // the name was lost after it was had: the watcher knows the item already
  const char* unique = g_dbus_connection_get_unique_name(bus_);
  // The fallback order is the acquired well-known name, then the connection's unique name, then an
  // empty string.
  service_name_ = service_name ? service_name : unique ? unique : "";
  // The appeared callback fires for a watcher already on the bus and again each time one appears
  // later, so a restarted panel gets the item once more.
  watch_id_ = g_bus_watch_name_on_connection(
      bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char* owner, gpointer self) {
        static_cast<StatusNotifierItem*>(self)->register_with(owner);
      },
      [](GDBusConnection*, const char*, gpointer self) {
        auto* item = static_cast<StatusNotifierItem*>(self);
        // The cancelled GCancellable stays in pending_ until the next register_with or the
        // destructor releases it.
        if (item->pending_) g_cancellable_cancel(item->pending_);
        item->set_watched(false);
      },
      this, nullptr);
}

void StatusNotifierItem::register_with(const char* watcher) {
  // Only one registration is in flight at a time; a newer watcher's call supersedes the old one.
  if (pending_) {
    g_cancellable_cancel(pending_);
    g_object_unref(pending_);
  }
  pending_ = g_cancellable_new();
  g_dbus_connection_call(
      bus_, watcher, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", service_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, pending_,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        GError* err = nullptr;
        // reply is null on any error, so a refused item and a failed call both report false.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
        if (reply) g_variant_unref(reply);
        // A cancelled call's item may be gone; a newer call or a vanished
        // watcher has decided already.
        if (!cancelled(err)) static_cast<StatusNotifierItem*>(self)->set_watched(reply != nullptr);
        if (err) g_error_free(err);
      },
      this);
}

void StatusNotifierItem::set_watched(bool registered) {
  // The watched callback may be empty; then the outcome is dropped.
  if (callbacks_.watched) callbacks_.watched(registered);
}

void StatusNotifierItem::method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                     GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // Answered first: the host waits for nothing that the handlers do.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Any other method, known to the interface or not, has already had its empty reply and does
  // nothing more.
  if (std::strcmp(method, "Activate") == 0) {
    if (item->callbacks_.activate) item->callbacks_.activate();
  } else if (std::strcmp(method, "ContextMenu") == 0) {
    if (item->callbacks_.context_menu) item->callbacks_.context_menu();
  }
  // SecondaryActivate (the middle click) and Scroll do nothing.
}

GVariant* StatusNotifierItem::get_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                           GError** error, gpointer self) {
  GVariant* value = static_cast<StatusNotifierItem*>(self)->property(name);
  // A null value becomes an UnknownProperty error for the host.
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

// Each value is built anew on every read from the current look_.
GVariant* StatusNotifierItem::property(const char* name) const {
  auto is = [name](const char* wanted) { return std::strcmp(name, wanted) == 0; };
  if (is("Category")) return g_variant_new_string("ApplicationStatus");
  if (is("Id")) return g_variant_new_string(look_.id.c_str());
  if (is("Title")) return g_variant_new_string("");
  if (is("Status")) return g_variant_new_string("Active");
  if (is("WindowId")) return g_variant_new_int32(0);
  if (is("IconThemePath")) return g_variant_new_string(look_.icon_theme_path.c_str());
  if (is("IconName")) return g_variant_new_string(look_.icon_name.c_str());
  if (is("ItemIsMenu")) return g_variant_new_boolean(FALSE);
  if (is("Menu")) return g_variant_new_object_path(look_.menu_path.c_str());
  if (is("IconPixmap")) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    // The array holds exactly one pixmap; look_.icon_argb's size in bytes is its element count,
    // with an element size of 1.
    g_variant_builder_add(&pixmaps, "(ii@ay)", look_.icon_width, look_.icon_height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, look_.icon_argb.data(),
                                                    look_.icon_argb.size(), 1));
    return g_variant_builder_end(&pixmaps);
  }
  // Names that match none of the above yield null, which get_property turns into an error.
  return nullptr;
}

}  // namespace wexly::platform::gtk
