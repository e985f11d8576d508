#include "desktop_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include <talvo/files.h>
#include <talvo_shell/config.h>

namespace talvo_shell {

namespace fs = std::filesystem;

namespace {

bool lies_in(const fs::path& path, const fs::path& scope) {
  auto relative = path.lexically_relative(scope);
  return !relative.empty() && *relative.begin() != "..";
}

talvo::Error outside(const fs::path& requested, const fs::path& scope) {
  return talvo::err("Path not allowed: " + requested.string() + " is outside " + scope.string());
}

// The folder of `requested`, opened as a handle whose real path lies in `scope`, and the file's
// own name in it.
struct PlaceInScope {
  talvo::UniqueFd folder;
  std::string name;
};

talvo::Result<PlaceInScope> place_in_scope(const fs::path& scope, const fs::path& requested,
                                           const std::string& failure) {
  const fs::path full = requested.is_absolute() ? requested : scope / requested;
  const fs::path name = full.filename();
  if (name.empty() || name == "." || name == "..") return talvo::err(failure + ": not a file");
  auto folder_name = resolve_in_scope(scope, full.parent_path());
  if (!folder_name.ok()) return outside(requested, scope);

  // The folder's place is checked again on the open handle: it may have been swapped for a link.
  talvo::UniqueFd folder(::open(folder_name->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return talvo::err(failure + ": " + g_strerror(errno));
  std::error_code error;
  auto folder_path = fs::read_symlink("/proc/self/fd/" + std::to_string(folder.get()), error);
  if (error || !lies_in(folder_path, scope)) return outside(requested, scope);
  return PlaceInScope{std::move(folder), name.string()};
}

// Opens the file at `place` with `flags` by its own name: a symbolic link as the last component is
// refused, as is anything but a regular file, and a regular file with another hard link, which may
// lie outside the folder. `flags` must neither create nor truncate: the file is checked first.
talvo::Result<talvo::UniqueFd> open_checked(const PlaceInScope& place, const fs::path& requested, int flags,
                                       const std::string& failure) {
  // Non-blocking, so a named pipe answers at once and is then refused as not a regular file.
  talvo::UniqueFd file(::openat(place.folder.get(), place.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ELOOP) return talvo::err("Path not allowed: " + requested.string() + " is a symbolic link");
    return talvo::err(failure + ": " + g_strerror(errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return talvo::err(failure + ": " + g_strerror(errno));
  if (!S_ISREG(info.st_mode)) return talvo::err(failure + ": not a regular file");
  if (info.st_nlink > 1) {
    return talvo::err("Path not allowed: " + requested.string() + " has " + std::to_string(info.st_nlink) +
                      " hard links");
  }
  return file;
}

// The mode a file created by open(2) with 0666 gets: the process's file-mode mask, read from
// /proc because umask(2) can only read it by changing it for every thread. Private when unknown.
mode_t new_file_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 0600;
}

// The mode the written file takes: the present file's permissions (after its checks, which include
// that it may be written), or those of a new file when there is none. Set-user-id and set-group-id
// are not carried over: the new text is not the program they were given to.
talvo::Result<mode_t> mode_to_keep(const PlaceInScope& place, const fs::path& requested, const std::string& failure) {
  struct stat info {};
  if (::fstatat(place.folder.get(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return new_file_mode();
    return talvo::err(failure + ": " + g_strerror(errno));
  }
  TALVO_TRY(present, open_checked(place, requested, O_WRONLY, failure));
  if (::fstat(present.get(), &info) != 0) return talvo::err(failure + ": " + g_strerror(errno));
  return info.st_mode & 0777;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The temporary files' names: ".talvo-write-" and eight lower-case hexadecimal digits, ".tmp".
constexpr std::string_view kTemporaryPrefix = ".talvo-write-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryNameSize = kTemporaryPrefix.size() + 8 + kTemporarySuffix.size();

bool is_temporary_name(std::string_view name) {
  if (name.size() != kTemporaryNameSize || !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
    return false;
  auto digits = name.substr(kTemporaryPrefix.size(), 8);
  return std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A new private file beside the target, under a hidden name of its own; removed again unless
// `keep` is called once it has taken the target's name. Its writer holds an exclusive flock(2) on
// it from its creation to its rename, and the system lets go of that lock when the process ends
// however it ends: a temporary file whose lock can be taken has no writer left.
class TemporaryFile {
 public:
  static talvo::Result<TemporaryFile> create(int folder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[kTemporaryNameSize + 1];
      std::snprintf(name, sizeof name, "%s%08x%s", kTemporaryPrefix.data(), g_random_int(), kTemporarySuffix.data());
      talvo::UniqueFd file(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (file.get() < 0 && errno == EEXIST) continue;
      if (file.get() < 0) return talvo::err(g_strerror(errno));
      while (::flock(file.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return talvo::err(g_strerror(errno));
      }
      // Another write's sweep may have taken the lock first, between the creation and the flock,
      // and removed the name: then the file is no longer the name's, and another name is tried.
      struct stat held {}, named {};
      if (::fstat(file.get(), &held) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          same_file(held, named))
        return TemporaryFile(folder, name, std::move(file));
    }
    return talvo::err("no free name for a temporary file");
  }
  TemporaryFile(TemporaryFile&& other) noexcept
      : folder_(other.folder_), name_(std::move(other.name_)), file_(std::move(other.file_)) {
    other.name_.clear();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }
  talvo::UniqueFd& file() { return file_; }
  const std::string& name() const { return name_; }
  void keep() { name_.clear(); }

 private:
  TemporaryFile(int folder, std::string name, talvo::UniqueFd file)
      : folder_(folder), name_(std::move(name)), file_(std::move(file)) {}
  int folder_;
  std::string name_;
  talvo::UniqueFd file_;
};

// Removes the temporary files in `folder` (open for reading) that a write left when its process
// ended before the rename (a crash, kill -9): each holds the whole or a part of a text that was
// never saved under its name. Only regular files of this process's user with one link are taken;
// a file whose writer still runs keeps its lock and is left alone. Best effort: what cannot be
// opened or locked stays.
void remove_abandoned_temporaries(int folder) {
  DIR* listing = ::fdopendir(::dup(folder));
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_temporary_name(entry->d_name)) continue;
    // Read or write access is enough for the lock; the file has its target's permissions by now.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::openat(folder, entry->d_name, O_RDONLY | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::openat(folder, entry->d_name, O_WRONLY | kFlags);
    talvo::UniqueFd file(fd);
    struct stat held {}, named {};
    if (file.get() < 0 || ::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid() ||
        held.st_nlink != 1 || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    // Unlinked by the name only while it is still this file, which no writer can rename now.
    if (::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named))
      ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(listing);
}

bool write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    ssize_t count = ::write(fd, contents.data(), contents.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    contents.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

}  // namespace

talvo::Result<fs::path> desktop_scope(const fs::path& desktop, const fs::path& home) {
  std::error_code error;
  auto scope = fs::canonical(desktop, error);
  if (error) return talvo::err("Could not find the Desktop folder " + desktop.string() + ": " + error.message());
  auto real_home = home.empty() ? fs::path() : fs::weakly_canonical(home, error);
  if (scope == scope.root_path() || (!real_home.empty() && !error && lies_in(real_home, scope)))
    return talvo::err("File access refused: the Desktop folder " + desktop.string() + " is the home folder or holds it");
  return scope;
}

talvo::Result<std::string> read_text_in_scope(const fs::path& scope, const fs::path& requested) {
  const std::string failure = "Failed to read " + requested.string();
  TALVO_TRY(place, place_in_scope(scope, requested, failure));
  TALVO_TRY(file, open_checked(place, requested, O_RDONLY, failure));
  auto too_large = [&](std::uint64_t size) {
    return talvo::err(failure + ": file too large (" + std::to_string(size) + " bytes, at most " +
                      std::to_string(kMaxReadBytes) + ")");
  };
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return talvo::err(failure + ": " + g_strerror(errno));
  if (static_cast<std::uint64_t>(info.st_size) > kMaxReadBytes) return too_large(info.st_size);

  // The file may grow while it is read: at most one byte beyond the bound is read, and that byte
  // makes the read fail as if the file had been that large from the start.
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (text.size() <= kMaxReadBytes) {
    ssize_t count = ::read(file.get(), buffer, std::min(sizeof buffer, kMaxReadBytes + 1 - text.size()));
    if (count == 0) return text;
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return talvo::err(failure + ": " + g_strerror(errno));
    text.append(buffer, static_cast<std::size_t>(count));
  }
  std::uint64_t size = ::fstat(file.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return too_large(std::max<std::uint64_t>(size, text.size()));
}

// The new text goes to a file of its own that takes the name only when it is complete and on the
// disk: a write that fails part way (a full disk) leaves the present file as it was. What an
// earlier write left behind when its process ended part way is removed first.
talvo::Status write_text_in_scope(const fs::path& scope, const fs::path& requested, std::string_view contents) {
  const std::string failure = "Failed to write " + requested.string();
  auto failed = [&] { return talvo::err(failure + ": " + g_strerror(errno)); };
  TALVO_TRY(place, place_in_scope(scope, requested, failure));
  TALVO_TRY(mode, mode_to_keep(place, requested, failure));
  // A folder that may be written but not read still takes the file; it is then neither swept nor
  // synced.
  talvo::UniqueFd listing(::openat(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() >= 0) remove_abandoned_temporaries(listing.get());
  auto created = TemporaryFile::create(place.folder.get());
  if (!created.ok()) return talvo::err(failure + ": " + created.error());
  TemporaryFile temporary = std::move(*created);
  if (!write_all(temporary.file().get(), contents) || ::fchmod(temporary.file().get(), mode) != 0 ||
      ::fsync(temporary.file().get()) != 0)
    return failed();
  if (::renameat(place.folder.get(), temporary.name().c_str(), place.folder.get(), place.name.c_str()) != 0)
    return failed();
  // The file stays open, and locked, until after the rename; its fsync has already reported any
  // write error, so its close has none left to tell.
  temporary.keep();
  // The new name survives a power cut only once the folder is on the disk too.
  if (listing.get() < 0) return {};
  if (auto synced = talvo::sync_folder(listing.get()); !synced) return talvo::err(failure + ": " + synced.error());
  return {};
}

}  // namespace talvo_shell
