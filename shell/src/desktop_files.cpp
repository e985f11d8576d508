#include "desktop_files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include <talvo_shell/config.h>

namespace talvo_shell {

namespace fs = std::filesystem;

namespace {

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // Closes now; a write error that shows only at closing is reported here.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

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
  FileHandle folder;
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
  FileHandle folder(::open(folder_name->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd() < 0) return talvo::err(failure + ": " + g_strerror(errno));
  std::error_code error;
  auto folder_path = fs::read_symlink("/proc/self/fd/" + std::to_string(folder.fd()), error);
  if (error || !lies_in(folder_path, scope)) return outside(requested, scope);
  return PlaceInScope{std::move(folder), name.string()};
}

// Opens the file at `place` with `flags` by its own name: a symbolic link as the last component is
// refused, as is anything but a regular file, and a regular file with another hard link, which may
// lie outside the folder. `flags` must neither create nor truncate: the file is checked first.
talvo::Result<FileHandle> open_checked(const PlaceInScope& place, const fs::path& requested, int flags,
                                       const std::string& failure) {
  // Non-blocking, so a named pipe answers at once and is then refused as not a regular file.
  FileHandle file(::openat(place.folder.fd(), place.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd() < 0) {
    if (errno == ELOOP) return talvo::err("Path not allowed: " + requested.string() + " is a symbolic link");
    return talvo::err(failure + ": " + g_strerror(errno));
  }
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return talvo::err(failure + ": " + g_strerror(errno));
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

// The mode the written file takes: the present file's (after its checks, which include that it
// may be written), or that of a new file when there is none.
talvo::Result<mode_t> mode_to_keep(const PlaceInScope& place, const fs::path& requested, const std::string& failure) {
  struct stat info {};
  if (::fstatat(place.folder.fd(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return new_file_mode();
    return talvo::err(failure + ": " + g_strerror(errno));
  }
  TALVO_TRY(present, open_checked(place, requested, O_WRONLY, failure));
  if (::fstat(present.fd(), &info) != 0) return talvo::err(failure + ": " + g_strerror(errno));
  return info.st_mode & 07777;
}

// A new private file beside the target, under a hidden name of its own; removed again unless
// `keep` is called once it has taken the target's name.
class TemporaryFile {
 public:
  static talvo::Result<TemporaryFile> create(int folder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, ".talvo-write-%08x.tmp", g_random_int());
      int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) return TemporaryFile(folder, name, fd);
      if (errno != EEXIST) return talvo::err(g_strerror(errno));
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
  FileHandle& file() { return file_; }
  const std::string& name() const { return name_; }
  void keep() { name_.clear(); }

 private:
  TemporaryFile(int folder, std::string name, int fd) : folder_(folder), name_(std::move(name)), file_(fd) {}
  int folder_;
  std::string name_;
  FileHandle file_;
};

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
  if (::fstat(file.fd(), &info) != 0) return talvo::err(failure + ": " + g_strerror(errno));
  if (static_cast<std::uint64_t>(info.st_size) > kMaxReadBytes) return too_large(info.st_size);

  // The file may grow while it is read: at most one byte beyond the bound is read, and that byte
  // makes the read fail as if the file had been that large from the start.
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (text.size() <= kMaxReadBytes) {
    ssize_t count = ::read(file.fd(), buffer, std::min(sizeof buffer, kMaxReadBytes + 1 - text.size()));
    if (count == 0) return text;
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return talvo::err(failure + ": " + g_strerror(errno));
    text.append(buffer, static_cast<std::size_t>(count));
  }
  std::uint64_t size = ::fstat(file.fd(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return too_large(std::max<std::uint64_t>(size, text.size()));
}

// The new text goes to a file of its own that takes the name only when it is complete and on the
// disk: a write that fails part way (a full disk) leaves the present file as it was.
talvo::Status write_text_in_scope(const fs::path& scope, const fs::path& requested, std::string_view contents) {
  const std::string failure = "Failed to write " + requested.string();
  auto failed = [&] { return talvo::err(failure + ": " + g_strerror(errno)); };
  TALVO_TRY(place, place_in_scope(scope, requested, failure));
  TALVO_TRY(mode, mode_to_keep(place, requested, failure));
  auto created = TemporaryFile::create(place.folder.fd());
  if (!created.ok()) return talvo::err(failure + ": " + created.error());
  TemporaryFile temporary = std::move(*created);
  if (!write_all(temporary.file().fd(), contents) || ::fchmod(temporary.file().fd(), mode) != 0 ||
      ::fsync(temporary.file().fd()) != 0 || !temporary.file().close())
    return failed();
  if (::renameat(place.folder.fd(), temporary.name().c_str(), place.folder.fd(), place.name.c_str()) != 0)
    return failed();
  temporary.keep();
  return {};
}

}  // namespace talvo_shell
