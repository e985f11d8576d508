/*
 * Turns the embedded configuration JSON into an AppConfig and holds the checks the shell applies
 * to page commands, URLs to open and requested file paths. Required keys are read with at(), which
 * throws when a key is missing or has the wrong type. parse_app_config catches every such
 * exception and returns it as one error. The allowed commands come from the embedded list, not
 * from the JSON, and the URL allow-list comes from the capabilities' permission objects.
 */
#include "talvo_shell/config.h"

#include <glib.h>

#include <system_error>

#include <talvo/json.h>

namespace talvo_shell {

// Linear search in which the first window with the label wins; the pointer stays valid only while
// the windows vector is unchanged.
const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

namespace {

WindowConfig read_window(const talvo::Json& json) {
  WindowConfig w;
  // Only the label is required; each other key falls back to the WindowConfig default, but a
  // present key of the wrong type throws and fails the whole parse.
  w.label = json.at("label").get<std::string>();
  w.url = json.value("url", "index.html");
  w.title = json.value("title", "");
  w.width = json.value("width", 800);
  w.height = json.value("height", 600);
  if (json.contains("x")) w.x = json.at("x").get<int>();
  if (json.contains("y")) w.y = json.at("y").get<int>();
  w.visible = json.value("visible", true);
  w.resizable = json.value("resizable", true);
  w.decorations = json.value("decorations", true);
  w.transparent = json.value("transparent", false);
  if (json.contains("backgroundColor")) w.background_color = json.at("backgroundColor").get<std::array<std::uint8_t, 4>>();
  w.shadow = json.value("shadow", true);
  w.always_on_top = json.value("alwaysOnTop", false);
  w.skip_taskbar = json.value("skipTaskbar", false);
  w.focus = json.value("focus", true);
  return w;
}

}  // namespace

talvo::Result<AppConfig> parse_app_config(const EmbeddedConfig& embedded) {
  try {
    auto json = talvo::Json::parse(embedded.json);
    AppConfig config;
    config.product_name = json.at("productName").get<std::string>();
    config.version = json.at("version").get<std::string>();
    config.identifier = json.at("identifier").get<std::string>();
    for (const auto& w : json.at("app").at("windows")) config.windows.push_back(read_window(w));
    // A missing security object reads as empty. A security value that is not an object, or a csp
    // that is not a string, leaves the policy empty instead of failing.
    if (auto security = json.at("app").value("security", talvo::Json::object()); security.is_object()) {
      if (auto csp = security.find("csp"); csp != security.end() && csp->is_string())
        config.content_security_policy = csp->get<std::string>();
    }
    // Permissions given as plain strings are skipped; only objects with an allow array contribute,
    // and each entry there must have a url or the whole parse fails.
    for (const auto& capability : json.at("app").at("capabilities"))
      for (const auto& permission : capability.at("permissions"))
        if (permission.is_object() && permission.contains("allow"))
          for (const auto& entry : permission.at("allow")) config.open_url_allow.push_back(entry.at("url"));
    const auto& plugins = json.at("plugins");
    config.deep_link_schemes = plugins.at("deep-link").at("desktop").at("schemes").get<std::vector<std::string>>();
    config.updater_endpoints = plugins.at("updater").at("endpoints").get<std::vector<std::string>>();
    config.updater_pubkey = plugins.at("updater").at("pubkey").get<std::string>();
    // The set's transparent comparator lets is_command_allowed look up a string_view without
    // building a string.
    config.allowed_commands.insert(embedded.allowed_commands.begin(), embedded.allowed_commands.end());
    return config;
  } catch (const std::exception& e) {
    return talvo::err(std::string("Invalid application configuration: ") + e.what());
  }
}

bool is_command_allowed(const AppConfig& config, std::string_view command) {
  // Exact match only: "plugin:opener|open_url" must be listed as such, with no wildcards.
  if (!command.starts_with("plugin:")) return true;
  return config.allowed_commands.find(command) != config.allowed_commands.end();
}

namespace {

// "https://host/**" matches "https://host/..." and "https://host" itself.
bool matches_pattern(std::string_view pattern, std::string_view url) {
  if (!pattern.ends_with("/**")) return pattern == url;
  std::string_view base = pattern.substr(0, pattern.size() - 3);
  return url == base || (url.starts_with(base) && url.size() > base.size() && url[base.size()] == '/');
}

}  // namespace

talvo::Status check_openable_url(const AppConfig& config, std::string_view url) {
  std::string text(url);
  // GLib returns null when the text has no valid scheme before a colon, as with "notes.txt".
  gchar* scheme = g_uri_parse_scheme(text.c_str());
  if (!scheme) return talvo::err("Not a URL: " + text);
  std::string lower(scheme);
  g_free(scheme);
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  for (std::string_view allowed : {"http", "https", "mailto", "tel"})
    if (lower == allowed) return {};
  for (const auto& pattern : config.open_url_allow)
    if (matches_pattern(pattern, url)) return {};
  return talvo::err("Not allowed to open URL: " + text);
}

talvo::Result<std::filesystem::path> resolve_in_scope(const std::filesystem::path& root,
                                                      const std::filesystem::path& requested) {
  std::error_code error;
  auto base = std::filesystem::weakly_canonical(root, error);
  if (error) return talvo::err("Cannot resolve " + root.string() + ": " + error.message());
  // An absolute request ignores root here; only the containment test below decides.
  auto full = requested.is_absolute() ? requested : root / requested;
  auto resolved = std::filesystem::weakly_canonical(full, error);
  if (error) return talvo::err("Cannot resolve " + full.string() + ": " + error.message());
  // Example: with root /home/u/Desktop, the request "../notes" resolves to /home/u/notes, giving
  // "../notes", which is refused. The root itself gives ".", which passes. An empty result means
  // no relative path exists, as with different root names.
  auto relative = resolved.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..")
    return talvo::err("Path not allowed: " + requested.string() + " is outside " + root.string());
  return resolved;
}

}  // namespace talvo_shell
