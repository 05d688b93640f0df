// The interface through which every synthetic mouse click passes (`ClickAdapter`) and its one
// implementation over the platform's input synthesis (`SendInputClickAdapter`). The auto-click loop
// clicks through the controller's adapter; the `click` tool through one its registry makes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "config/enums.h"
#include "platform/input.h"

namespace velto::click_controller {

// The button of a synthetic click or drag: left, right, middle, as the settings store it.
using MouseButton = config::ClickButtonPref;

// "Left", "Right" or "Middle": the names that tool results and logs show.
std::string_view mouse_button_display_name(MouseButton button);

// The MOUSEEVENTF flags that press and release the button.
std::uint32_t press_flag(MouseButton button);
std::uint32_t release_flag(MouseButton button);

struct ClickError {
  enum class Kind : std::uint8_t {
    InvalidParams,
    PermissionDenied,
    PlatformError,
    UnsupportedPlatform,
    AlreadyStopped,  // carries no text
    ThreadJoinFailed,
  };
  Kind kind = Kind::PlatformError;
  std::string text;

  // "platform error: " and the text, "already stopped", ...
  std::string display() const;
  bool operator==(const ClickError&) const = default;
};

class ClickAdapter {
 public:
  virtual ~ClickAdapter() = default;

  // Presses and releases `button` once at the screen point (physical pixels of the whole desktop).
  // Blocks the caller for at least the 20 ms between press and release.
  virtual std::expected<void, ClickError> click(std::int32_t x, std::int32_t y, MouseButton button) const = 0;
};

// Moves the cursor only when it is not already at the point, presses, waits 20 ms and releases;
// falls back to mouse_event when SendInput injects nothing. Holds the input lock for the whole
// click, so no other input of the program lands between the move and the release. Reports only
// PlatformError: "SetCursorPos failed (possible permission issue)" (nothing sent) or
// "SendInput inserted N/1 down input" / "... up input".
class SendInputClickAdapter final : public ClickAdapter {
 public:
  explicit SendInputClickAdapter(std::shared_ptr<platform::Input> input = platform::default_input());

  std::expected<void, ClickError> click(std::int32_t x, std::int32_t y, MouseButton button) const override;

 private:
  std::shared_ptr<platform::Input> input_;
};

}  // namespace velto::click_controller
