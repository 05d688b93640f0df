// The one-shot target picker: waits for the next left press anywhere on the screen (the press is
// passed on to the window under it), and answers where it was, which window and monitor lie there
// and, on request, a small capture around it. While it waits, the standard cursors show the pick
// cursor. One pick runs at a time; a cancel ends the waiting one; the wait is limited to 15 s.
//
// Every way out of a started pick goes through the teardown: the cursors are restored, the hook
// thread is stopped (the wait for it is bounded: a thread that does not end in time is left to end
// on its own, after which it reports nothing), and the slot is freed for the next pick.
//
// A Picker is the process-wide picker state (pick counter, active-pick slot, hook state); set-up
// makes one and keeps it for the life of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "picker/pick_cursor.h"
#include "picker/pick_hook.h"
#include "picker/pick_result.h"
#include "picker/pick_screen.h"

namespace velto::picker {

inline constexpr std::string_view kPickInProgress = "pick already in progress";
inline constexpr std::string_view kHookInitTimeout = "failed to init mouse hook (timeout)";
inline constexpr std::string_view kHookInitFailed = "failed to init mouse hook";
inline constexpr std::string_view kNoPickResult = "failed to receive pick result";
inline constexpr std::string_view kPickCancelled = "pick cancelled";
inline constexpr std::string_view kPickTimedOut = "timed out waiting for a click";

struct PickerOptions {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  Clock clock;  // the time the start and click waits measure; steady_clock::now when empty
  std::chrono::milliseconds start_timeout{2000};
  std::chrono::milliseconds click_timeout{15000};
  // How long the teardown waits for the hook thread to end (real time).
  std::chrono::milliseconds stop_timeout{2000};
};

class Picker {
 public:
  Picker(std::shared_ptr<PickHooks> hooks, std::shared_ptr<CursorSystem> cursors, std::shared_ptr<PickScreen> screen,
         PickerOptions options = {});
  ~Picker();
  Picker(const Picker&) = delete;
  Picker& operator=(const Picker&) = delete;

  // Runs one pick; blocks until the press, a cancel, the time-out or a failure. Errors:
  // kPickInProgress, kHookInitTimeout, kHookInitFailed, the hook's own start error, kNoPickResult,
  // kPickCancelled, kPickTimedOut.
  std::expected<PickResult, std::string> pick(bool window_anchored, bool capture_snapshot);

  // Ends the waiting pick, if any; never fails.
  void cancel();

 private:
  struct Shared;
  struct Mailbox;

  void teardown(std::uint64_t pick_id, std::unique_ptr<PickHookThread> hook_thread);
  PickResult build_result(std::int32_t x, std::int32_t y, bool window_anchored, bool capture_snapshot);
  std::chrono::steady_clock::time_point now() const;

  std::shared_ptr<PickHooks> hooks_;
  std::shared_ptr<CursorSystem> cursors_;
  std::shared_ptr<PickScreen> screen_;
  PickerOptions options_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace velto::picker
