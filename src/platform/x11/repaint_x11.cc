// RepaintWatch on X11: a Damage object on the root window. The X server reports drawing into the
// root window itself (the background it paints where a window was unmapped) and a compositing
// manager draws every frame there, so the first report that meets the area after the watch began is
// the screen drawn again there.
#include "platform/repaint.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>

#include "platform/x11/connection.h"

namespace velto::platform {
namespace {

bool meets(const XRectangle& drawn, const Rect& area) {
  return drawn.x < area.right && drawn.y < area.bottom && drawn.x + drawn.width > area.left &&
         drawn.y + drawn.height > area.top;
}

class DamageRepaintWatch final : public RepaintWatch {
 public:
  DamageRepaintWatch(std::unique_ptr<x11::Connection> connection, int damage_event, Rect area)
      : connection_(std::move(connection)), damage_event_(damage_event), area_(area) {
    Display* display = connection_->display();
    damage_ = XDamageCreate(display, connection_->root(), XDamageReportRawRectangles);
    // A new damage object first reports the whole root as damaged: that report says nothing of
    // what is drawn from now on, so it is read and dropped before the watch counts as begun.
    XSync(display, False);
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
  }

  ~DamageRepaintWatch() override {
    XDamageDestroy(connection_->display(), damage_);
    XSync(connection_->display(), False);
  }

  bool wait(std::chrono::milliseconds bound) override {
    Display* display = connection_->display();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != damage_event_ + XDamageNotify) continue;
        const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
        if (meets(damage.area, area_)) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd readable{ConnectionNumber(display), POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(1, left.count()))) < 0) return false;
    }
  }

 private:
  std::unique_ptr<x11::Connection> connection_;
  int damage_event_;
  Rect area_;
  Damage damage_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<RepaintWatch>, std::string> watch_repaint(Rect area) {
  auto connection = x11::Connection::open("");
  if (!connection) return std::unexpected(std::string("XOpenDisplay: cannot reach the display"));
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(connection->display(), &event_base, &error_base)) {
    return std::unexpected(std::string("XDamageQueryExtension: the server has no Damage extension"));
  }
  int major = 1, minor = 1;
  if (!XDamageQueryVersion(connection->display(), &major, &minor)) {
    return std::unexpected(std::string("XDamageQueryVersion: the server refused the version"));
  }
  return std::make_unique<DamageRepaintWatch>(std::move(connection), event_base, area);
}

}  // namespace velto::platform
