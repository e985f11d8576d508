/*
 * Watches SIGTERM, SIGINT and SIGHUP as GLib sources; the first one removes all watches, restores
 * the default actions and calls the handler with the signal's name.
 */
#include "quit_signals.h"

#include <glib-unix.h>
#include <signal.h>

#include "main_loop_guard.h"

namespace talvo_shell {

namespace {

const char* name_of(int number) {
  switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "SIGHUP";
  }
}

}  // namespace

QuitSignals::QuitSignals(Handler handler)
    : handler_(std::move(handler)), watches_{{{this, SIGTERM, 0}, {this, SIGINT, 0}, {this, SIGHUP, 0}}} {
  for (Watch& watch : watches_) watch.source = g_unix_signal_add(watch.number, &QuitSignals::on_signal, &watch);
}

QuitSignals::~QuitSignals() {
  for (Watch& watch : watches_)
    if (watch.source) g_source_remove(watch.source);
}

void QuitSignals::stop_watching() {
  for (Watch& watch : watches_) {
    if (watch.source) g_source_remove(watch.source);
    watch.source = 0;
    signal(watch.number, SIG_DFL);  // GLib does so too once the last watch is gone, but says not
  }
}

gboolean QuitSignals::on_signal(gpointer data) {
  guard_entry("the quit signal handler", [&] {
    auto* watch = static_cast<Watch*>(data);
    QuitSignals* self = watch->owner;
    const int number = watch->number;
    // Stopping comes before the handler, so a second signal during a slow quit already gets its
    // default action.
    self->stop_watching();
    if (self->handler_) self->handler_(name_of(number));
  });
  return G_SOURCE_REMOVE;
}

}  // namespace talvo_shell
