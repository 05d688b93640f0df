// Sends the log output of GLib, GTK, GDK and WebKit (this process's part of it) into the JSON-lines
// log, through the same level filter as the program's own events, with the log domain as target.
#pragma once

namespace velto::framework::gtk {

// Installs the bridge as GLib's log writer. Once per process, before GTK is initialised.
void install_glib_log_bridge();

}  // namespace velto::framework::gtk
