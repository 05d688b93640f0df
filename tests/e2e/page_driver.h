// Real pointer and keyboard input (XTest) on a page of the running program, and what a test script
// on that page reports: console lines "<tag> <JSON>" that the program echoes (VELTO_PAGE_CONSOLE=1).
// Points are page coordinates; the driver adds the main window's place on the screen. Every report
// holds the page's size as "viewport": [width, height].
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/page_reports.h"
#include "e2e/velto_process.h"
#include "e2e/x_windows.h"
#include "support/eventually.h"

namespace velto::testing {

inline std::vector<nlohmann::json> reports_of(const std::string& output, const std::string& tag) {
  return page_reports(output, tag);
}

class PageDriver {
 public:
  PageDriver(::Display* display, VeltoProcess& app, std::string tag = "E2E") : display_(display), app_(app), tag_(std::move(tag)) {}

  // The newest report that satisfies `match`, once the page has made it; nullopt after 30 s.
  std::optional<nlohmann::json> wait_report(const std::function<bool(const nlohmann::json&)>& match,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::optional<nlohmann::json> found;
    eventually(
        [&] {
          app_.wait_for_text("CONSOLE LOG " + tag_, std::chrono::milliseconds(100));
          auto all = reports_of(app_.output(), tag_);
          if (!all.empty() && match(all.back())) found = all.back();
          return found.has_value();
        },
        timeout);
    return found;
  }

  // Finds the main window and its place; false when it does not appear within 10 s.
  bool find_window() {
    std::optional<Window> main;
    if (!eventually([&] { return (main = x_windows::window_named(display_, app_.pid(), "Velto New")).has_value(); },
                    std::chrono::seconds(10))) {
      return false;
    }
    window_ = *main;
    Window child;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x_, &y_, &child);
    return true;
  }
  Window window() const { return window_; }

  // The newest report, or null before the first.
  nlohmann::json latest() {
    auto all = reports_of(app_.output(), tag_);
    return all.empty() ? nlohmann::json() : all.back();
  }

  // A left click at a page point given as [x, y], once the window and the page inside it have grown
  // to hold it: a click beside the window would take the focus away, which closes most dialogs.
  // False when they do not within 10 s.
  bool click(const nlohmann::json& point) {
    const int px = point[0].get<int>(), py = point[1].get<int>();
    const bool inside = eventually(
        [&] {
          auto g = x_windows::geometry_of(display_, window_);
          if (static_cast<int>(g.width) <= px || static_cast<int>(g.height) <= py) return false;
          app_.wait_for_text("CONSOLE LOG " + tag_, std::chrono::milliseconds(50));
          auto now = latest();
          return now.contains("viewport") && now["viewport"][0].get<int>() > px && now["viewport"][1].get<int>() > py;
        },
        std::chrono::seconds(10));
    if (!inside) return false;
    Window child;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x_, &y_, &child);
    XTestFakeMotionEvent(display_, -1, x_ + point[0].get<int>(), y_ + point[1].get<int>(), CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    return true;
  }

  // Types `text` key by key, with Shift where the keyboard map puts the character on the shifted level.
  void type(const std::string& text) {
    for (char c : text) {
      const KeySym sym = c == '@' ? XK_at : c == '.' ? XK_period : c == ' ' ? XK_space : static_cast<KeySym>(c);
      const KeyCode code = XKeysymToKeycode(display_, sym);
      const bool shift = XkbKeycodeToKeysym(display_, code, 0, 0) != sym;
      if (shift) key(XK_Shift_L, true);
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      if (shift) key(XK_Shift_L, false);
    }
    XSync(display_, False);
  }

  void press(KeySym sym) {
    key(sym, true);
    key(sym, false);
    XSync(display_, False);
  }

  void chord(KeySym modifier, KeySym sym) {
    key(modifier, true);
    key(sym, true);
    key(sym, false);
    key(modifier, false);
    XSync(display_, False);
  }

 private:
  void key(KeySym sym, bool press) { XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), press, CurrentTime); }

  ::Display* display_;
  VeltoProcess& app_;
  std::string tag_;
  Window window_ = 0;
  int x_ = 0, y_ = 0;
};

}  // namespace velto::testing
