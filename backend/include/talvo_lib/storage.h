// The application data folder and the key-value store in its "storage" folder: one file per key,
// named KEY.json, holding the value's bytes exactly as given.
//
//   auto stored = storage::get_item("talvo_hotkey");   // value, none when never set, or error text
//
// No state and no cache: every call goes to the file system on the caller's thread. The commands
// run on the main thread, so two operations never overlap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <talvo/files.h>
#include <talvo/result.h>

namespace talvo_lib::storage {

// The per-user application-support folder joined with "talvo". Not created here: each user of it
// creates the entry it needs. Error "Could not find config directory".
talvo::Result<std::filesystem::path> app_data_dir();

// The application data folder joined with `name`, created with its parents on every call. Both
// are private to the user (mode 0700, tightened when they exist with wider modes); when that
// fails, `failure_prefix` followed by the cause.
talvo::Result<std::filesystem::path> app_data_subdir(const char* name, const char* failure_prefix);

// The "storage" folder, created with its parents on every call.
talvo::Result<std::filesystem::path> get_storage_dir();

// The largest stored value that get_item reads; a larger file is an error, as a damaged one is.
inline constexpr std::uint64_t kMaxItemBytes = 8u << 20;

// A key is one file-name component: a key holding "/" or NUL is refused before any path is formed.
talvo::Result<std::optional<std::string>> get_item(std::string_view key);
talvo::Status set_item(std::string_view key, std::string_view value);
talvo::Status remove_item(std::string_view key);

// ---- file helpers shared by the stores of the application data folder ---------------------------

// Reads a whole file's bytes: a regular file (or a link to one) of at most `max_bytes`, opened
// without blocking (talvo::read_regular_file). The error is the cause alone ("Not a regular file
// (a FIFO)", "Larger than N bytes"); callers add their own prefix.
talvo::Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The cause read_utf8_file gives for bytes that are not UTF-8.
inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// read_file for a file that must be valid UTF-8; other bytes fail with kNotUtf8.
talvo::Result<std::string> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Every store here writes through the crash-safe replace of talvo/files.h.
using talvo::replace_file;

}  // namespace talvo_lib::storage
