#include "framework/gtk/tray.h"

#include <gtk/gtk.h>

namespace velto::framework::gtk {

struct TrayMenu::Impl {
  GtkWidget* menu = nullptr;
  std::function<void(std::string_view)> on_menu_event;
  std::vector<std::unique_ptr<std::string>> ids;
};

TrayMenu::TrayMenu(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayMenu::~TrayMenu() {
  if (impl_->menu) g_object_unref(impl_->menu);
}

struct Tray::Impl {
  GtkStatusIcon* icon = nullptr;
  std::shared_ptr<TrayMenu> menu;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Tray::~Tray() {
  if (impl_->icon) g_object_unref(impl_->icon);
}

std::expected<std::shared_ptr<TrayMenu>, std::string> Tray::build_menu(const TrayOptions& options) {
  auto impl = std::make_unique<TrayMenu::Impl>();
  impl->on_menu_event = options.on_menu_event;
  impl->menu = gtk_menu_new();
  g_object_ref_sink(impl->menu);
  for (const auto& item : options.menu) {
    if (item.id.empty() || item.text.empty()) return std::unexpected(std::string("a tray menu item needs an id and a text"));
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    auto* id = impl->ids.emplace_back(std::make_unique<std::string>(item.id)).get();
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

TrayButton button_of(guint button) {
  if (button == 3) return TrayButton::Right;
  if (button == 2) return TrayButton::Middle;
  return TrayButton::Left;
}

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
  bool opens_menu = event->type == GDK_BUTTON_PRESS && reported.button != TrayButton::Middle;
  if (opens_menu && tray->menu) {
    gtk_menu_popup_at_pointer(GTK_MENU(tray->menu->impl().menu), reinterpret_cast<GdkEvent*>(event));
  }
  return TRUE;
}

}  // namespace

std::expected<std::shared_ptr<Tray>, std::string> Tray::build(TrayOptions options, std::shared_ptr<TrayMenu> menu) {
  auto impl = std::make_unique<Impl>();
  impl->menu = std::move(menu);
  impl->on_icon_event = std::move(options.on_icon_event);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (options.icon_png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, options.icon_png->data(), options.icon_png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      impl->icon = gtk_status_icon_new_from_pixbuf(gdk_pixbuf_loader_get_pixbuf(loader));
    }
    g_object_unref(loader);
  }
  if (impl->icon == nullptr) impl->icon = gtk_status_icon_new();
  if (impl->icon == nullptr) return std::unexpected(std::string("gtk_status_icon_new failed"));
  g_signal_connect(impl->icon, "button-press-event", G_CALLBACK(on_button), impl.get());
  g_signal_connect(impl->icon, "button-release-event", G_CALLBACK(on_button), impl.get());
  gtk_status_icon_set_visible(impl->icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return std::shared_ptr<Tray>(new Tray(std::move(impl)));
}

bool Tray::embedded() const {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gtk_status_icon_is_embedded(impl_->icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace velto::framework::gtk
