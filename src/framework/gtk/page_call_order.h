// The order in which a host reads its pages' calls, with the long ones read off the GTK thread. A
// request of a hundred thousand recorded events is tens of megabytes: parsing it, reading its
// arguments and starting its command held the GTK thread for seconds, and every window froze. A
// message of kReadElsewhereBytes or more is read and handed to its command by a worker; the messages
// that came after it (from any page of the host) wait until it has been handed over, then go in the
// order they came, so a stop sent behind a start still finds the start's run. The short ones are read
// at once on the thread that received them, as before. Used by web_window.cc, one per web host.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

namespace velto::framework::gtk {

// Below this a message is read where it arrived: a few milliseconds at most.
inline constexpr std::size_t kReadElsewhereBytes = 64 * 1024;

class PageCallOrder {
 public:
  using Work = std::move_only_function<void()>;
  // Runs work on another thread; false when it cannot (the program is ending), and the work is then
  // dropped.
  using Elsewhere = std::function<bool(Work)>;
  // Hands work back to the thread that receives the messages.
  using Back = std::function<void(Work)>;

  PageCallOrder(Elsewhere elsewhere, Back back);

  // On the receiving thread: `read` parses one message of `bytes` bytes and hands it to its command.
  // It runs now when nothing waits before it and the message is short; on another thread when it is
  // long (here, when no other thread will take it); otherwise once the messages before it went.
  void add(std::size_t bytes, Work read);

  // Runs `work` on another thread now, outside the order: the parse of a long message that starts
  // with its first part (page_bridge.h, PageMessageStream), which `add` hands to its command in turn
  // once the last part came. False when no other thread will take it.
  bool start_elsewhere(Work work);

 private:
  struct Pending {
    std::size_t bytes;
    Work read;
  };
  struct State {
    Elsewhere elsewhere;
    Back back;
    std::deque<Pending> waiting;
    bool reading_elsewhere = false;
  };
  static void drain(const std::shared_ptr<State>& state);

  // Shared with the work handed elsewhere, which may come back after the order's owner went.
  std::shared_ptr<State> state_;
};

}  // namespace velto::framework::gtk
