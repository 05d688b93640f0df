// Capture family on X11. MIT-SHM reads a full-HD screen about ten times faster than XGetImage; each
// thread keeps one shared segment per connection and grows it when a larger area is asked for. The
// area is clamped to the root first: a read reaching outside it fails with BadMatch.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>

#include "platform/capture.h"
#include "platform/x11/connection.h"

namespace velto::platform {
namespace {

using x11::Connection;
using x11::ErrorTrap;

// One shared-memory segment attached to one connection, reused by the thread's later captures.
class ShmSegment {
 public:
  ShmSegment(Display* display, std::size_t size) : display_(display) {
    info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (info_.shmid < 0) return;
    void* address = shmat(info_.shmid, nullptr, 0);
    // Marked for removal at once: the segment then disappears with the last detach, even if we crash.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) return;
    info_.shmaddr = static_cast<char*>(address);
    info_.readOnly = False;
    ErrorTrap trap(display_);
    XShmAttach(display_, &info_);
    if (trap.sync_failed()) {
      shmdt(info_.shmaddr);
      info_.shmaddr = nullptr;
      return;
    }
    size_ = size;
  }
  ~ShmSegment() {
    if (size_ == 0) return;
    XShmDetach(display_, &info_);
    XSync(display_, False);
    shmdt(info_.shmaddr);
  }
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  bool usable() const { return size_ != 0; }
  std::size_t size() const { return size_; }
  XShmSegmentInfo* info() { return &info_; }

 private:
  Display* display_;
  XShmSegmentInfo info_{};
  std::size_t size_ = 0;
};

// One row of native pixels with the fourth byte cleared. A tracking tick copies every pixel of its
// capture here: the row is copied whole, then cleared in place while it is in the cache, in blocks
// of a fixed size, which the compiler vectorises at -O2.
void copy_native_row(const char* from, std::uint8_t* to, int width) {
  constexpr std::uint32_t kColour = std::endian::native == std::endian::little ? 0x00ffffffu : 0xffffff00u;
  constexpr std::size_t kBlock = 16;
  const auto count = static_cast<std::size_t>(width);
  std::memcpy(to, from, count * 4);
  auto clear = [to](std::size_t x) {
    std::uint32_t pixel;
    std::memcpy(&pixel, to + x * 4, 4);
    pixel &= kColour;
    std::memcpy(to + x * 4, &pixel, 4);
  };
  std::size_t x = 0;
  for (; x + kBlock <= count; x += kBlock) {
    for (std::size_t k = 0; k < kBlock; ++k) clear(x + k);
  }
  for (; x < count; ++x) clear(x);
}

// Copies an image into 32-bit B,G,R,0 pixels at (dx, dy) of the destination.
void copy_pixels(XImage* image, Image& out, int dx, int dy) {
  const bool native = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      image->red_mask == 0xff0000 && image->green_mask == 0xff00 && image->blue_mask == 0xff;
  for (int y = 0; y < image->height; ++y) {
    std::uint8_t* row = out.bgra.data() + (static_cast<std::size_t>(dy + y) * out.width + dx) * 4;
    if (native) {
      copy_native_row(image->data + static_cast<std::size_t>(y) * image->bytes_per_line, row, image->width);
      continue;
    }
    auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint8_t {
      if (mask == 0) return 0;
      unsigned long value = (pixel & mask) >> std::countr_zero(mask);
      unsigned long max = mask >> std::countr_zero(mask);
      return static_cast<std::uint8_t>(value * 255 / max);
    };
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      row[x * 4 + 0] = channel(pixel, image->blue_mask);
      row[x * 4 + 1] = channel(pixel, image->green_mask);
      row[x * 4 + 2] = channel(pixel, image->red_mask);
      row[x * 4 + 3] = 0;
    }
  }
}

class X11Capture final : public Capture {
 public:
  X11Capture(std::string display_name, bool shared_memory)
      : display_name_(std::move(display_name)), shared_memory_(shared_memory) {}

  std::expected<Image, std::string> capture_screen(Rect area) override {
    if (area.width() <= 0 || area.height() <= 0) return std::unexpected("capture area is empty");
    Connection* c = Connection::for_this_thread(display_name_);
    if (c == nullptr) return std::unexpected("XOpenDisplay failed: no X display to capture");
    Image out;
    out.width = area.width();
    out.height = area.height();
    out.bgra.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    Rect visible{std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, c->screen_width()),
                 std::min(area.bottom, c->screen_height())};
    if (visible.width() <= 0 || visible.height() <= 0) return out;  // wholly off-screen: black
    auto copied = shared_memory_ ? read_shm(c, visible, out, visible.left - area.left, visible.top - area.top)
                                 : std::expected<void, std::string>(std::unexpect, "");
    if (!copied) {
      if (auto plain = read_plain(c, visible, out, visible.left - area.left, visible.top - area.top); !plain) {
        return std::unexpected(plain.error());
      }
    }
    return out;
  }

 private:
  std::expected<void, std::string> read_shm(Connection* c, Rect r, Image& out, int dx, int dy) {
    if (!XShmQueryExtension(c->display())) return std::unexpected("no MIT-SHM");
    int screen = DefaultScreen(c->display());
    Visual* visual = DefaultVisual(c->display(), screen);
    unsigned depth = static_cast<unsigned>(DefaultDepth(c->display(), screen));
    XImage* image = XShmCreateImage(c->display(), visual, depth, ZPixmap, nullptr, nullptr,
                                    static_cast<unsigned>(r.width()), static_cast<unsigned>(r.height()));
    if (image == nullptr) return std::unexpected("XShmCreateImage failed");
    std::size_t needed = static_cast<std::size_t>(image->bytes_per_line) * image->height;
    ShmSegment* segment = segment_for(c, needed);
    if (segment == nullptr) {
      XDestroyImage(image);
      return std::unexpected("shmget failed");
    }
    image->data = segment->info()->shmaddr;
    image->obdata = reinterpret_cast<char*>(segment->info());
    ErrorTrap trap(c->display());
    Bool ok = XShmGetImage(c->display(), c->root(), image, r.left, r.top, AllPlanes);
    bool failed = !ok || trap.failed();
    if (!failed) copy_pixels(image, out, dx, dy);
    image->data = nullptr;  // the segment is not the image's to free
    XDestroyImage(image);
    if (failed) return std::unexpected("XShmGetImage failed");
    return {};
  }

  static std::expected<void, std::string> read_plain(Connection* c, Rect r, Image& out, int dx, int dy) {
    ErrorTrap trap(c->display());
    XImage* image = XGetImage(c->display(), c->root(), r.left, r.top, static_cast<unsigned>(r.width()),
                              static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
    if (image == nullptr || trap.failed()) {
      if (image != nullptr) XDestroyImage(image);
      return std::unexpected("XGetImage failed (error " + std::to_string(trap.error_code()) + ")");
    }
    copy_pixels(image, out, dx, dy);
    XDestroyImage(image);
    return {};
  }

  // The calling thread's segment for this connection, grown to at least `size` bytes.
  static ShmSegment* segment_for(Connection* c, std::size_t size) {
    thread_local std::map<Display*, std::unique_ptr<ShmSegment>> segments;
    auto& segment = segments[c->display()];
    if (segment == nullptr || segment->size() < size) {
      segment.reset();
      segment = std::make_unique<ShmSegment>(c->display(), size);
      if (!segment->usable()) {
        segment.reset();
        return nullptr;
      }
    }
    return segment.get();
  }

  std::string display_name_;
  bool shared_memory_;
};

}  // namespace

std::shared_ptr<Capture> default_capture() { return std::make_shared<X11Capture>("", true); }

std::shared_ptr<Capture> capture_on_display(std::string_view display_name, bool shared_memory) {
  return std::make_shared<X11Capture>(std::string(display_name), shared_memory);
}

}  // namespace velto::platform
