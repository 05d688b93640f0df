// System cursors on X11. XFixes changes, server-wide, the image of every cursor that carries a
// given name (toolkits name their cursors after the theme's names). Each standard Windows cursor
// stands for the names toolkits use for it. A root-window property marks a replacement in force,
// so that the next start can restore what a dead process left behind.
#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>

#include "platform/cursors.h"
#include "platform/x11/connection.h"
#include "platform/x11/properties.h"

namespace velto::platform {
namespace {

using x11::Connection;

constexpr const char* kMarker = "_VELTO_PICK_CURSORS";

struct CursorNames {
  std::uint32_t id;
  std::initializer_list<const char*> names;
};

// The theme names of each standard cursor: the X core names first, then the CSS names newer
// toolkits use.
const CursorNames kCursorNames[] = {
    {kCursorNormal, {"left_ptr", "default", "arrow", "top_left_arrow"}},
    {kCursorIBeam, {"xterm", "text"}},
    {kCursorCross, {"crosshair", "cross", "tcross"}},
    {kCursorUp, {"center_ptr", "up-arrow"}},
    {kCursorSizeNwse, {"bottom_right_corner", "top_left_corner", "nwse-resize", "size_fdiag"}},
    {kCursorSizeNesw, {"bottom_left_corner", "top_right_corner", "nesw-resize", "size_bdiag"}},
    {kCursorSizeWe, {"sb_h_double_arrow", "ew-resize", "left_side", "right_side", "col-resize"}},
    {kCursorSizeNs, {"sb_v_double_arrow", "ns-resize", "top_side", "bottom_side", "row-resize"}},
    {kCursorSizeAll, {"fleur", "move", "all-scroll"}},
    {kCursorHand, {"hand2", "hand1", "pointer", "hand"}},
};

// The core-font glyph of the names that have one, for displays without a cursor theme.
unsigned font_shape(std::string_view name) {
  struct Shape {
    std::string_view name;
    unsigned shape;
  };
  static constexpr Shape kShapes[] = {
      {"left_ptr", XC_left_ptr}, {"top_left_arrow", XC_top_left_arrow}, {"arrow", XC_arrow},
      {"xterm", XC_xterm}, {"crosshair", XC_crosshair}, {"cross", XC_cross}, {"tcross", XC_tcross},
      {"center_ptr", XC_center_ptr}, {"bottom_right_corner", XC_bottom_right_corner},
      {"top_left_corner", XC_top_left_corner}, {"bottom_left_corner", XC_bottom_left_corner},
      {"top_right_corner", XC_top_right_corner}, {"sb_h_double_arrow", XC_sb_h_double_arrow},
      {"left_side", XC_left_side}, {"right_side", XC_right_side}, {"sb_v_double_arrow", XC_sb_v_double_arrow},
      {"top_side", XC_top_side}, {"bottom_side", XC_bottom_side}, {"fleur", XC_fleur}, {"hand2", XC_hand2},
      {"hand1", XC_hand1},
  };
  for (const auto& s : kShapes)
    if (s.name == name) return s.shape;
  return XC_left_ptr;
}

class X11SystemCursors final : public SystemCursors {
 public:
  explicit X11SystemCursors(std::string display_name) : display_name_(std::move(display_name)) {}

  std::expected<void, std::string> replace(const CursorImage& image, std::span<const std::uint32_t> ids) override {
    if (image.width <= 0 || image.height <= 0 || image.argb.size() != static_cast<std::size_t>(image.width) * image.height) {
      return std::unexpected("cursor image is malformed");
    }
    Connection* c = Connection::for_this_thread(display_name_);
    if (c == nullptr) return std::unexpected("XOpenDisplay failed: cannot reach the X display");
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(c->display(), &event_base, &error_base)) {
      return std::unexpected("the X server cannot change cursors (no XFIXES)");
    }
    XcursorImage* picture = XcursorImageCreate(image.width, image.height);
    if (picture == nullptr) return std::unexpected("XcursorImageCreate failed");
    picture->xhot = static_cast<XcursorDim>(std::clamp(image.hot_x, 0, image.width - 1));
    picture->yhot = static_cast<XcursorDim>(std::clamp(image.hot_y, 0, image.height - 1));
    // Xcursor wants premultiplied alpha.
    for (std::size_t i = 0; i < image.argb.size(); ++i) {
      std::uint32_t p = image.argb[i], a = p >> 24;
      auto channel = [&](int shift) { return (((p >> shift) & 0xff) * a / 255) << shift; };
      picture->pixels[i] = (a << 24) | channel(16) | channel(8) | channel(0);
    }
    mark(c, true);
    for (std::uint32_t id : ids) {
      for (const auto& entry : kCursorNames) {
        if (entry.id != id) continue;
        for (const char* name : entry.names) {
          Cursor cursor = XcursorImageLoadCursor(c->display(), picture);
          if (cursor == None) {
            XcursorImageDestroy(picture);
            return std::unexpected("XcursorImageLoadCursor failed");
          }
          put_in_place(c, cursor, name);
        }
      }
    }
    XcursorImageDestroy(picture);
    XSync(c->display(), False);
    return {};
  }

  void restore() override {
    Connection* c = Connection::for_this_thread(display_name_);
    if (c == nullptr) return;
    for (const auto& entry : kCursorNames) {
      for (const char* name : entry.names) {
        Cursor theme = XcursorLibraryLoadCursor(c->display(), name);
        if (theme == None) theme = XCreateFontCursor(c->display(), font_shape(name));
        put_in_place(c, theme, name);
      }
    }
    mark(c, false);
    XSync(c->display(), False);
  }

  bool restore_left_over() override {
    Connection* c = Connection::for_this_thread(display_name_);
    if (c == nullptr) return false;
    Atom marker = XInternAtom(c->display(), kMarker, False);
    auto value = x11::read_longs(c->display(), c->root(), marker, XA_CARDINAL, 1);
    if (!value || value->empty()) return false;
    restore();
    return true;
  }

 private:
  // The server swaps the named cursors for `cursor` itself, so it must carry the name on: the next
  // change (the restore) finds the cursors by that name.
  static void put_in_place(Connection* c, Cursor cursor, const char* name) {
    XFixesSetCursorName(c->display(), cursor, name);
    XFixesChangeCursorByName(c->display(), cursor, name);
    XFreeCursor(c->display(), cursor);
  }

  static void mark(Connection* c, bool replaced) {
    Atom marker = XInternAtom(c->display(), kMarker, False);
    if (!replaced) {
      XDeleteProperty(c->display(), c->root(), marker);
      return;
    }
    long one = 1;
    XChangeProperty(c->display(), c->root(), marker, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&one), 1);
  }

  std::string display_name_;
};

}  // namespace

std::shared_ptr<SystemCursors> default_system_cursors() { return std::make_shared<X11SystemCursors>(""); }

std::shared_ptr<SystemCursors> system_cursors_on_display(std::string_view display_name) {
  return std::make_shared<X11SystemCursors>(std::string(display_name));
}

}  // namespace velto::platform
