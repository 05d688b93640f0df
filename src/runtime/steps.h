// The steps of an attempt that talk to the window and the tools: the window selector of the task,
// the window rectangle, FocusWindow (a record only: the run never activates a window), ReadScreen
// through the read_screen tool, and the click step, the only place where a run clicks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "window_guard/window_selector.h"
#include "runtime/run_state.h"
#include "screen/screen_capture.h"
#include "trace/held_records.h"

namespace velto::runtime {

// The task's window, or the desktop window when the task names none. Error: ScreenCapture
// "WINDOW_NOT_FOUND" when there is no desktop window either.
std::expected<window_guard::WindowGuardSpec, RuntimeTaskError> target_window(const Run& run);

// The window's rectangle now. Error: the selector's, or ScreenCapture "WINDOW_RECT_UNAVAILABLE".
std::expected<screen::WindowRect, RuntimeTaskError> window_rect(const Run& run);

// Writes the "focus_window_ok" record and returns the step-list entry for the caller to append.
RuntimeStepRecord focus_window_step(Run& run, const AttemptContext& attempt);

struct CaptureRegion {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
};

struct ScreenRead {
  std::string image_ref;
  // The screen position of the capture's top-left pixel, when the tool reported it: a window partly
  // off the screen is captured clipped, so this differs from the window's corner.
  std::optional<std::pair<std::int32_t, std::int32_t>> origin;
};

// The scope of one look at the screen: the read and the search in its capture. The run's tool calls
// keep the capture in the scope's LookCaptures, where the search reads its pixels: its file is
// written beside the search (or, with Files::none, never), and the records this thread sends
// meanwhile, which name the file, wait until it is complete. finish(), or leaving the scope, waits
// for the file and then sends them.
class LookScope {
 public:
  explicit LookScope(Run& run, screen::LookCaptures::Files files = screen::LookCaptures::Files::beside);

  // Waits for the file, then sends the records; records sent afterwards go out at once, and the
  // run's later calls take files again. The error: the capture's file could not be written (a
  // ScreenCapture error with the text read_screen gives for it).
  std::expected<void, RuntimeTaskError> finish();

 private:
  std::optional<trace::HeldRecords> held_{std::in_place};  // declared first: ends after the write was waited for
  std::optional<screen::LookCaptures> captures_;
  std::optional<CapturesInUse> in_use_;
};

// Captures the desktop where the task's window is (optionally a window-relative region) through the
// read_screen tool. Errors: the selector's; StoppedByUser when a stop arrived during the call;
// ScreenCapture with the tool's code, "READ_SCREEN_FAILED" or "MISSING_IMAGE_REF".
std::expected<ScreenRead, RuntimeTaskError> read_screen_step(Run& run, const AttemptContext& attempt,
                                                             const std::optional<CaptureRegion>& region);

struct EdgeRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// {h, w, x, y}; width and height saturate in 32 bits and may be negative.
nlohmann::json rect_json(const EdgeRect& rect);

// Clicks once with the left button at (x, y) through the click tool. When the task names a real
// window (not the desktop), the click tool is given the run's window selector, so a click whose
// window is no longer in front is refused with the tool's foreground code. Errors: StoppedByUser
// (a stop on entry, or one taken before the input went out: no click; one taken while the click
// tool ran: the click then happened and the pages are told so), ToolDispatch with the tool's code or
// "TOOL_CLICK_FAILED". The click is sent under send_unless_stopped().
std::expected<void, RuntimeTaskError> click_step(Run& run, const AttemptContext& attempt, std::int32_t x,
                                                 std::int32_t y, const std::optional<CandidateSummary>& summary);

}  // namespace velto::runtime
