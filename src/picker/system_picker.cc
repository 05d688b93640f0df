/*
 * Adapts the platform's mouse hook and system cursors to the interfaces the picker works with, and
 * joins them with the default screen into a Picker. Calls go down through the adapters, while
 * mouse events come back up through the callback given at start. The adapters keep no state beyond
 * the platform object they wrap.
 */
#include "picker/system_picker.h"

#include <utility>

#include "picker/pick_screen.h"

namespace velto::picker {
namespace {

// Messages are forwarded as plain numbers without translation, so a press is recognised only if
// both constants are equal.
static_assert(kWmLButtonDown == platform::kWmLButtonDown);

class PlatformHookThread final : public PickHookThread {
 public:
  explicit PlatformHookThread(std::unique_ptr<platform::HookThread> thread) : thread_(std::move(thread)) {}
  void stop() override { thread_->stop(); }

 private:
  std::unique_ptr<platform::HookThread> thread_;
};

class PlatformPickHooks final : public PickHooks {
 public:
  explicit PlatformPickHooks(std::shared_ptr<platform::Hooks> hooks) : hooks_(std::move(hooks)) {}

  std::expected<std::unique_ptr<PickHookThread>, std::string> start(
      std::function<void(const PickMouseEvent&)> on_event) override {
    platform::HookCallbacks callbacks;
    // Runs on the hook's own thread, so on_event must return quickly. Every mouse message is
    // passed on, moves and releases included; choosing the left press is left to the receiver.
    callbacks.mouse = [on_event = std::move(on_event)](const platform::MouseHookEvent& event) {
      on_event(PickMouseEvent{event.message, event.pt.x, event.pt.y});
    };
    auto started = hooks_->start_hooks(std::move(callbacks));
    if (!started) return std::unexpected(std::move(started.error()));
    return std::make_unique<PlatformHookThread>(std::move(*started));
  }

 private:
  std::shared_ptr<platform::Hooks> hooks_;
};

class PlatformCursorSystem final : public CursorSystem {
 public:
  explicit PlatformCursorSystem(std::shared_ptr<platform::SystemCursors> cursors) : cursors_(std::move(cursors)) {}

  std::expected<void, std::string> replace(const CursorPicture& picture, std::span<const std::uint32_t> ids) override {
    // Filled by position, so the order must stay that of CursorImage: size, hot spot, pixels.
    const platform::CursorImage image{picture.width, picture.height, picture.hot_x, picture.hot_y, picture.argb};
    return cursors_->replace(image, ids);
  }
  void restore() override { cursors_->restore(); }

 private:
  std::shared_ptr<platform::SystemCursors> cursors_;
};

}  // namespace

std::shared_ptr<PickHooks> platform_pick_hooks(std::shared_ptr<platform::Hooks> hooks) {
  return std::make_shared<PlatformPickHooks>(std::move(hooks));
}

std::shared_ptr<CursorSystem> platform_cursor_system(std::shared_ptr<platform::SystemCursors> cursors) {
  return std::make_shared<PlatformCursorSystem>(std::move(cursors));
}

std::shared_ptr<Picker> make_system_picker() {
  return std::make_shared<Picker>(platform_pick_hooks(platform::default_hooks()),
                                  platform_cursor_system(platform::default_system_cursors()), default_pick_screen());
}

// Needs no Picker, since the mark of a replacement is kept on the display.
bool restore_left_over_pick_cursors() { return platform::default_system_cursors()->restore_left_over(); }

}  // namespace velto::picker
