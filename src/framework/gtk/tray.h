// A notification-area icon with a menu. Where a StatusNotifier host shows tray items (most of
// today's desktops), an AppIndicator item; otherwise a GtkStatusIcon, which XEmbed tray hosts show
// and which reports every click. With neither host the icon simply stays unshown. GTK thread only.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::framework::gtk {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

enum class TrayButton { Left, Middle, Right };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick } kind = Kind::Click;
  TrayButton button = TrayButton::Left;
  bool down = true;  // Click only: press (true) or release
};

struct TrayOptions {
  // Names the StatusNotifier item on the bus (the application identifier).
  std::string id;
  std::optional<std::vector<unsigned char>> icon_png;
  // StatusNotifier hosts read the icon from a file: it is written here (created when missing).
  std::filesystem::path icon_dir;
  std::vector<TrayMenuItem> menu;
  // A StatusNotifier host opens the menu on a left click and tells the program nothing of it. There
  // the menu starts with an item of this text (when not empty) that reports a left click instead.
  std::string left_click_item;
  // The status icon opens the menu on a left and on a right press, after on_icon_event has seen it.
  std::function<void(std::string_view item_id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

class TrayMenu;

class Tray {
 public:
  ~Tray();
  // Builds the menu; error when it cannot be built (an item without id or text).
  static std::expected<std::shared_ptr<TrayMenu>, std::string> build_menu(const TrayOptions& options);
  // Builds the icon with `menu`: an AppIndicator item when a StatusNotifier host is registered on
  // the session bus, else a status icon. Error when neither can be created.
  static std::expected<std::shared_ptr<Tray>, std::string> build(TrayOptions options, std::shared_ptr<TrayMenu> menu);

  // Whether a tray host shows the icon now (an XEmbed host embedded it, or a StatusNotifier host
  // took the item): without one nothing on screen can bring a hidden window back.
  bool shown() const;

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class TrayMenu {
 public:
  ~TrayMenu();
  struct Impl;
  explicit TrayMenu(std::unique_ptr<Impl> impl);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velto::framework::gtk
