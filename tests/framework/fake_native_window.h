// A native window without a display: it records every operation it is asked for (one text each,
// in order) and answers from a few settable facts, so that tests can check what the shell did to
// its windows. An operation named in fail_ops fails with "<op> failed".
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/native_window.h"

namespace velto::framework::testing {

// The window operations go through op(), which logs the text and then decides success from
// fail_ops. The queries log nothing and answer from the public fields, except inner_position(),
// which is fixed. A test sets the fields, runs the code under test, then compares ops().
class FakeNativeWindow : public NativeWindow {
 public:
  explicit FakeNativeWindow(std::string label) : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  // Calls record() directly, so fail_ops has no effect on it and delivery succeeds every time.
  std::expected<void, std::string> deliver_event(std::string_view event, std::string_view payload) override {
    record("event " + std::string(event) + " " + std::string(payload));
    return {};
  }

  // The flag changes before op() looks at fail_ops, so is_visible() reports true even when show is
  // made to fail.
  WindowResult show() override { visible = true; return op("show"); }
  WindowResult hide() override { visible = false; return op("hide"); }
  WindowResult set_focus() override { return op("set_focus"); }
  WindowResult minimize() override { return op("minimize"); }
  WindowResult unminimize() override { return op("unminimize"); }
  WindowResult close() override { return op("close"); }
  // The log reads "set_skip_taskbar on", while the name to put in fail_ops is only the part before
  // the space.
  WindowResult set_skip_taskbar(bool v) override { return op("set_skip_taskbar " + b(v)); }
  WindowResult set_always_on_top(bool v) override { return op("set_always_on_top " + b(v)); }
  WindowResult set_focusable(bool v) override { return op("set_focusable " + b(v)); }
  WindowResult set_decorations(bool v) override { return op("set_decorations " + b(v)); }
  WindowResult set_shadow(bool v) override { return op("set_shadow " + b(v)); }
  WindowResult set_maximizable(bool v) override { return op("set_maximizable " + b(v)); }
  WindowResult set_fullscreen(bool v) override { return op("set_fullscreen " + b(v)); }
  WindowResult set_title(std::string_view t) override { return op("set_title '" + std::string(t) + "'"); }
  WindowResult set_transparent_background() override { return op("set_transparent_background"); }
  WindowResult redraw_afresh() override { return op("redraw_afresh"); }
  WindowResult set_ignore_cursor_events(bool v) override { return op("set_ignore_cursor_events " + b(v)); }
  WindowResult set_position(Position p) override {
    return op("set_position " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  WindowResult set_size(Size s) override {
    return op("set_size " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  std::expected<Position, std::string> inner_position() override { return Position{10, 20}; }
  std::expected<Size, std::string> inner_size() override { return size; }
  std::expected<Size, std::string> outer_size() override {
    if (outer_size_fails) return std::unexpected(std::string("outer_size failed"));
    return size;
  }
  std::expected<double, std::string> scale_factor() override { return scale; }
  std::expected<std::optional<Monitor>, std::string> current_monitor() override { return current; }
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override { return primary; }
  // std::to_string prints six decimals, so a zoom of 1.5 is logged as "set_zoom 1.500000".
  WindowResult set_zoom(double zoom) override { return op("set_zoom " + std::to_string(zoom)); }
  WindowResult start_dragging() override { return op("start_dragging"); }
  WindowResult toggle_maximize() override { return op("toggle_maximize"); }
  bool is_visible() override { return visible; }
  std::uint64_t native_handle() override { return handle; }
  // Handlers add up; a later one does not replace an earlier one.
  void on_event(EventHandler handler) override { handlers.push_back(std::move(handler)); }

  // Sends `kind` to the handlers as the window system would; whether the close may go ahead.
  bool raise(WindowEventKind kind) {
    bool proceed = true;
    // h(kind) stands before && so that every handler is called even after one has refused; with
    // the operands swapped, the first false would skip the rest. With no handlers the result stays
    // true.
    for (auto& h : handlers) proceed = h(kind) && proceed;
    return proceed;
  }

  // Returns a copy, so the caller can compare it without the lock while other threads go on
  // recording.
  std::vector<std::string> ops() const {
    std::lock_guard lock(mutex_);
    return ops_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    ops_.clear();
  }

  std::set<std::string> fail_ops;
  Size size{680, 106};
  double scale = 1.0;
  // Fails outer_size() alone; inner_size() still answers with size.
  bool outer_size_fails = false;
  bool visible = false;
  std::uint64_t handle = 0;
  // Empty by default, so current_monitor() succeeds without a monitor while primary_monitor()
  // finds one.
  std::optional<Monitor> current;
  std::optional<Monitor> primary = Monitor{"screen", 0, 0, 1920, 1080, 1.0};
  std::vector<EventHandler> handlers;

 private:
  static std::string b(bool v) { return v ? "on" : "off"; }
  void record(std::string text) {
    std::lock_guard lock(mutex_);
    ops_.push_back(std::move(text));
  }
  WindowResult op(std::string text) {
    // Cuts the arguments off: "set_size 680x106" gives "set_size". Without a space find returns
    // npos and substr keeps the whole text, as for "hide".
    std::string name = text.substr(0, text.find(' '));
    // Logged before the failure check, so a failed operation still shows up in ops().
    record(text);
    if (fail_ops.contains(name)) return std::unexpected(name + " failed");
    return {};
  }

  std::string label_;
  // Guards ops_ only; mutable so that the const ops() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> ops_;
};

}  // namespace velto::framework::testing
