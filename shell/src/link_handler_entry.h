// The user's desktop entry that makes this program the handler of its link schemes, and the check
// whether the user's defaults already name it. Both are set at every start; a start that finds them
// in place writes neither again.
//
//   TALVO_RETURN_IF_ERROR(install_link_handler_entry(apps / "talvo-handler.desktop", exe, {"talvo"}));
//   if (!names_default_handler(config / "mimeapps.list", "x-scheme-handler/talvo", "talvo-handler.desktop")) ...
//
// Linux; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <talvo/result.h>

namespace talvo_shell {

// The entry's text: `executable` quoted as desktop entries quote, run with the link (%u), hidden
// from menus, for "x-scheme-handler/SCHEME" of each of `schemes`.
std::string link_handler_entry(const std::filesystem::path& executable, const std::vector<std::string>& schemes);

// Puts that entry at `file` (its folder must exist) through the crash-safe replace: a file that
// already holds exactly this entry is left untouched; otherwise it is replaced whole or, when the
// write fails, not at all.
talvo::Status install_link_handler_entry(const std::filesystem::path& file,
                                               const std::filesystem::path& executable,
                                               const std::vector<std::string>& schemes);

// Whether the defaults file `mimeapps_list` (mimeapps.list) names `desktop_id` first as the default
// application of `mime_type`. A missing or unreadable file names none.
bool names_default_handler(const std::filesystem::path& mimeapps_list, std::string_view mime_type,
                           std::string_view desktop_id);

}  // namespace talvo_shell
