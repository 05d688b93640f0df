// A private D-Bus session bus for one test, and the StatusNotifier watcher that tray tests start on
// it (velto_status_notifier_watcher). The bus listens in a folder of its own and starts no services,
// so nothing of the desktop's own session reaches the test and nothing outlives it; both processes
// are stopped when their fixture goes out of scope.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/line_reader.h"
#include "support/temp_dir.h"

namespace velto::testing {

class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // The bus address for DBUS_SESSION_BUS_ADDRESS; empty when the daemon did not start.
  const std::string& address() const { return address_; }
  // The bus's own folder (its socket lives here), removed with the fixture.
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  TempDir folder_;
  pid_t pid_ = -1;
  std::string address_;
};

class StatusNotifierWatcher {
 public:
  // Owns org.kde.StatusNotifierWatcher on `bus`, answering IsStatusNotifierHostRegistered with
  // `host_registered`; returns once the name is owned (see ready()).
  explicit StatusNotifierWatcher(const SessionBus& bus, bool host_registered = true);
  ~StatusNotifierWatcher();
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  bool ready() const { return ready_; }

  struct Item {
    std::string bus_name;  // the unique name of the registering connection, or the item's own name
    std::string path;
  };
  // The next item that registers with the watcher; nullopt when none does within `timeout`.
  std::optional<Item> next_item(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  LineReader output_;
  bool ready_ = false;
};

}  // namespace velto::testing
