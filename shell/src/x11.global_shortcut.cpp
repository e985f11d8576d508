/*
 * Grabs a shortcut's key and modifiers on the X root window and records each grab in grabs_,
 * guarded by mutex_. register_shortcut records a grab only once the server has accepted every lock
 * variant, and installs the GDK filter on the first success. The filter reads root-window key
 * events, marks a grab held from press to release, and calls its handler outside the lock.
 */
#include "x11.global_shortcut.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro, which would rename our talvo::Status.
#undef Status

#include <cstring>

#include "main_loop_guard.h"

namespace talvo_shell::gtk {

namespace {

// Accepts only exact forms such as "KeyA", "Digit7", "F1" to "F24" or a kNamed name; letters give
// lowercase keysyms, and anything else, such as "Keya" or "F25", gives NoSymbol.
KeySym keysym_for_code(const std::string& code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return XK_a + (code[3] - 'A');
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return XK_0 + (code[5] - '0');
  if (code.size() >= 2 && code[0] == 'F') {
    int n = std::atoi(code.c_str() + 1);
    // For "F12", atoi gives 12 and "F" + "12" equals the code, giving XK_F1 + 11; "F012" also
    // parses as 12 but fails that comparison.
    if (n >= 1 && n <= 24 && code == "F" + std::to_string(n)) return XK_F1 + (n - 1);
  }
  static const std::pair<const char*, KeySym> kNamed[] = {
      {"Space", XK_space},         {"Enter", XK_Return},        {"Tab", XK_Tab},
      {"Escape", XK_Escape},       {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},
      {"Insert", XK_Insert},       {"Home", XK_Home},           {"End", XK_End},
      {"PageUp", XK_Page_Up},      {"PageDown", XK_Page_Down},  {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},      {"ArrowLeft", XK_Left},      {"ArrowRight", XK_Right},
      {"Minus", XK_minus},         {"Equal", XK_equal},         {"Comma", XK_comma},
      {"Period", XK_period},       {"Slash", XK_slash},         {"Semicolon", XK_semicolon},
      {"Quote", XK_apostrophe},    {"Backquote", XK_grave},     {"Backslash", XK_backslash},
      {"BracketLeft", XK_bracketleft}, {"BracketRight", XK_bracketright},
  };
  for (const auto& [name, sym] : kNamed)
    if (code == name) return sym;
  return NoSymbol;
}

// Alt becomes Mod1 and Super Mod4; other bits of modifiers are dropped.
unsigned int x_modifiers(std::uint32_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kControl) mask |= ControlMask;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

// Caps Lock and Num Lock: a grab must hold whether or not they are on.
constexpr unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned int kRelevant = Mod1Mask | ControlMask | ShiftMask | Mod4Mask;

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

}  // namespace

// The filter was added with this object as its data, so it is removed before the object is gone.
X11GlobalShortcuts::~X11GlobalShortcuts() {
  if (filter_installed_) gdk_window_remove_filter(nullptr, &X11GlobalShortcuts::filter, this);
}

void X11GlobalShortcuts::ensure_filter() {
  if (filter_installed_) return;
  Bool supported = False;
  // With detectable auto-repeat a held key repeats as presses without releases in between, which
  // the held flag in take_key_event depends on.
  XkbSetDetectableAutoRepeat(x_display(), True, &supported);
  gdk_window_add_filter(nullptr, &X11GlobalShortcuts::filter, this);
  filter_installed_ = true;
}

talvo::Status X11GlobalShortcuts::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
  Display* display = x_display();
  if (!display) return talvo::err("Global shortcuts need an X11 display");
  std::string name = shortcut_text(shortcut);
  if (is_registered(shortcut)) return talvo::err("Shortcut " + name + " is already registered");
  KeySym sym = keysym_for_code(shortcut.code);
  // Both an unknown code and a keysym that no key carries end as keycode 0, the same error.
  int keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  if (keycode == 0) return talvo::err("Shortcut " + name + " names a key this keyboard does not have");

  Grab grab{keycode, x_modifiers(shortcut.modifiers), std::move(handler), false};
  GdkDisplay* gdk_display = gdk_display_get_default();
  // Errors of the grabs are collected by the trap; XSync waits for the server's answer to all
  // four, so any failure is counted before the trap is popped.
  gdk_x11_display_error_trap_push(gdk_display);
  // Ctrl+Shift is grabbed four times: alone, with Caps Lock, with Num Lock, and with both.
  for (unsigned int lock : kLockVariants)
    XGrabKey(display, keycode, grab.modifiers | lock, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  int error = gdk_x11_display_error_trap_pop(gdk_display);
  if (error != 0) {
    // Undoes all four variants, also those that succeeded; ungrab ignores the errors of the ones
    // that failed.
    ungrab(grab);
    if (error == BadAccess) return talvo::err("Shortcut " + name + " is already taken by another application");
    return talvo::err("Shortcut " + name + " could not be grabbed (X error " + std::to_string(error) + ")");
  }
  ensure_filter();
  std::lock_guard lock(mutex_);
  // Keyed by the shortcut's own modifier flags and code, the key that is_registered and
  // unregister_shortcut look up; only this write takes the lock.
  grabs_[{shortcut.modifiers, shortcut.code}] = std::move(grab);
  return {};
}

void X11GlobalShortcuts::ungrab(const Grab& grab) {
  Display* display = x_display();
  GdkDisplay* gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned int lock : kLockVariants) XUngrabKey(display, grab.keycode, grab.modifiers | lock, DefaultRootWindow(display));
  XSync(display, False);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

// The entry is taken out under the lock and the X ungrab done after, so the round trip does not
// hold mutex_.
talvo::Status X11GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  Grab grab;
  {
    std::lock_guard lock(mutex_);
    auto found = grabs_.find({shortcut.modifiers, shortcut.code});
    if (found == grabs_.end()) return talvo::err("Shortcut " + shortcut_text(shortcut) + " is not registered");
    grab = std::move(found->second);
    grabs_.erase(found);
  }
  ungrab(grab);
  return {};
}

bool X11GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return grabs_.count({shortcut.modifiers, shortcut.code}) != 0;
}

GdkFilterReturn X11GlobalShortcuts::filter(GdkXEvent* native, GdkEvent* event, gpointer data) {
  return guard_entry_or<GdkFilterReturn>("the global shortcut handler", GDK_FILTER_CONTINUE,
                                         [&] { return take_key_event(native, event, data); });
}

GdkFilterReturn X11GlobalShortcuts::take_key_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* self = static_cast<X11GlobalShortcuts*>(data);
  auto* xevent = static_cast<XEvent*>(native);
  if (xevent->type != KeyPress && xevent->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = xevent->xkey;
  // A grabbed combination arrives on the root window; keys typed into our windows carry that
  // window and pass on to GTK.
  if (key.window != key.root) return GDK_FILTER_CONTINUE;  // a key typed into one of our windows

  std::optional<Shortcut> matched;
  ShortcutHandler handler;
  ShortcutState state = ShortcutState::Pressed;
  {
    std::lock_guard lock(self->mutex_);
    for (auto& [id, grab] : self->grabs_) {
      if (grab.keycode != static_cast<int>(key.keycode)) continue;
      if (xevent->type == KeyPress) {
        // Lock bits are masked out: Ctrl+Shift+K with Num Lock on has Mod2Mask in state, yet masks
        // to ControlMask | ShiftMask and matches.
        if ((key.state & kRelevant) != grab.modifiers) continue;
        if (grab.held) return GDK_FILTER_REMOVE;  // auto-repeat of the held key
        grab.held = true;
        state = ShortcutState::Pressed;
      } else {
        // The modifiers may be let go first; the key's release ends the hold whatever they are.
        if (!grab.held) continue;
        grab.held = false;
        state = ShortcutState::Released;
      }
      matched = Shortcut{id.first, id.second};
      handler = grab.handler;
      break;
    }
  }
  if (!matched) return GDK_FILTER_CONTINUE;
  // The handler, copied out above, runs after the lock is released, so it may register or
  // unregister shortcuts, which lock the same mutex, without deadlock.
  if (handler) handler(self->app_.shared_from_this(), *matched, state);
  return GDK_FILTER_REMOVE;
}

}  // namespace talvo_shell::gtk
