/*
 * Takes or reuses a picture of the context's window and reports it with its geometry. In desktop
 * mode `plan_desktop` first turns the window and the optional region into a desktop-relative area,
 * which then replaces the caller's region and target. The cache key is built after that step, so
 * it describes the area really captured. A cache hit and a new capture both fill the same
 * `ScreenCapture`, from which the answer is built, with the plan adding the desktop fields.
 */
#include "tools/builtins/read_screen/read_screen_tool.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "screen/screen_capture.h"
#include "tools/latency.h"
#include "tools/tool_arguments.h"

namespace velto::tools {
namespace {

constexpr std::string_view kName = "read_screen";
constexpr std::string_view kMissingWindowContext = "MISSING_WINDOW_CONTEXT";
constexpr std::string_view kDesktopMode = "desktop";

using screen::CaptureArea;
using screen::WindowRect;

// Clamps instead of wrapping: 2147483647 + 10 stays 2147483647, so a far-off sum cannot come back
// as a negative coordinate.
std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// A region value counts when it is an integer of the signed 64-bit range; it is cut to its low 32
// bits. Anything else counts as 0.
std::int32_t region_value(const nlohmann::json& region, std::string_view key) {
  // For example, 4294967297 becomes 1, while a missing member or a text becomes 0.
  auto value = signed_argument(region, key);
  return value ? static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value))) : 0;
}

nlohmann::json rect_json(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return {{"x", x}, {"y", y}, {"w", w}, {"h", h}};
}
nlohmann::json rect_json(const WindowRect& r) { return rect_json(r.x, r.y, r.w, r.h); }

// Holds edges, not sizes: right and bottom lie just past the last pixel, so right - left is the
// width. The fields are 64-bit so that adding a 32-bit position and size cannot overflow.
struct ScreenRect {
  std::int64_t left, top, right, bottom;
};

// What the desktop path decides: the desktop-relative region to capture and the rectangles it
// reports.
struct DesktopPlan {
  WindowRect target;   // T
  WindowRect desktop;  // D
  ScreenRect visible;  // I
  CaptureArea region;
};

// Intersects the window with the region, then with the desktop, and refuses an empty result at
// either step. Take a window at (-100, 50) sized 800x600, a region of 200x100 at (10, 20) and a
// desktop of 1920x1080 at (0, 0). The region's edges on screen are -90, 70, 110, 170; clipping to
// the desktop gives 0, 70, 110, 170, so the captured area is 110x100 at (0, 70).
std::expected<DesktopPlan, std::string> plan_desktop(std::uint64_t target_hwnd, platform::Hwnd desktop,
                                                     const std::optional<CaptureArea>& region) {
  auto target = screen::capture_window_rect(target_hwnd);
  if (!target) return std::unexpected(target.error());
  auto bounds = screen::capture_window_rect(desktop);
  if (!bounds) return std::unexpected(bounds.error());
  const WindowRect& t = *target;
  const WindowRect& d = *bounds;
  ScreenRect s{t.x, t.y, std::int64_t{t.x} + t.w, std::int64_t{t.y} + t.h};
  if (region) {
    // A region without w or h arrives with 0 for it and is refused here.
    if (region->x < 0 || region->y < 0 || region->width <= 0 || region->height <= 0) {
      return std::unexpected(std::string(screen::kRegionOutOfBounds));
    }
    std::int64_t left = saturate(std::int64_t{t.x} + region->x);
    std::int64_t top = saturate(std::int64_t{t.y} + region->y);
    // A region reaching past the window is trimmed: in a window 800 wide, x 700 with w 300 leaves
    // 100. With x 800 nothing is left, and the next check refuses it.
    s = {left, top, std::min(left + region->width, std::int64_t{t.x} + t.w),
         std::min(top + region->height, std::int64_t{t.y} + t.h)};
    if (s.right - s.left <= 0 || s.bottom - s.top <= 0) return std::unexpected(std::string(screen::kRegionOutOfBounds));
  }
  ScreenRect i{std::max<std::int64_t>(s.left, d.x), std::max<std::int64_t>(s.top, d.y),
               std::min(s.right, std::int64_t{d.x} + d.w), std::min(s.bottom, std::int64_t{d.y} + d.h)};
  if (i.right - i.left <= 0 || i.bottom - i.top <= 0) return std::unexpected(std::string(screen::kRegionOutOfBounds));
  // The edges are on screen coordinates while the capture counts from the desktop's own corner,
  // hence the subtraction of its origin.
  CaptureArea area{saturate(i.left - d.x), saturate(i.top - d.y), saturate(i.right - i.left),
                   saturate(i.bottom - i.top)};
  return DesktopPlan{t, d, i, area};
}

// With context "100-7" and mode "window", no region gives "100-7-window-full-dpi1", and a 3x4
// region at (1, 2) gives "100-7-window-1-2-3-4-dpi1". Anything else that comes to change the
// picture has to enter the key too, or a lookup could return the wrong capture.
std::string dedup_key(const std::string& context_text, std::string_view capture_mode,
                      const std::optional<CaptureArea>& region) {
  // The mode is part of the key: a desktop region and a window region with the same numbers are
  // different pictures.
  std::string key = context_text + "-" + std::string(capture_mode);
  if (!region) return key + "-full-dpi1";
  for (std::int32_t value : {region->x, region->y, region->width, region->height}) key += "-" + std::to_string(value);
  return key + "-dpi1";
}

}  // namespace

ReadScreenTool::ReadScreenTool(std::shared_ptr<ReadScreenCache> cache) : cache_(std::move(cache)) {}

std::string_view ReadScreenTool::name() const { return kName; }

ToolDefinition ReadScreenTool::definition() const {
  nlohmann::json region = argument_schema("object", "裁剪区域（window-relative）");
  region["properties"] = {
      {"x", argument_schema("number", "X坐标")},
      {"y", argument_schema("number", "Y坐标")},
      {"w", argument_schema("number", "宽度")},
      {"h", argument_schema("number", "高度")},
  };
  nlohmann::json mode = argument_schema("string", "截图模式");
  // "fullscreen" and "desktop" lead to the same capture in `execute`. Nothing is required, so a
  // call without arguments captures the whole window.
  mode["enum"] = {"window", "fullscreen", "desktop"};
  mode["default"] = "window";
  return {std::string(kName), "截取目标窗口内容（默认整窗，可选区域裁剪）",
          object_schema({{"region", region}, {"mode", mode}})};
}

ToolResult ReadScreenTool::execute(const ToolContext& context, nlohmann::json args) const {
  Stopwatch timer;
  const std::string* mode_argument = string_argument(args, "mode");
  std::string mode = mode_argument != nullptr ? *mode_argument : "window";
  std::optional<CaptureArea> region;
  if (const nlohmann::json* given = object_argument(args, "region")) {
    region = CaptureArea{region_value(*given, "x"), region_value(*given, "y"), region_value(*given, "w"),
                         region_value(*given, "h")};
  }
  if (!context.window) return ToolResult::failed(std::string(kMissingWindowContext), timer.elapsed_ms());
  const window_guard::WindowGuardSpec& window = *context.window;
  // `mode` keeps the caller's word for the answer, while `capture_mode` steers the work:
  // "fullscreen" is reported as mode "fullscreen" with capture_mode "desktop".
  std::string capture_mode = mode == "fullscreen" ? std::string(kDesktopMode) : mode;
  std::uint64_t target_hwnd = window.hwnd.value_or(0);

  screen::CaptureTarget target{window.hwnd, window.pid};
  std::optional<DesktopPlan> desktop;
  platform::Hwnd desktop_hwnd = capture_mode == kDesktopMode ? screen::desktop_window() : 0;
  // With a desktop handle of 0 no plan is made, and the target window itself is captured.
  if (desktop_hwnd != 0) {
    auto plan = plan_desktop(target_hwnd, desktop_hwnd, region);
    if (!plan) return ToolResult::failed(plan.error(), timer.elapsed_ms());
    desktop = *plan;
    // From here the region is desktop-relative, for the key as well as the capture. A window that
    // has moved to another visible area therefore gets another key instead of the old picture.
    region = plan->region;
    // The target's pid is left out because it does not describe the desktop window.
    target = screen::CaptureTarget{desktop_hwnd, std::nullopt};
  }

  std::string context_text = std::to_string(target_hwnd) + "-" + std::to_string(window.pid.value_or(0));
  std::string key = dedup_key(context_text, capture_mode, region);

  screen::ScreenCapture capture;
  bool hit = false;
  if (auto entry = cache_->lookup(key)) {
    // The cache stores no window position, so it is measured again on a hit; the window may have
    // moved since the capture. If that fails, the call fails even though a picture was found.
    auto rect = screen::capture_window_rect(target_hwnd);
    if (!rect) return ToolResult::failed(rect.error(), timer.elapsed_ms());
    capture = {entry->path, "unchanged", entry->region, *rect, entry->width, entry->height};
    hit = true;
  } else {
    auto captured = screen::capture_to_png(target, region, context.captures);
    if (!captured) return ToolResult::failed(captured.error().text, timer.elapsed_ms());
    capture = std::move(*captured);
    // The 0 is a placeholder that `store` replaces with its own time. Failed captures return
    // earlier and are not cached.
    cache_->store(key, {capture.path, 0, capture.region, capture.width, capture.height});
  }

  // These three stay null outside the desktop path, so the answer has the same keys in both.
  nlohmann::json screen_region = nullptr, desktop_bounds = nullptr, target_rect = nullptr;
  nlohmann::json window_rect = rect_json(capture.window_rect);
  if (desktop) {
    const ScreenRect& i = desktop->visible;
    screen_region = rect_json(i.left, i.top, i.right - i.left, i.bottom - i.top);
    desktop_bounds = rect_json(desktop->desktop);
    target_rect = rect_json(desktop->target);
    // On a hit the capture's rectangle was measured from the target, on a miss it comes from
    // capturing the desktop. Using the plan's rectangle makes both report the target.
    window_rect = target_rect;
  }
  nlohmann::json data = {
      {"capture_hwnd", target.hwnd.value_or(0)},
      {"capture_mode", capture_mode},
      {"capture_region_screen", screen_region},
      {"capture_window_rect", desktop_bounds},
      {"crop_region", screen_region},
      {"dedup_hit", hit},
      {"desktop_bounds", desktop_bounds},
      {"height", capture.height},
      {"image_ref", capture.path},
      {"mode", mode},
      {"quality_hint", capture.status},
      {"region",
       {{"x", capture.region.x}, {"y", capture.region.y}, {"width", capture.region.width},
        {"height", capture.region.height}}},
      {"target_hwnd", target_hwnd},
      {"target_window_rect", target_rect},
      {"width", capture.width},
      {"window_ctx_hash", context_text},
      {"window_rect", window_rect},
  };
  return ToolResult::succeeded(std::move(data), timer.elapsed_ms());
}

}  // namespace velto::tools
