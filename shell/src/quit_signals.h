// SIGTERM (the end of a desktop session, `kill`, a service manager), SIGINT (Ctrl+C in the terminal
// that runs Talvo) and SIGHUP (that terminal closed) ask the application to quit, as the tray's
// "Quit" does. They reach Talvo's code on the main loop through GLib's signal sources, never inside
// a signal handler. The first of them is handed on; from then on all three have their default
// action again, so a second one ends the process at once, even while the quit waits.
#pragma once

#include <glib.h>

#include <array>
#include <functional>

namespace talvo_shell {

class QuitSignals {
 public:
  // Called on the main loop with the signal's name ("SIGTERM"), once.
  using Handler = std::function<void(const char* signal_name)>;

  // Main thread; watches on the default main context.
  explicit QuitSignals(Handler handler);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  struct Watch {
    QuitSignals* owner;
    int number;
    guint source;
  };
  static gboolean on_signal(gpointer watch);
  // Removes every watch and gives the signals their default action back.
  void stop_watching();

  Handler handler_;
  std::array<Watch, 3> watches_;
};

}  // namespace talvo_shell
