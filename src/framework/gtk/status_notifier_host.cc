/*
 * Asks the StatusNotifier watcher one yes-or-no question over D-Bus, blocking the caller until
 * there is a reply or an error. A connection is opened first, private for a given address and
 * otherwise the shared session one. The property read follows, and its boxed value is checked for
 * type before it becomes the answer. Failures come back as text, distinct from a plain false.
 */
#include "framework/gtk/status_notifier_host.h"

#include <gio/gio.h>

namespace velto::framework::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Takes over the error: its text is copied before it is freed, so the caller must not use it
// again.
std::string take_message(GError* error) {
  std::string message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

}  // namespace

std::expected<bool, std::string> status_notifier_host_registered(const std::optional<std::string>& bus_address,
                                                                  std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  GDBusConnection* bus = nullptr;
  if (bus_address) {
    bus = g_dbus_connection_new_for_address_sync(
        bus_address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  } else {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  }
  if (bus == nullptr) return std::unexpected("session bus: " + take_message(error));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(timeout.count()), nullptr, &error);
  // Only the private connection is closed; the session one is shared across the process, and
  // closing it would cut off its other users.
  if (bus_address) g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return std::unexpected("IsStatusNotifierHostRegistered: " + take_message(error));
  GVariant* value = nullptr;
  // This gives a reference of its own, so value and reply are both released below.
  g_variant_get(reply, "(v)", &value);
  std::expected<bool, std::string> registered =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)
          ? std::expected<bool, std::string>(g_variant_get_boolean(value) != FALSE)
          : std::unexpected(std::string("IsStatusNotifierHostRegistered: not a boolean but ") +
                            g_variant_get_type_string(value));
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

}  // namespace velto::framework::gtk
