#include "talvo_platform/opener.h"

#include <gio/gio.h>

namespace talvo_platform {

talvo::Status open_with_default_handler(const std::string& address) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return talvo::err(text);
}

}  // namespace talvo_platform
