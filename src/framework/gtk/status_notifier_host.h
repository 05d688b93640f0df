// Whether a StatusNotifier host (the panel of most of today's desktops) shows tray items on a bus:
// the watcher org.kde.StatusNotifierWatcher has an owner and says a host is registered with it. The
// tray asks this once to choose between a StatusNotifier item and an XEmbed status icon.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace velto::framework::gtk {

// True when a host is registered, false when the watcher says none is; an error (naming the call
// that failed) when there is no bus, no watcher, or the watcher does not answer within `timeout`.
// Without `bus_address` the session bus is asked, through the connection the process shares. A
// watcher that is not running is never started for the question.
std::expected<bool, std::string> status_notifier_host_registered(
    const std::optional<std::string>& bus_address = std::nullopt,
    std::chrono::milliseconds timeout = std::chrono::seconds(2));

}  // namespace velto::framework::gtk
