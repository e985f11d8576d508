// GLib's log records (those of GTK, GDK and WebKit's UI process among them) go to the shell's log
// sink, and so to the application's log files, instead of standard error.
//
//   talvo_shell::route_glib_log(sink);   // before GTK is initialised
#pragma once

#include <talvo_shell/shell.h>

namespace talvo_shell {

// Makes `sink` the receiver of every GLib log record of this process, under the target "shell"
// with the record's log domain in front of its message ("Gtk: ..."): errors and criticals at
// Error, warnings at Warn, messages and infos at Info, debug records at Debug. The first call
// installs GLib's log writer, which can be set only once per process; later calls replace the
// sink. With an empty sink, records go to GLib's default writer (standard error). Any thread.
void route_glib_log(LogSink sink);

}  // namespace talvo_shell
