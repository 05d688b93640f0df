// The question that chooses the tray's kind, asked of a private bus in each state a desktop's bus
// can be in: nothing listening, no watcher, a watcher before any panel registered, a panel's host.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/gtk/status_notifier_host.h"
#include "support/session_bus.h"

namespace velto::framework::gtk {
namespace {

using velto::testing::SessionBus;
using velto::testing::StatusNotifierWatcher;

TEST(StatusNotifierHostTest, OnlyARegisteredHostCounts) {
  enum class Watcher { None, WithoutHost, WithHost };
  struct Case {
    const char* what;
    bool bus;
    Watcher watcher;
    std::optional<bool> answer;  // nullopt: an error
    const char* error_start;
  };
  const Case cases[] = {
      {"no bus listens at the address", false, Watcher::None, std::nullopt, "session bus: "},
      {"a bus without a watcher", true, Watcher::None, std::nullopt,
       "IsStatusNotifierHostRegistered: GDBus.Error:org.freedesktop.DBus.Error.NameHasNoOwner"},
      {"a watcher that no host registered with", true, Watcher::WithoutHost, false, ""},
      {"a watcher with a registered host", true, Watcher::WithHost, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    std::unique_ptr<StatusNotifierWatcher> watcher;
    if (c.watcher != Watcher::None) {
      watcher = std::make_unique<StatusNotifierWatcher>(bus, c.watcher == Watcher::WithHost);
      ASSERT_TRUE(watcher->ready());
    }
    std::string address = c.bus ? bus.address() : "unix:path=" + (bus.folder() / "nothing-here").string();
    auto registered = status_notifier_host_registered(address);
    if (c.answer) {
      ASSERT_TRUE(registered.has_value()) << registered.error();
      EXPECT_EQ(*registered, *c.answer);
    } else {
      ASSERT_FALSE(registered.has_value()) << *registered;
      EXPECT_TRUE(registered.error().starts_with(c.error_start)) << registered.error();
    }
  }
}

}  // namespace
}  // namespace velto::framework::gtk
