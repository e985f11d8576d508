// The application's start-up and the handlers it gives to the desktop shell.
//
//   int main(int argc, char** argv) { talvo_lib::run(argc, argv); }
//
// `run` sets up logging, describes the application to the shell (plugins in order, set-up routine,
// window-event handler, command dispatcher), builds the application context on a thread with an
// 8 MiB stack and runs the shell's event loop on the calling (main) thread until the process quits.
#pragma once

#include <memory>
#include <string>

#include <talvo/result.h>
#include <talvo_shell/app.h>
#include <talvo_shell/shell.h>

namespace talvo_lib {

// Runs until the event loop ends, then ends the process with the loop's status (101 when the
// context cannot be built) without running static destructors. The command line carries the deep links the
// system asks the application to open and "--automation" (a WebDriver session drives the pages).
[[noreturn]] void run(int argc, char** argv);

// The embedded configuration, pages and icon; an error only for a wrong build.
talvo::Result<talvo_shell::AppContext> build_app_context();

// Once, on the main thread, when the windows exist and the event loop is ready: deep links and
// later plain starts, the quit and the loss of the display (quit.h), the stored hotkey (the pages
// are told whether it could be registered), the tray, the overlay's transparency. An error ends
// the start-up.
talvo::Status setup_app(const std::shared_ptr<talvo_shell::App>& app);

// Main thread. Closing `main` or `overlay` hides it; the page stays alive.
void handle_window_close_request(talvo_shell::Window& window, talvo_shell::WindowEvent& event);
// Main thread. "show" brings the main window forward; "quit" finishes the dictations under way and
// then ends the process with status 0 (quit.h).
void handle_tray_menu_event(const std::shared_ptr<talvo_shell::AppHandle>& app, const std::string& item_id);
// Main thread. The release of a left click brings the main window forward.
void handle_tray_icon_event(const std::shared_ptr<talvo_shell::AppHandle>& app, const talvo_shell::TrayIconEvent& event);
// Main thread. Starting the program again without links brings the main window forward: on a
// desktop without a tray host this is the way back to a closed (hidden) main window.
void handle_reopen(const std::shared_ptr<talvo_shell::AppHandle>& app);
// Main thread. The pages' calls of the application's own commands; false when none has the name.
bool dispatch_command(const std::shared_ptr<talvo_shell::AppHandle>& app, const talvo_shell::InvokeRequest& request,
                      talvo_shell::InvokeResponder respond);

}  // namespace talvo_lib
