/*
 * Puts an icon in the desktop's tray, as an AppIndicator item when a StatusNotifier host is
 * registered and as a GtkStatusIcon otherwise, and turns GTK signals into the caller's callbacks.
 * The menu is built separately and shared, so it can serve a tray and outlive it. Signal handlers
 * hold raw pointers to the heap-allocated Impl objects, which therefore keep their address while
 * ownership moves from the builders into the finished objects.
 */
#include "framework/gtk/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "framework/gtk/status_notifier_host.h"

namespace velto::framework::gtk {

struct TrayMenu::Impl {
  GtkWidget* menu = nullptr;
  std::function<void(std::string_view)> on_menu_event;
  // Each id has its own allocation because the menu items' handlers keep pointers to the strings;
  // strings held directly in the vector would move when it grows.
  std::vector<std::unique_ptr<std::string>> ids;
};

TrayMenu::TrayMenu(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayMenu::~TrayMenu() {
  if (impl_->menu) g_object_unref(impl_->menu);
}

struct Tray::Impl {
  GtkStatusIcon* icon = nullptr;
  AppIndicator* indicator = nullptr;
  // The indicator's item that stands in for the left click; it lives in the shared menu.
  GtkWidget* left_click_item = nullptr;
  std::shared_ptr<TrayMenu> menu;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The item is destroyed while impl_ still holds the shared menu, so its parent is alive and drops
// it from the list. Left in place, a later click would call into a freed Impl.
Tray::~Tray() {
  // The menu may outlive the tray; the stand-in item points at this tray.
  if (impl_->left_click_item) gtk_widget_destroy(impl_->left_click_item);
  if (impl_->indicator) g_object_unref(impl_->indicator);
  if (impl_->icon) g_object_unref(impl_->icon);
}

std::expected<std::shared_ptr<TrayMenu>, std::string> Tray::build_menu(const TrayOptions& options) {
  auto impl = std::make_unique<TrayMenu::Impl>();
  impl->on_menu_event = options.on_menu_event;
  impl->menu = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes this Impl an owner, matched by the unref
  // in ~TrayMenu.
  g_object_ref_sink(impl->menu);
  for (const auto& item : options.menu) {
    if (item.id.empty() || item.text.empty()) return std::unexpected(std::string("a tray menu item needs an id and a text"));
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    auto* id = impl->ids.emplace_back(std::make_unique<std::string>(item.id)).get();
    // The handler's one data argument is taken by the id, so the Impl travels on the item itself.
    // Moving the unique_ptr into the TrayMenu later leaves this pointer valid.
    g_object_set_data(G_OBJECT(entry), "velto-menu", impl.get());
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer data) {
                       auto* menu = static_cast<TrayMenu::Impl*>(g_object_get_data(G_OBJECT(entry), "velto-menu"));
                       if (menu->on_menu_event) menu->on_menu_event(*static_cast<std::string*>(data));
                     }),
                     id);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), entry);
    gtk_widget_show(entry);
  }
  return std::make_shared<TrayMenu>(std::move(impl));
}

namespace {

// Buttons other than 2 and 3 count as left, so a side button numbered 8 does too.
TrayButton button_of(guint button) {
  if (button == 3) return TrayButton::Right;
  if (button == 2) return TrayButton::Middle;
  return TrayButton::Left;
}

// Serves both the press and the release signal, telling them apart by event type. GDK sends the
// second click's ordinary press before its double-click event, so a double click is reported in
// addition to the presses, not in place of them. Other types, such as a triple click, are left
// unhandled.
gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* tray = static_cast<Tray::Impl*>(data);
  TrayIconEvent reported;
  reported.button = button_of(event->button);
  if (event->type == GDK_2BUTTON_PRESS) {
    reported.kind = TrayIconEvent::Kind::DoubleClick;
  } else if (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE) {
    reported.down = event->type == GDK_BUTTON_PRESS;
  } else {
    return FALSE;
  }
  if (tray->on_icon_event) tray->on_icon_event(reported);
  // Left and right presses both open the menu, after the callback has run. The double-click event
  // does not match, so it never opens the menu a second time.
  bool opens_menu = event->type == GDK_BUTTON_PRESS && reported.button != TrayButton::Middle;
  if (opens_menu && tray->menu) {
    gtk_menu_popup_at_pointer(GTK_MENU(tray->menu->impl().menu), reinterpret_cast<GdkEvent*>(event));
  }
  return TRUE;
}

bool build_status_icon(Tray::Impl& tray, const TrayOptions& options) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (options.icon_png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, options.icon_png->data(), options.icon_png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The pixbuf belongs to the loader, and the icon takes its own reference before the loader
      // is released.
      tray.icon = gtk_status_icon_new_from_pixbuf(gdk_pixbuf_loader_get_pixbuf(loader));
    }
    g_object_unref(loader);
  }
  // Reached without an image or when decoding failed: an empty icon still gives the tray something
  // to embed and click.
  if (tray.icon == nullptr) tray.icon = gtk_status_icon_new();
  if (tray.icon == nullptr) return false;
  g_signal_connect(tray.icon, "button-press-event", G_CALLBACK(on_button), &tray);
  g_signal_connect(tray.icon, "button-release-event", G_CALLBACK(on_button), &tray);
  gtk_status_icon_set_visible(tray.icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return true;
}

// The icon as a file for the host to read, or "" (no image) when there is none or it cannot be
// written. The folder is the user's own; the file is replaced whole, so a host never reads half.
std::string icon_file(const TrayOptions& options) {
  if (!options.icon_png || options.icon_dir.empty()) return {};
  if (g_mkdir_with_parents(options.icon_dir.c_str(), 0700) != 0) return {};
  auto path = options.icon_dir / "tray-icon.png";
  if (!g_file_set_contents(path.c_str(), reinterpret_cast<const gchar*>(options.icon_png->data()),
                           static_cast<gssize>(options.icon_png->size()), nullptr)) {
    return {};
  }
  return path.string();
}

bool build_app_indicator(Tray::Impl& tray, const TrayOptions& options) {
  // Without a menu the indicator never registers its item.
  GtkWidget* menu = tray.menu ? tray.menu->impl().menu : nullptr;
  // Returning false here sends build to the status icon, even though a host is registered.
  if (menu == nullptr) return false;
  std::string icon = icon_file(options);
  tray.indicator = app_indicator_new(options.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (tray.indicator == nullptr) return false;
  if (!options.left_click_item.empty()) {
    tray.left_click_item = gtk_menu_item_new_with_label(options.left_click_item.c_str());
    g_signal_connect(tray.left_click_item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       auto* tray = static_cast<Tray::Impl*>(data);
                       TrayIconEvent click;
                       // A menu activation has no press and release, so one event stands for the
                       // whole click and is reported as the release; handlers that act on the
                       // press alone do not see it.
                       click.down = false;
                       if (tray->on_icon_event) tray->on_icon_event(click);
                     }),
                     &tray);
    gtk_menu_shell_prepend(GTK_MENU_SHELL(menu), tray.left_click_item);
    gtk_widget_show(tray.left_click_item);
  }
  app_indicator_set_menu(tray.indicator, GTK_MENU(menu));
  // An indicator starts out passive, which hosts may hide; it is made active once its menu is set.
  app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_ACTIVE);
  return true;
}

}  // namespace

std::expected<std::shared_ptr<Tray>, std::string> Tray::build(TrayOptions options, std::shared_ptr<TrayMenu> menu) {
  auto impl = std::make_unique<Impl>();
  impl->menu = std::move(menu);
  impl->on_icon_event = std::move(options.on_icon_event);
  // A panel that registered a StatusNotifier host shows items; XEmbed icons, if at all, only
  // through a compatibility layer that may drop clicks.
  bool status_notifier = status_notifier_host_registered().value_or(false);
  // A failed query counts as no host, so a missing bus or a silent watcher leads to the status
  // icon rather than to an error. The same fallback applies when the indicator cannot be built.
  if (status_notifier && build_app_indicator(*impl, options)) return std::shared_ptr<Tray>(new Tray(std::move(impl)));
  if (!build_status_icon(*impl, options)) return std::unexpected(std::string("gtk_status_icon_new failed"));
  return std::shared_ptr<Tray>(new Tray(std::move(impl)));
}

bool Tray::shown() const {
  // Having an object does not mean that a panel displays it, so each kind is asked for its live
  // state: the indicator whether it is connected, the status icon whether it is embedded. Either
  // can still be false just after build.
  if (impl_->indicator) {
    gboolean connected = FALSE;
    g_object_get(impl_->indicator, "connected", &connected, nullptr);
    return connected;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return impl_->icon != nullptr && gtk_status_icon_is_embedded(impl_->icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace velto::framework::gtk
