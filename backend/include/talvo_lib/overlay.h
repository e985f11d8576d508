// Placement of the small status window "overlay": shown without taking the focus, at the top
// centre of a display, each time the hotkey is pressed.
#pragma once

#include <memory>

#include <talvo_shell/app.h>

namespace talvo_lib {

// The top-left corner, in physical pixels, that centres the 200-point-wide overlay horizontally on
// `monitor` with its top edge 32 points below the display's top edge. Points become pixels through
// the scale factor, truncated toward zero; odd remainders are halved toward zero.
talvo_shell::PhysicalPosition overlay_position(const talvo_shell::Monitor& monitor);

// Shows the window labelled "overlay" (never asking for focus) and moves it to overlay_position
// on the primary display, else the display the window is on, else the first display. Without an
// overlay window nothing happens; every other failure is logged. Main thread.
void show_overlay_centered(const std::shared_ptr<talvo_shell::AppHandle>& app);

}  // namespace talvo_lib
