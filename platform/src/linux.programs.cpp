#include "talvo_platform/programs.h"

#include <glib.h>

namespace talvo_platform {

talvo::Status start_program(const std::vector<std::string>& command_line) {
  if (command_line.empty()) return talvo::err("no program given");
  gchar* found = g_find_program_in_path(command_line[0].c_str());
  if (!found) return talvo::err("not installed");
  std::vector<gchar*> argv;
  argv.push_back(found);
  for (size_t i = 1; i < command_line.size(); ++i) argv.push_back(const_cast<gchar*>(command_line[i].c_str()));
  argv.push_back(nullptr);
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an intermediate process, so it
  // never becomes a child that this process would have to wait for.
  GError* error = nullptr;
  gboolean started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr,
                                   nullptr, &error);
  g_free(found);
  if (started) return {};
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return talvo::err(text);
}

}  // namespace talvo_platform
