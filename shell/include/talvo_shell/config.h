// The application configuration as the shell uses it, read from the embedded configuration text,
// and the checks that guard the shell's own commands. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <talvo/result.h>
#include <talvo_shell/embedded.h>

namespace talvo_shell {

struct WindowConfig {
  std::string label;
  std::string url;  // an application page ("index.html")
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> x;
  std::optional<int> y;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  std::optional<std::array<std::uint8_t, 4>> background_color;  // RGBA
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;  // in creation order
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  std::vector<std::string> open_url_allow;            // URL patterns: "https://host/**"
  std::set<std::string, std::less<>> allowed_commands;  // "plugin:NAME|COMMAND"
  // The pages' content security policy, sent with every page the shell serves; empty: none.
  std::string content_security_policy;

  const WindowConfig* window(std::string_view label) const;
};

// A configuration that does not read as expected is an error naming what is wrong.
talvo::Result<AppConfig> parse_app_config(const EmbeddedConfig& embedded);

// Whether the pages may call this shell command. Commands without the "plugin:" prefix are the
// application's own and are never restricted.
bool is_command_allowed(const AppConfig& config, std::string_view command);

// The opener hands a URL to the system only with one of the schemes "http", "https", "mailto",
// "tel" (or one matching the allow-list); anything else ("file:", "javascript:", ...) is refused.
talvo::Status check_openable_url(const AppConfig& config, std::string_view url);

// Resolves `requested` (absolute, or relative to `root`) and refuses it unless it lies in `root`
// or below, after following symbolic links of its existing part and removing "." and "..".
talvo::Result<std::filesystem::path> resolve_in_scope(const std::filesystem::path& root,
                                                      const std::filesystem::path& requested);

}  // namespace talvo_shell
