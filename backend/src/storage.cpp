/*
 * Keeps small string values as files named KEY.json in a private storage folder under the user's
 * data directory. get_item, set_item and remove_item each turn the key into a path through
 * key_path, which checks the key and then finds or creates the folder, so even a read creates the
 * folder. The file helpers read a regular file up to a byte limit and, for text, also require
 * valid UTF-8.
 */
#include "talvo_lib/storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <talvo/text.h>
#include <talvo_platform/paths.h>
#include <talvo_platform/private_files.h>

namespace talvo_lib::storage {
namespace fs = std::filesystem;

namespace {

// The key names the file KEY.json inside the storage folder. The suffix keeps ".", ".." and the
// empty key inside the folder too, so only a separator or a NUL can lead out of it.
talvo::Status check_key(std::string_view key) {
  if (key.find('/') != std::string_view::npos) {
    return talvo::err("Invalid storage key: a key must not contain \"/\"");
  }
  if (key.find('\0') != std::string_view::npos) {
    return talvo::err("Invalid storage key: a key must not contain a NUL character");
  }
  return {};
}

// For example, key "hotkey" gives <storage dir>/hotkey.json and key ".." gives <storage
// dir>/...json. A rejected key fails before the folder is looked up or created.
talvo::Result<fs::path> key_path(std::string_view key) {
  TALVO_RETURN_IF_ERROR(check_key(key));
  TALVO_TRY(dir, get_storage_dir());
  return dir / (std::string(key) + ".json");
}

// Any failing stat counts as absent here, whether the file is missing or just cannot be reached.
bool metadata_readable(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// Only names the folder. Unlike app_data_subdir, it creates nothing.
talvo::Result<fs::path> app_data_dir() {
  auto base = talvo_platform::user_data_dir();
  if (!base) return talvo::err("Could not find config directory");
  return *base / "talvo";
}

talvo::Result<fs::path> app_data_subdir(const char* name, const char* failure_prefix) {
  auto base = talvo_platform::user_data_dir();
  if (!base) return talvo::err("Could not find config directory");
  auto dir = talvo_platform::create_private_dirs(*base, fs::path("talvo") / name);
  if (!dir) return talvo::err(failure_prefix + dir.error());
  return dir;
}

talvo::Result<fs::path> get_storage_dir() { return app_data_subdir("storage", "Failed to create storage dir: "); }

talvo::Result<std::optional<std::string>> get_item(std::string_view key) {
  TALVO_TRY(path, key_path(key));
  if (!metadata_readable(path)) return std::optional<std::string>();  // most often: never set
  auto text = read_utf8_file(path, kMaxItemBytes);
  if (!text) return talvo::err("Failed to read storage: " + text.error());
  return std::optional<std::string>(std::move(*text));
}

talvo::Status set_item(std::string_view key, std::string_view value) {
  TALVO_TRY(path, key_path(key));
  if (auto written = replace_file(path, value); !written) {
    return talvo::err("Failed to write storage: " + written.error());
  }
  return {};
}

talvo::Status remove_item(std::string_view key) {
  TALVO_TRY(path, key_path(key));
  // A key with no file is already removed, so that counts as success.
  if (!metadata_readable(path)) return {};
  if (::unlink(path.c_str()) != 0) return talvo::err("Failed to remove storage: " + talvo::errno_text(errno));
  return {};
}

// ---- file helpers -------------------------------------------------------------------------------

talvo::Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) {
  return talvo::read_regular_file(path, max_bytes);
}

// Size and regular-file limits come from read_file. Only the UTF-8 check is added here, and it
// fails with kNotUtf8.
talvo::Result<std::string> read_utf8_file(const fs::path& path, std::uint64_t max_bytes) {
  TALVO_TRY(text, read_file(path, max_bytes));
  if (!talvo::is_valid_utf8(text)) return talvo::err(kNotUtf8);
  return text;
}

}  // namespace talvo_lib::storage
