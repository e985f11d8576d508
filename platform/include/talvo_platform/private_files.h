// Folders and files that only their owner may open. The application data folder holds the account
// session, the dictation history and the logs; other users of the machine must not read them.
//
//   auto dir = talvo_platform::create_private_dirs(*user_data_dir(), "talvo/logs");   // 0700 each
//   int fd = talvo_platform::open_private_file(*dir / "talvo.log", O_WRONLY | O_CREAT | O_APPEND);
//
// An entry that already exists with wider modes is tightened when it is used here again. Safe
// from any thread; nothing is cached.
#pragma once

#include <cstdio>
#include <filesystem>

#include <talvo/result.h>

namespace talvo_platform {

// Creates `base` with its missing parents as any folder of the user (those are shared folders such
// as ~/.local/share and keep the user's usual modes), then every component of `relative` below it
// with mode 0700; a component that exists loses its group and other permissions. Returns
// base/relative, or the cause ("Permission denied", "Not a directory").
talvo::Result<std::filesystem::path> create_private_dirs(const std::filesystem::path& base,
                                                          const std::filesystem::path& relative);

// open(2) with `flags`: a file it creates gets mode 0600, an existing file that others may open
// loses its group and other permissions. The descriptor, or -1 with errno set.
int open_private_file(const std::filesystem::path& path, int flags);

// The same for a stream that writes the file from its start, as fopen(path, "wb") does.
// Null with errno set on failure.
std::FILE* open_private_stream(const std::filesystem::path& path);

}  // namespace talvo_platform
