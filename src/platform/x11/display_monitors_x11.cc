// The display monitors family on X11: XRandR monitors, the window manager's work area, and the
// Xft.dpi resource read fresh from the root window (xrdb may change it while we run).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <mutex>

#include "platform/display_monitors.h"
#include "platform/x11/connection.h"
#include "platform/x11/properties.h"

namespace velto::platform {
namespace {

using x11::Connection;

// Rectangles are half-open, so two that only share an edge do not overlap and give the empty Rect.
// A monitor {0, 0, 1920, 1080} and an area {0, 27, 3840, 1080} give {0, 27, 1920, 1080}.
Rect intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return Rect{};
  return r;
}

std::int64_t distance_squared(const Rect& r, Point p) {
  // The last column inside is right - 1: with right = 1920, a point at x = 1920 is 1 away, not 0.
  // The sums are 64-bit because a gap of 70000 squared no longer fits 32 bits.
  std::int64_t dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - (r.right - 1) : 0);
  std::int64_t dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - (r.bottom - 1) : 0);
  return dx * dx + dy * dy;
}

// Holds only the display's name. Each query asks for the calling thread's connection and reads the
// server again, so no answer is cached between calls.
class X11Monitors final : public Monitors {
 public:
  explicit X11Monitors(std::string display_name) : display_name_(std::move(display_name)) {}

  std::vector<MonitorInfo> enum_display_monitors() override {
    Connection* c = Connection::for_this_thread(display_name_);
    if (c == nullptr) return {};
    std::vector<MonitorInfo> result;
    int count = 0;
    // True asks for active monitors only. The count starts at 0, so the loop is skipped if the
    // call returns early without setting it.
    XRRMonitorInfo* monitors = XRRGetMonitors(c->display(), c->root(), True, &count);
    for (int i = 0; i < count; ++i) {
      MonitorInfo info;
      // The name atom identifies a monitor for as long as it exists.
      info.handle = monitors[i].name;
      char* name = XGetAtomName(c->display(), monitors[i].name);
      if (name != nullptr) {
        info.device = name;
        XFree(name);
      }
      info.monitor = Rect{monitors[i].x, monitors[i].y, monitors[i].x + monitors[i].width,
                          monitors[i].y + monitors[i].height};
      info.primary = monitors[i].primary != 0;
      result.push_back(std::move(info));
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    if (result.empty()) {
      // A server without RandR monitors still has its one screen.
      result.push_back(MonitorInfo{1, "screen", Rect{0, 0, c->screen_width(), c->screen_height()}, {}, false});
    }
    // Must follow the fallback above, since mark_primary takes front() of the list; it also marks
    // the fallback screen, which is added as not primary.
    mark_primary(result);
    Rect work_area = desktop_work_area(c);
    for (auto& info : result) {
      // The work area is one rectangle for the whole desktop, so each monitor takes its own share.
      // One that lies wholly outside it keeps its full area.
      Rect work = intersect(info.monitor, work_area);
      info.work = work.width() > 0 ? work : info.monitor;
    }
    return result;
  }

  std::optional<MonitorInfo> monitor_info(Hmonitor monitor) override {
    for (auto& info : enum_display_monitors()) {
      if (info.handle == monitor) return info;
    }
    return std::nullopt;
  }

  std::optional<Hmonitor> monitor_from_point(Point point) override {
    auto monitors = enum_display_monitors();
    if (monitors.empty()) return std::nullopt;
    // Points into the local list, so only the handle is returned. The strict comparison below lets
    // the earlier monitor win a tie.
    const MonitorInfo* nearest = &monitors.front();
    for (const auto& info : monitors) {
      if (info.monitor.contains(point)) return info.handle;
      if (distance_squared(info.monitor, point) < distance_squared(nearest->monitor, point)) nearest = &info;
    }
    return nearest->handle;
  }

  std::optional<std::uint32_t> dpi_for_monitor(Hmonitor monitor) override {
    // The handle is only checked for existence: every monitor shares the system's one DPI.
    if (!monitor_info(monitor)) return std::nullopt;
    return dpi_for_system();
  }

  std::uint32_t dpi_for_system() override {
    Connection* c = Connection::for_this_thread(display_name_);
    if (c == nullptr) return kDefaultDpi;
    auto resources = x11::read_text(c->display(), c->root(), XA_RESOURCE_MANAGER, XA_STRING);
    if (!resources) return kDefaultDpi;
    static std::once_flag xrm_initialized;
    std::call_once(xrm_initialized, [] { XrmInitialize(); });
    XrmDatabase database = XrmGetStringDatabase(resources->c_str());
    if (database == nullptr) return kDefaultDpi;
    char* type = nullptr;
    XrmValue value{};
    std::uint32_t dpi = kDefaultDpi;
    // The value's address points into the database, so it is parsed before the database is
    // destroyed.
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
      // Xft.dpi may be written as a fraction ("96.5"); Windows DPI values are whole numbers.
      double parsed = 0;
      std::string_view text(value.addr);
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
      // Rounds halves away from zero, so 96.5 becomes 97. The range test also rejects NaN, and
      // anything refused leaves the default in place.
      if (error == std::errc() && parsed >= 1 && parsed < 10000) dpi = static_cast<std::uint32_t>(std::lround(parsed));
    }
    XrmDestroyDatabase(database);
    return dpi;
  }

 private:
  static void mark_primary(std::vector<MonitorInfo>& monitors) {
    if (std::ranges::any_of(monitors, &MonitorInfo::primary)) return;
    // Xvfb marks no monitor primary; Windows always has one, and it holds the screen origin.
    for (auto& info : monitors) {
      if (info.monitor.contains({0, 0})) {
        info.primary = true;
        return;
      }
    }
    monitors.front().primary = true;
  }

  static Rect desktop_work_area(Connection* c) {
    Rect screen{0, 0, c->screen_width(), c->screen_height()};
    // The property holds x, y, width and height for each desktop; four values cover the first. The
    // sizes become edges below: 0, 27, 1920, 1053 gives {0, 27, 1920, 1080}.
    auto area = x11::read_longs(c->display(), c->root(), c->atoms().net_workarea, XA_CARDINAL, 4);
    if (!area || area->size() < 4) return screen;
    auto x = static_cast<std::int32_t>((*area)[0]), y = static_cast<std::int32_t>((*area)[1]);
    return Rect{x, y, x + static_cast<std::int32_t>((*area)[2]), y + static_cast<std::int32_t>((*area)[3])};
  }

  std::string display_name_;
};

}  // namespace

bool set_process_dpi_awareness_per_monitor() { return true; }

std::shared_ptr<Monitors> default_monitors() { return std::make_shared<X11Monitors>(""); }

std::shared_ptr<Monitors> monitors_on_display(std::string_view display_name) {
  return std::make_shared<X11Monitors>(std::string(display_name));
}

}  // namespace velto::platform
