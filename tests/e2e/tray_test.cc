// The real program's tray on a desktop whose panel is a StatusNotifier host: a private session bus
// with a watcher that a host registered with. The program's item registers there; its menu, read and
// clicked over D-Bus as a panel does, brings the hidden main window back and ends the program.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/velto_process.h"
#include "e2e/x_windows.h"
#include "support/eventually.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace velto::testing::x_windows;
using velto::testing::eventually;
using velto::testing::SessionBus;
using velto::testing::StatusNotifierWatcher;
using velto::testing::TempDir;
using velto::testing::VeltoProcess;

// Owns one full reference. Replies from call() and values unpacked by item_property() arrive as
// full references, so the deleter's single unref releases them.
struct VariantFree {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantFree>;

// A connection of the test's own to the bus, making the calls a panel makes; each call waits for
// its reply.
class BusClient {
 public:
  explicit BusClient(const std::string& address) {
    GError* error = nullptr;
    // A private connection rather than GLib's shared one. The message-bus flag makes it say hello
    // to the bus daemon and get a name, without which calls could not be routed to other names.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // On failure the connection stays null and connected() tells the test, so the error's text is
    // dropped here.
    if (error) g_error_free(error);
  }
  ~BusClient() {
    if (connection_) g_object_unref(connection_);
  }
  bool connected() const { return connection_ != nullptr; }

  // Takes over a floating `args`, so callers pass a fresh g_variant_new and never unref it. The
  // reply is a tuple even for a single value, hence formats such as "(u)" and "(v)". A failure
  // comes back as the method's name and the bus error's message.
  std::expected<Variant, std::string> call(const std::string& name, const std::string& path, const char* interface,
                                           const char* method, GVariant* args) {
    GError* error = nullptr;
    // No reply type is given, so the reply's shape is not checked here and each caller's format
    // string must match it. The wait ends after 10,000 ms.
    GVariant* reply = g_dbus_connection_call_sync(connection_, name.c_str(), path.c_str(), interface, method, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
      // Copied before g_error_free releases the text it points to.
      std::string message = error->message;
      g_error_free(error);
      return std::unexpected(std::string(method) + ": " + message);
    }
    return Variant(reply);
  }

  // The item's property `property`, unwrapped.
  std::expected<Variant, std::string> item_property(const StatusNotifierWatcher::Item& item, const char* property) {
    auto reply = call(item.bus_name, item.path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
    if (!reply) return std::unexpected(reply.error());
    GVariant* value = nullptr;
    // Get wraps the property in a variant inside a tuple. "(v)" takes it out with a reference of
    // its own, so it outlives the reply.
    g_variant_get(reply->get(), "(v)", &value);
    return Variant(value);
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

// The defaults count: a menu may leave out a property that has its default value, so an entry
// without "visible" or "enabled" is shown and enabled.
struct MenuEntry {
  int id = 0;
  std::string label;
  bool visible = true;
  bool enabled = true;
};

// The top level of a com.canonical.dbusmenu layout: (revision, (id, properties, children)).
std::vector<MenuEntry> top_level_entries(GVariant* layout) {
  std::vector<MenuEntry> entries;
  // In (7, (0, {}, [a, b])), child 1 is the root entry and the root's child 2 is the array [a, b].
  // Each child getter returns a new reference, which is released below.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Array elements are variants, so each is unboxed before its id and properties can be read.
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* properties = nullptr;
    // The id is stored straight into the entry, the properties come as a new reference, and the
    // null skips deeper levels.
    g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
    const gchar* label = nullptr;
    // "&s" borrows the text from `properties`, so it must be copied into the entry before the
    // unref below.
    if (g_variant_lookup(properties, "label", "&s", &label)) entry.label = label;
    // "b" writes a gboolean, which is wider than bool, so the fields cannot be passed directly.
    gboolean flag = TRUE;
    if (g_variant_lookup(properties, "visible", "b", &flag)) entry.visible = flag;
    if (g_variant_lookup(properties, "enabled", "b", &flag)) entry.enabled = flag;
    entries.push_back(entry);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return entries;
}

TEST(TrayE2eTest, OnAStatusNotifierHostTheItemsMenuShowsTheMainWindowAndEndsTheProgram) {
  Display_ display;
  ::Display* d = display.get();
  ASSERT_NE(d, nullptr);
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  StatusNotifierWatcher watcher(bus);
  ASSERT_TRUE(watcher.ready());
  TempDir dir;
  auto script = dir / "tray.js";
  std::ofstream(script) << R"JS(
    const ipc = window.__VELTO_IPC__;
    if (ipc.label === 'new') ipc.invoke('minimize_to_tray').then(() => console.log('E2E hidden'));
  )JS";
  // Declared after the bus, the watcher and the folder, so it is destroyed first and the program
  // ends while they still exist.
  VeltoProcess app(dir / "home", {},
                   {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string(),
                    "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});

  auto item = watcher.next_item(30s);
  ASSERT_TRUE(item.has_value()) << app.output();
  BusClient panel(bus.address());
  ASSERT_TRUE(panel.connected());
  // The bus daemon itself names the process behind the item's bus name, so the check does not rest
  // on what the item says.
  auto owner = panel.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", g_variant_new("(s)", item->bus_name.c_str()));
  ASSERT_TRUE(owner.has_value()) << owner.error();
  guint32 pid = 0;
  g_variant_get(owner->get(), "(u)", &pid);
  EXPECT_EQ(static_cast<pid_t>(pid), app.pid()) << "the item is the program's own";

  auto status = panel.item_property(*item, "Status");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_STREQ(g_variant_get_string(status->get(), nullptr), "Active") << "hosts show only active items";
  // Hosts read the icon from the file the item names: the program's window icon, a PNG.
  auto icon = panel.item_property(*item, "IconName");
  ASSERT_TRUE(icon.has_value()) << icon.error();
  std::filesystem::path icon_path = g_variant_get_string(icon->get(), nullptr);
  // A missing or short file leaves zero bytes here, and the comparison with the eight-byte PNG
  // signature fails.
  std::string head(8, '\0');
  std::ifstream(icon_path, std::ios::binary).read(head.data(), 8);
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n") << icon_path;

  auto menu_path = panel.item_property(*item, "Menu");
  ASSERT_TRUE(menu_path.has_value()) << menu_path.error();
  const std::string menu = g_variant_get_string(menu_path->get(), nullptr);
  // "^as" reads names up to the null, so it must stay last.
  const char* const wanted[] = {"label", "visible", "enabled", nullptr};
  // Parent 0 is the menu's root and depth -1 asks for every level.
  auto layout = panel.call(item->bus_name, menu, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, wanted));
  ASSERT_TRUE(layout.has_value()) << layout.error();
  auto entries = top_level_entries(layout->get());
  // Fatal, because entries 0 and 1 are indexed from here on.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, "显示主窗口") << "the stand-in for the left click comes first";
  EXPECT_EQ(entries[1].label, "退出");
  for (const auto& entry : entries) EXPECT_TRUE(entry.visible && entry.enabled) << entry.label;

  // Without this wait, a window not yet mapped could pass for one hidden to the tray.
  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E hidden", 30s)) << app.output();
  std::optional<Window> main;
  ASSERT_TRUE(eventually([&] { return (main = window_named(d, app.pid(), "Velto New")).has_value(); }, 10s));
  ASSERT_TRUE(eventually([&] { return !geometry_of(d, *main).viewable; }, 10s)) << "hidden to the tray";

  auto clicked = [&](int id) {
    // The arguments are the entry's id, the event's name, its data and a timestamp; the data and
    // time are plain zeros.
    return panel.call(item->bus_name, menu, "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  };
  auto shown = clicked(entries[0].id);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_TRUE(eventually([&] { return geometry_of(d, *main).viewable; }, 10s)) << "the main window is back";

  // The program may end before it answers; its exit code tells.
  (void)clicked(entries[1].id);
  // wait_exit gives nullopt on a timeout or a signal, so a hang or a crash fails here as a nonzero
  // code does.
  EXPECT_EQ(app.wait_exit(10s), 0) << app.output();
}

}  // namespace
