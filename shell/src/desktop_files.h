// The file commands' access to the Desktop folder and what lies below it. A path's folder is
// checked by its name (resolve_in_scope) and again by the real place of the opened folder; the file
// is opened from that folder by its own name, never following a symbolic link there. So a link
// left in the folder, or a folder swapped for a link after the check, cannot lead a read or a
// write outside. Only regular files are read or written. Linux; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <talvo/result.h>

namespace talvo_shell {

// The real path of the Desktop folder `desktop`, as the scope of the file commands. Refused when
// the folder is missing, or when it is the home folder `home`, holds it or is "/" (a user-dirs
// file may name "$HOME/" as the Desktop): such a scope would open every file of the user.
talvo::Result<std::filesystem::path> desktop_scope(const std::filesystem::path& desktop,
                                                   const std::filesystem::path& home);

// The most a read answers: what the page bridge can hand back in one message. A larger file is
// refused before it is read.
inline constexpr std::size_t kMaxReadBytes = 8 * 1024 * 1024;

// The whole text of the regular file `requested` (absolute, or relative to `scope`), where
// `scope` is a result of desktop_scope. A file with more than one hard link is refused, for reads
// and writes alike: its other name may lie outside the folder.
talvo::Result<std::string> read_text_in_scope(const std::filesystem::path& scope, const std::filesystem::path& requested);

// Creates or replaces the regular file `requested` with `contents`; its folder must exist. The
// present file is checked as for a read and must be writable; it keeps its permissions (but not
// set-user-id or set-group-id) and is replaced whole or, when the write fails, not at all; once
// the write has answered, the new file survives a power cut. The text goes through a hidden
// temporary file ".talvo-write-XXXXXXXX.tmp" in the same folder, which the write locks while it
// lasts; such files there whose writer has ended (a crash) are removed first.
talvo::Status write_text_in_scope(const std::filesystem::path& scope, const std::filesystem::path& requested,
                                  std::string_view contents);

}  // namespace talvo_shell
