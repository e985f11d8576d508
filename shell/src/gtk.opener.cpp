// Handing URLs to the desktop's default handlers, and the links that leave the web view for them.
#include "gtk.app.h"

#include <talvo_platform/opener.h>

namespace talvo_shell::gtk {

talvo::Status open_with_system(const AppConfig& config, const std::string& url) {
  if (auto allowed = check_openable_url(config, url); !allowed.ok()) return allowed;
  if (auto opened = talvo_platform::open_with_default_handler(url); !opened.ok())
    return talvo::err("Failed to open " + url + ": " + opened.error());
  return {};
}

// A primary-button click, with neither Alt nor Super held, on a link that opens a new window
// ("_blank"), or on any link while Control or Shift is held, goes to the system's handler when its
// scheme is a web, mail or phone scheme; the web view does not follow it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* app = static_cast<AppImpl*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  guint button = webkit_navigation_action_get_mouse_button(action);
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  bool with_new_tab_keys = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  bool with_blocking_keys = (modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) != 0;
  bool link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (button != 1 || with_blocking_keys || !link_click || !(new_window || with_new_tab_keys)) return FALSE;

  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !app->has_plugin(Plugin::Opener)) return FALSE;
  gchar* scheme = g_uri_parse_scheme(uri);
  std::string lower = scheme ? scheme : "";
  g_free(scheme);
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  if (lower != "http" && lower != "https" && lower != "mailto" && lower != "tel") return FALSE;
  if (auto opened = open_with_system(app->context().config, uri); !opened.ok())
    app->log(LogLevel::Warn, "talvo_shell::opener", opened.error());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace talvo_shell::gtk
