/*
 * Tests the application configuration parsed from the embedded config text, the permission and URL
 * checks that take it, the installed desktop entry, and path resolution inside a Desktop folder.
 * embedded_config parses the text and hands the result to is_command_allowed and
 * check_openable_url. The desktop entry tests read the file named by TALVO_DESKTOP_ENTRY with
 * GLib's key-file parser. DesktopScope builds a throwaway folder tree for each test for
 * resolve_in_scope.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <talvo_shell/config.h>

namespace fs = std::filesystem;

namespace {

// Uses EXPECT_TRUE rather than ASSERT_TRUE because gtest's fatal assertions only compile in
// functions returning void.
talvo_shell::AppConfig embedded_config() {
  auto config = talvo_shell::parse_app_config(talvo_embedded_config());
  EXPECT_TRUE(config.ok()) << config.error();
  return config.value();
}

TEST(AppConfig, IdentityAndWindowsAreAsConfigured) {
  auto config = embedded_config();
  EXPECT_EQ(config.product_name, "talvo");
  EXPECT_EQ(config.version, "0.1.56");
  EXPECT_EQ(config.identifier, "com.dovekinmarsh.talvo");
  EXPECT_EQ(config.deep_link_schemes, std::vector<std::string>{"talvo"});
  ASSERT_EQ(config.windows.size(), 2u);

  const auto& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "talvo");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(800, 600));
  EXPECT_TRUE(main.visible && main.resizable && main.decorations && main.shadow);
  EXPECT_FALSE(main.transparent || main.always_on_top || main.skip_taskbar);
  EXPECT_FALSE(main.x.has_value());

  const auto& overlay = config.windows[1];
  EXPECT_EQ(overlay.label, "overlay");
  EXPECT_EQ(overlay.url, "overlay.html");
  EXPECT_EQ(overlay.title, "Talvo Overlay");
  EXPECT_EQ(std::pair(overlay.width, overlay.height), std::pair(200, 52));
  EXPECT_EQ(overlay.x, 0);
  EXPECT_EQ(overlay.y, 0);
  EXPECT_FALSE(overlay.visible || overlay.resizable || overlay.decorations || overlay.shadow);
  EXPECT_TRUE(overlay.transparent && overlay.always_on_top && overlay.skip_taskbar);
  EXPECT_EQ(overlay.background_color, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  // window(label) answers a pointer into windows rather than a copy, and nullptr for a label no
  // window has.
  EXPECT_EQ(config.window("overlay"), &config.windows[1]);
  EXPECT_EQ(config.window("settings"), nullptr);
}

TEST(AppConfig, UpdateFeedIsTheReleaseFileOfTheHostedStorage) {
  auto config = embedded_config();
  ASSERT_EQ(config.updater_endpoints.size(), 1u);
  // Exactly one update endpoint is expected, and it must use https and end with the public
  // releases object path.
  EXPECT_TRUE(config.updater_endpoints[0].starts_with("https://"));
  EXPECT_TRUE(config.updater_endpoints[0].ends_with("/storage/v1/object/public/releases/latest.json"));
}

// Commands with the "plugin:" prefix pass only when granted, and matching is exact and
// case-sensitive, so "plugin:APP|VERSION" fails though "plugin:app|version" passes, and a bare
// "plugin:" fails. Commands without the prefix are the application's own and pass even when no
// such command exists.
TEST(AppConfig, ShellCommandsNeedAGrantAndAppCommandsNeverDo) {
  auto config = embedded_config();
  struct Case {
    const char* command;
    bool allowed;
  } cases[] = {
      {"plugin:event|listen", true},           {"plugin:event|unlisten", true},
      {"plugin:event|emit", true},             {"plugin:window|show", true},
      {"plugin:window|hide", true},            {"plugin:window|set_position", true},
      {"plugin:window|current_monitor", true}, {"plugin:window|primary_monitor", true},
      {"plugin:process|restart", true},        {"plugin:app|version", true},
      {"plugin:clipboard-manager|read_text", true}, {"plugin:clipboard-manager|write_text", true},
      {"plugin:dialog|ask", true},             {"plugin:dialog|confirm", true},
      {"plugin:dialog|message", true},         {"plugin:opener|open_url", true},
      {"plugin:global-shortcut|register", true}, {"plugin:global-shortcut|is_registered", true},
      {"plugin:fs|read_text_file", true},      {"plugin:fs|write_text_file", true},
      {"plugin:updater|check", true},
      // not granted
      {"plugin:window|create", false},         {"plugin:window|close", false},
      {"plugin:window|set_focus", false},      {"plugin:process|exit", false},
      {"plugin:dialog|open", false},           {"plugin:global-shortcut|unregister_all", false},
      {"plugin:event|emit_to", false},         {"plugin:fs|remove", false},
      {"plugin:shell|execute", false},         {"plugin:APP|VERSION", false},
      {"plugin:", false},
      // the application's own
      {"get_hotkey", true},                    {"no_such_command", true},
  };
  for (const auto& c : cases) EXPECT_EQ(talvo_shell::is_command_allowed(config, c.command), c.allowed) << c.command;
}

TEST(AppConfig, BrokenConfigurationIsAnError) {
  // The empty span keeps the second part of the input empty, so only the text under test matters.
  // The empty text, the cut-off JSON and the JSON holding only productName must each fail with the
  // same error prefix.
  const std::string_view none[] = {""};
  for (std::string_view text : {"", "{", R"({"productName":"talvo"})"}) {
    auto config = talvo_shell::parse_app_config({text, std::span(none, 0)});
    ASSERT_FALSE(config.ok()) << text;
    EXPECT_TRUE(config.error().starts_with("Invalid application configuration: ")) << config.error();
  }
}

// Only http, https, mailto and tel addresses open, with the scheme compared regardless of case.
// The application's own deep-link scheme, file and script addresses, plain paths and the empty
// string are refused.
TEST(Opener, OnlyWebMailAndPhoneAddressesAreOpened) {
  auto config = embedded_config();
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/a?b#c", true}, {"http://example.com", true}, {"HTTPS://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true}, {"tel:+15551234", true},
      {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"talvo://email-confirmed", false},
      {"smb://server/share", false}, {"/usr/bin/xterm", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(talvo_shell::check_openable_url(config, c.url).ok(), c.allowed) << c.url;
}

TEST(AppConfig, TheDesktopEntryHandlesTheConfiguredScheme) {
  GKeyFile* entry = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(entry, TALVO_DESKTOP_ENTRY, G_KEY_FILE_NONE, nullptr));
  // g_key_file_get_string answers a newly allocated string, or null for a missing key, hence the
  // null check before use and the g_free calls afterwards.
  gchar* exec = g_key_file_get_string(entry, "Desktop Entry", "Exec", nullptr);
  gchar* types = g_key_file_get_string(entry, "Desktop Entry", "MimeType", nullptr);
  ASSERT_TRUE(exec && types);
  // In a desktop entry the %u field code stands for the single opened URL.
  EXPECT_TRUE(std::string(exec).ends_with(" %u")) << exec;  // the link is handed over as an argument
  for (const auto& scheme : embedded_config().deep_link_schemes)
    EXPECT_NE(std::string(types).find("x-scheme-handler/" + scheme + ";"), std::string::npos) << types;
  g_free(exec);
  g_free(types);
  g_key_file_free(entry);
}

// Desktops without a tray host show the entry's actions in the launcher or dock: the way to quit.
TEST(AppConfig, TheDesktopEntryOffersQuit) {
  GKeyFile* entry = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(entry, TALVO_DESKTOP_ENTRY, G_KEY_FILE_NONE, nullptr));
  gchar* actions = g_key_file_get_string(entry, "Desktop Entry", "Actions", nullptr);
  gchar* name = g_key_file_get_string(entry, "Desktop Action Quit", "Name", nullptr);
  gchar* exec = g_key_file_get_string(entry, "Desktop Action Quit", "Exec", nullptr);
  // EXPECT_STREQ compares C strings by content and reports a null from a missing key as a
  // mismatch.
  EXPECT_STREQ(actions, "Quit;");
  EXPECT_STREQ(name, "Quit");
  EXPECT_STREQ(exec, "talvo --quit");
  g_free(actions);
  g_free(name);
  g_free(exec);
  g_key_file_free(entry);
}

class DesktopScope : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id so concurrent runs get separate trees; remove_all
    // first clears whatever an earlier run with the same id left.
    root_ = fs::temp_directory_path() / ("talvo-scope-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "Desktop" / "notes");
    fs::create_directories(root_ / "Desktop2");
    fs::create_directories(root_ / "outside");
    // "Desktop/link" leads to "outside", which lies under the root but not under Desktop.
    fs::create_directory_symlink(root_ / "outside", root_ / "Desktop" / "link");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// Relative paths resolve against the Desktop folder, and ".." is allowed only while the result
// stays inside. "notes/new" need not exist yet. "Desktop2" shows that a shared name prefix is not
// containment, and a path through the link is judged by where the link leads. Each refusal's error
// starts with "Path not allowed: ".
TEST_F(DesktopScope, PathsResolvingOutsideTheFolderAreRefused) {
  fs::path desktop = root_ / "Desktop";
  struct Case {
    fs::path path;
    bool allowed;
  } cases[] = {
      {desktop / "a.txt", true},
      {desktop / "notes" / "new" / "b.txt", true},
      {"c.txt", true},  // relative to the Desktop folder
      {desktop / "notes" / ".." / "d.txt", true},
      {desktop / ".." / "outside" / "e.txt", false},
      {"../outside/f.txt", false},
      {root_ / "Desktop2" / "g.txt", false},  // a sibling whose name merely starts the same
      {desktop / "link" / "h.txt", false},    // a link that leads out
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) {
    auto resolved = talvo_shell::resolve_in_scope(desktop, c.path);
    EXPECT_EQ(resolved.ok(), c.allowed) << c.path;
    if (!resolved.ok()) {
      EXPECT_TRUE(resolved.error().starts_with("Path not allowed: ")) << resolved.error();
    }
  }
}

}  // namespace
