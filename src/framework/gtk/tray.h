// A notification-area icon with a menu. GtkStatusIcon on XEmbed tray hosts (it reports every click,
// which the shell needs); with no tray host the icon simply stays unembedded. GTK thread only.
#pragma once

#include <expected>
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
  std::optional<std::vector<unsigned char>> icon_png;
  std::vector<TrayMenuItem> menu;
  // The menu opens on a left and on a right press, after on_icon_event has seen the press.
  std::function<void(std::string_view item_id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

class TrayMenu;

class Tray {
 public:
  ~Tray();
  // Builds the menu; error when it cannot be built (an item without id or text).
  static std::expected<std::shared_ptr<TrayMenu>, std::string> build_menu(const TrayOptions& options);
  // Builds the icon with `menu`; error when the icon cannot be created.
  static std::expected<std::shared_ptr<Tray>, std::string> build(TrayOptions options, std::shared_ptr<TrayMenu> menu);

  // True once a tray host has embedded the icon.
  bool embedded() const;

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
