// A scripted stand-in for the platform's input synthesis, for the failure paths a real X server
// cannot produce (SendInput inserting only part of the records, SetCursorPos refusing) and for
// showing that a refused call sends nothing at all. It records every call in order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "platform/input.h"
#include "window_guard/window_guard.h"

namespace velto::testing {

struct SentRecords {
  std::vector<platform::InputRecord> records;
};
struct MouseEventCall {
  std::uint32_t flags;
};
struct CursorMove {
  platform::Point point;
};
using InputCall = std::variant<SentRecords, MouseEventCall, CursorMove>;

class FakeInput : public platform::Input {
 public:
  // The first send_input call inserts at most this many records; later calls insert all.
  std::optional<unsigned> first_send_limit;
  // The n-th set_cursor_pos call (counted from 0) fails.
  std::optional<int> failing_cursor_move;
  std::uint32_t error = 5;
  std::vector<InputCall> calls;

  unsigned send_input(std::span<const platform::InputRecord> records) override {
    unsigned inserted = static_cast<unsigned>(records.size());
    if (first_send_limit && sends_++ == 0) inserted = std::min(inserted, *first_send_limit);
    calls.push_back(SentRecords{{records.begin(), records.begin() + inserted}});
    return inserted;
  }
  std::uint32_t last_error() override { return error; }
  void mouse_event(std::uint32_t flags, std::int32_t, std::int32_t, std::uint32_t, std::uint64_t) override {
    calls.push_back(MouseEventCall{flags});
  }
  bool set_cursor_pos(platform::Point point) override {
    const int index = cursor_moves_++;
    if (failing_cursor_move == index) return false;
    calls.push_back(CursorMove{point});
    cursor_ = point;
    return true;
  }
  std::optional<platform::Point> cursor_pos() override { return cursor_; }
  std::uint16_t key_state(std::uint16_t) override { return 0; }

 private:
  int sends_ = 0;
  int cursor_moves_ = 0;
  std::optional<platform::Point> cursor_;
};

// A window guard whose foreground check has a fixed answer and records what it was asked. The input
// tools must never activate a window: every ensure_foreground call is recorded so tests can say so.
class FakeGuard : public window_guard::WindowGuard {
 public:
  std::optional<window_guard::WindowGuardError> refusal;
  // The answer of the check of the window under a point, and the points it was asked about.
  std::optional<window_guard::WindowGuardError> point_refusal;
  mutable std::vector<std::pair<window_guard::WindowGuardSpec, platform::Point>> asked_at;
  // Runs inside each check of the window under a point.
  std::function<void()> on_point_check;
  mutable std::vector<window_guard::WindowGuardSpec> asked;
  mutable std::vector<window_guard::WindowGuardSpec> activated;

  std::expected<window_guard::GuardedWindow, window_guard::WindowGuardError> ensure_foreground(
      const window_guard::WindowGuardSpec& selector) const override {
    activated.push_back(selector);
    return window_guard::GuardedWindow{};
  }
  std::expected<void, window_guard::WindowGuardError> is_foreground(
      const window_guard::WindowGuardSpec& selector) const override {
    asked.push_back(selector);
    if (refusal) return std::unexpected(*refusal);
    return {};
  }
  std::expected<void, window_guard::WindowGuardError> is_under_point(const window_guard::WindowGuardSpec& selector,
                                                                     platform::Point point) const override {
    asked_at.emplace_back(selector, point);
    if (on_point_check) on_point_check();
    if (point_refusal) return std::unexpected(*point_refusal);
    return {};
  }
};

}  // namespace velto::testing
