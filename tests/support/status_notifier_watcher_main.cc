// velto_status_notifier_watcher: the smallest StatusNotifier watcher a tray test needs. It owns
// org.kde.StatusNotifierWatcher on the session bus of DBUS_SESSION_BUS_ADDRESS, accepts item and host
// registrations and reports on standard output:
//   ready                     the name is owned; clients may look for it now
//   item <bus name> <path>    an item registered (a bare bus name means the path /StatusNotifierItem)
// With --no-host it answers that no host is registered, as a watcher does before any panel starts.
// It ends on SIGTERM or when its bus goes away.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

struct Watcher {
  bool host = true;
  GPtrArray* items = g_ptr_array_new_with_free_func(g_free);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int exit_code = 0;
};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void on_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* watcher = static_cast<Watcher*>(data);
  const gchar* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    // Items name either their object path (on the sender's connection) or a bus name of their own.
    std::string name = service[0] == '/' ? sender : service;
    std::string path = service[0] == '/' ? service : "/StatusNotifierItem";
    std::string entry = name + path;
    g_ptr_array_add(watcher->items, g_strdup(entry.c_str()));
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", entry.c_str()), nullptr);
    say("item " + name + " " + path);
  } else {
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierHostRegistered", nullptr, nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data) {
  auto* watcher = static_cast<Watcher*>(data);
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(watcher->host);
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(reinterpret_cast<const gchar* const*>(watcher->items->pdata), watcher->items->len);
}

}  // namespace

int main(int argc, char** argv) {
  Watcher watcher;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-host") == 0) watcher.host = false;
  }
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (node == nullptr) {
    std::fprintf(stderr, "introspection data: %s\n", error->message);
    return 2;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "session bus: %s\n", error->message);
    return 2;
  }
  static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
  if (g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, &watcher, nullptr,
                                        &error) == 0) {
    std::fprintf(stderr, "register object: %s\n", error->message);
    return 2;
  }
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer) { say("ready"); },
      [](GDBusConnection*, const gchar* name, gpointer data) {
        // Another owner, or the bus went away.
        std::fprintf(stderr, "lost %s\n", name);
        auto* watcher = static_cast<Watcher*>(data);
        watcher->exit_code = 1;
        g_main_loop_quit(watcher->loop);
      },
      &watcher, nullptr);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) {
        g_main_loop_quit(static_cast<Watcher*>(data)->loop);
        return G_SOURCE_REMOVE;
      },
      &watcher);
  g_main_loop_run(watcher.loop);
  return watcher.exit_code;
}
