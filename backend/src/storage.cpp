#include "talvo_lib/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <talvo/files.h>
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

talvo::Result<fs::path> key_path(std::string_view key) {
  TALVO_RETURN_IF_ERROR(check_key(key));
  TALVO_TRY(dir, get_storage_dir());
  return dir / (std::string(key) + ".json");
}

bool metadata_readable(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The temporary files of replace_file: this prefix and mkostemp's six letters or digits. Such a name
// never ends in ".json", so it can never be mistaken for a stored key.
constexpr const char* kTemporaryPrefix = ".talvo-tmp-";
constexpr std::size_t kTemporaryNameLength = std::char_traits<char>::length(kTemporaryPrefix) + 6;
// Older than this, a temporary file is what a crashed write left behind; a younger one may belong
// to a write of another process that is still going on.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(1);

bool is_temporary_name(std::string_view name) {
  if (name.size() != kTemporaryNameLength || !name.starts_with(kTemporaryPrefix)) return false;
  return std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

void remove_stale_temporaries(const fs::path& dir) {
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!is_temporary_name(name)) continue;
    std::error_code time_error;
    auto modified = fs::last_write_time(it->path(), time_error);
    if (!time_error && now - modified > kStaleTemporaryAge) ::unlink(it->path().c_str());
  }
}

// Writes all of `bytes` to `fd`, retrying short writes.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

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
  if (!metadata_readable(path)) return {};
  if (::unlink(path.c_str()) != 0) return talvo::err("Failed to remove storage: " + talvo::errno_text(errno));
  return {};
}

// ---- file helpers -------------------------------------------------------------------------------

talvo::Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) {
  return talvo::read_regular_file(path, max_bytes);
}

talvo::Result<std::string> read_utf8_file(const fs::path& path, std::uint64_t max_bytes) {
  TALVO_TRY(text, read_file(path, max_bytes));
  if (!talvo::is_valid_utf8(text)) return talvo::err(kNotUtf8);
  return text;
}

talvo::Status replace_file(const fs::path& path, std::string_view bytes) {
  const fs::path dir = path.parent_path();
  // Opened before anything changes: the folder is synced after the rename.
  talvo::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return talvo::err(talvo::errno_text(errno));
  remove_stale_temporaries(dir);
  // A short name of its own, whatever the length of the target's: every name that fits the file
  // system can be replaced. mkostemp creates it with mode 0600, so the file that replaces the
  // target is private even when the old one was not.
  std::string temporary = (dir / kTemporaryPrefix).string() + "XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return talvo::err(talvo::errno_text(errno));
  int code = 0;
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temporary.c_str());
    return talvo::err(talvo::errno_text(code));
  }
  // The new name survives a power cut only once the folder is on the disk too.
  return talvo::sync_folder(folder.get());
}

}  // namespace talvo_lib::storage
