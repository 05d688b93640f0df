/*
 * Performs one synthetic click at a screen point and supplies the button names, event flags and
 * error texts that go with it. A click runs in a fixed order under the input lock: cursor placed,
 * button pressed, pause, button released. The first step that reports an error ends the sequence,
 * and its ClickError goes back to the caller.
 */
#include "click_controller/click_adapter.h"

#include <chrono>
#include <span>
#include <thread>

#include "platform/input_lock.h"

namespace velto::click_controller {
namespace {

constexpr auto kPressToRelease = std::chrono::milliseconds(20);

// One press or release where the cursor stands. Empty on success; the error when SendInput
// inserted a count that a single record cannot give.
std::expected<void, ClickError> send_button(platform::Input& input, std::uint32_t flag, std::string_view which) {
  const platform::InputRecord record = platform::MouseInput{.flags = flag};
  const unsigned inserted = input.send_input(std::span(&record, 1));
  if (inserted == 1) return {};
  if (inserted == 0) {
    // The legacy path; its outcome cannot be observed, so the click goes on as if it worked.
    input.mouse_event(flag, 0, 0, 0, 0);
    return {};
  }
  // A count of 2 for the press, for example, gives "SendInput inserted 2/1 down input".
  std::string text = "SendInput inserted ";
  text += std::to_string(inserted);
  text += "/1 ";
  text += which;
  text += " input";
  return std::unexpected(ClickError{ClickError::Kind::PlatformError, std::move(text)});
}

}  // namespace

std::string_view mouse_button_display_name(MouseButton button) {
  switch (button) {
    case MouseButton::right: return "Right";
    case MouseButton::middle: return "Middle";
    // Left leaves the switch for the final return, so a value outside the enum is also named
    // "Left"; the two flag functions below fall back to left in the same way.
    case MouseButton::left: break;
  }
  return "Left";
}

std::uint32_t press_flag(MouseButton button) {
  switch (button) {
    case MouseButton::right: return platform::kMouseEventRightDown;
    case MouseButton::middle: return platform::kMouseEventMiddleDown;
    case MouseButton::left: break;
  }
  return platform::kMouseEventLeftDown;
}

// Must map each button to the counterpart of its press_flag, or a click would leave the pressed
// button down.
std::uint32_t release_flag(MouseButton button) {
  switch (button) {
    case MouseButton::right: return platform::kMouseEventRightUp;
    case MouseButton::middle: return platform::kMouseEventMiddleUp;
    case MouseButton::left: break;
  }
  return platform::kMouseEventLeftUp;
}

std::string ClickError::display() const {
  switch (kind) {
    case Kind::InvalidParams: return "invalid params: " + text;
    case Kind::PermissionDenied: return "permission denied: " + text;
    case Kind::PlatformError: return "platform error: " + text;
    case Kind::UnsupportedPlatform: return "unsupported platform: " + text;
    // The one kind whose `text` is dropped, even if it is set.
    case Kind::AlreadyStopped: return "already stopped";
    case Kind::ThreadJoinFailed: return "thread join failed: " + text;
  }
  return text;
}

SendInputClickAdapter::SendInputClickAdapter(std::shared_ptr<platform::Input> input) : input_(std::move(input)) {}

std::expected<void, ClickError> SendInputClickAdapter::click(std::int32_t x, std::int32_t y,
                                                             MouseButton button) const {
  // Kept in a named local so that the lock lasts until return, past the release; an unnamed
  // temporary would end at this statement.
  auto hold = platform::hold_input();
  const platform::Point target{x, y};
  // The && skips the move when the cursor is already there; a failed move returns before any
  // button goes down.
  if (input_->cursor_pos() != target && !input_->set_cursor_pos(target)) {
    return std::unexpected(
        ClickError{ClickError::Kind::PlatformError, "SetCursorPos failed (possible permission issue)"});
  }
  if (auto pressed = send_button(*input_, press_flag(button), "down"); !pressed) return pressed;
  std::this_thread::sleep_for(kPressToRelease);
  return send_button(*input_, release_flag(button), "up");
}

}  // namespace velto::click_controller
