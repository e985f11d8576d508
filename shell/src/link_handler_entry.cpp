/*
 * Builds a hidden desktop entry that runs the executable for the given link schemes, writes it to
 * a file, and checks whether a mimeapps.list names an entry first as a MIME type's default.
 */
#include "link_handler_entry.h"

#include <glib.h>

#include <talvo/files.h>

namespace talvo_shell {

namespace fs = std::filesystem;

std::string link_handler_entry(const fs::path& executable, const std::vector<std::string>& schemes) {
  // Desktop entry quoting: the path in double quotes, with its special characters escaped.
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '\\') {
      quoted += "\\\\\\\\";  // four in the file: one after both unescaping rules
      continue;
    }
    // Two quoting rules stack: `$` becomes `\\$` in the file, string unescaping turns that into
    // `\$` for the Exec quoting, so /opt/a$b gives Exec="/opt/a\\$b" %u.
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    quoted += c;
  }
  quoted += "\"";
  std::string mime_types;
  // Each type ends with ';', so {"talvo"} gives "x-scheme-handler/talvo;"; no schemes leave
  // MimeType empty.
  for (const auto& scheme : schemes) mime_types += "x-scheme-handler/" + scheme + ";";
  return "[Desktop Entry]\nType=Application\nName=Talvo\nExec=" + quoted +
         " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime_types + "\n";
}

talvo::Status install_link_handler_entry(const fs::path& file, const fs::path& executable,
                                               const std::vector<std::string>& schemes) {
  if (auto written = talvo::replace_file_if_changed(file, link_handler_entry(executable, schemes)); !written)
    return talvo::err("Cannot write " + file.string() + ": " + written.error());
  return {};
}

bool names_default_handler(const fs::path& mimeapps_list, std::string_view mime_type, std::string_view desktop_id) {
  GKeyFile* defaults = g_key_file_new();
  bool named = false;
  // A file that cannot be loaded, a missing group or key (a null list) or an empty list all answer
  // false; only the first id counts.
  if (g_key_file_load_from_file(defaults, mimeapps_list.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar** ids = g_key_file_get_string_list(defaults, "Default Applications", std::string(mime_type).c_str(),
                                             nullptr, nullptr);
    named = ids && ids[0] && desktop_id == ids[0];
    g_strfreev(ids);
  }
  g_key_file_free(defaults);
  return named;
}

}  // namespace talvo_shell
