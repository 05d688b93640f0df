// The hook thread: observes the user's mouse and keyboard for a recording or the keyboard-hook
// diagnosis, through the platform's low-level hooks (hooks.h), and sends what it sees as HookEvent
// messages to one consumer. Nothing is grabbed or swallowed. Each mouse or key event carries its
// window: the window under the pointer or the foreground window, chosen by select_event_window.
// The hook state (the current sender, the watched target, held buttons) is process-wide: one hook
// thread at a time uses it, which the recorder ensures (recorder.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hooks.h"
#include "platform/input.h"
#include "platform/system.h"
#include "platform/windows.h"
#include "recording/hook_event.h"

namespace velto::recording::windows_hook {

inline constexpr std::string_view kLogTarget = "velto_app::recording::windows_hook";
inline constexpr std::string_view kHookFailed = "recording_hook_failed";

// The platform families the hook thread uses; tests substitute the hooks (to count synthetic input
// as the user's) or the windows (to script a window system).
struct HookServices {
  std::shared_ptr<platform::Hooks> hooks;
  std::shared_ptr<platform::Windows> windows;
  std::shared_ptr<platform::System> system;
  std::shared_ptr<platform::Input> input;
};
HookServices default_services();

// Bit of each button in the held-buttons mask.
inline constexpr std::uint32_t kLeftBit = 1, kRightBit = 2, kMiddleBit = 4;

struct ThreadControl;

// The hooks of one recording or diagnosis. stop_hook_thread ends them; so does destruction.
class HookThread {
 public:
  HookThread() = default;
  HookThread(std::shared_ptr<ThreadControl> control, std::unique_ptr<platform::HookThread> hooks);
  HookThread(HookThread&&) noexcept;
  HookThread& operator=(HookThread&&) noexcept;
  ~HookThread();

 private:
  friend std::uint64_t stop_hook_thread(HookThread& thread);
  std::shared_ptr<ThreadControl> control_;
  std::unique_ptr<platform::HookThread> hooks_;  // none when the hooks could not be installed
};

// Stores `sender` as the current sender, resets the hook state (target, held buttons, active) and
// starts the platform's hooks on their own thread. Returns once they answered, at most 2 s: whether
// they were installed is reported on the channel (HookStatus, then Failed when they were not).
// Fails with "recording_hook_failed" when they did not answer in time; late hooks are taken down
// as soon as they come, so nothing is left running.
std::expected<HookThread, std::string> start_hook_thread(const HookServices& services, std::uint64_t target_window,
                                                         std::optional<std::uint32_t> target_pid, HookSender sender);

// Lets the hooks handle every event the window system delivered before the call (at most 5 s), then
// removes them and waits for their thread; the last event is then Stopped (when the hooks were
// installed). Answers how many delivered events were left unhandled because the bound ran out (0
// normally; logged when not). Safe to call twice.
std::uint64_t stop_hook_thread(HookThread& thread);

// Sends one event to the current sender; dropped when there is none.
void send_hook_event(HookEvent event);

// Changes the watched target (0: none) and re-arms the one TargetClosed report.
void set_target(std::uint64_t window, std::uint32_t pid);

// Set when the keyboard hook saw a key message while active; cleared only by its users.
std::atomic<bool>& keyboard_hook_seen();

// Which window an event belongs to.
enum class MousePhase { down, up, move };
struct WindowSelection {
  std::uint64_t event_window = 0;
  std::uint32_t event_pid = 0;
  std::uint64_t hit_window = 0;
  std::uint32_t hit_pid = 0;
  std::string_view reason;
};
// The window at `point` (its root owner), weighed against the foreground window `foreground` with
// its pid: the hit window when nothing is in the foreground or (for downs and moves) when it belongs
// to another program; the foreground window when the hit is the foreground, its root owner or of the
// same process, when there is no hit window, and for a release over another program.
WindowSelection select_event_window(platform::Windows& windows, platform::Point point, std::uint64_t foreground,
                                    std::uint32_t foreground_pid, MousePhase phase);

}  // namespace velto::recording::windows_hook
