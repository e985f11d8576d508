// Handing URLs to the desktop's default handlers, the links that leave the web view for them, and
// the windows' navigation policy.
#include "gtk.app.h"

#include <talvo_platform/opener.h>

#include "main_loop_guard.h"

namespace talvo_shell::gtk {

talvo::Status open_with_system(const AppConfig& config, const std::string& url) {
  if (auto allowed = check_openable_url(config, url); !allowed.ok()) return allowed;
  if (auto opened = talvo_platform::open_with_default_handler(url); !opened.ok())
    return talvo::err("Failed to open " + url + ": " + opened.error());
  return {};
}

namespace {

// Whether a load keeps the window at the application's own origin; "about:blank" and
// "about:srcdoc" bring no content of their own.
bool stays_at_own_origin(const std::string& uri) {
  return uri.starts_with("talvo://localhost/") || uri == "about:blank" || uri == "about:srcdoc";
}

std::string lower_scheme(const std::string& uri) {
  gchar* scheme = g_uri_parse_scheme(uri.c_str());
  std::string lower = scheme ? scheme : "";
  g_free(scheme);
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  return lower;
}

// A primary-button click, with neither Alt nor Super held, on a link that opens a new window
// ("_blank"), or on any link while Control or Shift is held.
bool asks_for_another_window(WebKitNavigationAction* action, bool new_window) {
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  bool with_new_tab_keys = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  bool with_blocking_keys = (modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) != 0;
  bool link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  return webkit_navigation_action_get_mouse_button(action) == 1 && !with_blocking_keys && link_click &&
         (new_window || with_new_tab_keys);
}

gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data);

}  // namespace

// Such a click on a web, mail or phone link goes to the system's handler. Apart from that, no page
// opens a window, and a window never leaves the application's own origin: whatever a page is made
// to load, it is never handed the bridge of another origin's content, nor replaced by it.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto decided = guard_entry_or<std::optional<gboolean>>("the navigation policy", std::nullopt, [&] {
    return std::optional<gboolean>(decide_policy(view, decision, type, data));
  });
  if (decided) return *decided;
  webkit_policy_decision_ignore(decision);  // what could not be checked is not loaded
  return TRUE;
}

namespace {

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* app = static_cast<AppImpl*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const char* requested = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = requested ? requested : "";

  std::string scheme = lower_scheme(uri);
  bool web_mail_or_phone = scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
  if (asks_for_another_window(action, new_window) && web_mail_or_phone && app->has_plugin(Plugin::Opener)) {
    if (auto opened = open_with_system(app->context().config, uri); !opened.ok())
      app->log(LogLevel::Warn, "talvo_shell::opener", opened.error());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!new_window && stays_at_own_origin(uri)) return FALSE;
  // Logged without query and fragment, which may carry tokens.
  app->log(LogLevel::Warn, "talvo_shell::navigation",
           std::string(new_window ? "Refused a new window for " : "Refused to navigate to ") +
               uri.substr(0, uri.find_first_of("?#")));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

}  // namespace talvo_shell::gtk
