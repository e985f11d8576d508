#include "desktop_files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// Opens `requested` with `flags` by its own name from a handle of its folder whose real path lies
// in `scope`: a symbolic link as the last component is refused, as is anything but a regular file,
// and a regular file with another hard link, which may lie outside the folder. `flags` must not
// truncate: the file is checked first.
talvo::Result<FileHandle> open_in_scope(const fs::path& scope, const fs::path& requested, int flags,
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

  // Non-blocking, so a named pipe answers at once and is then refused as not a regular file.
  FileHandle file(::openat(folder.fd(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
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
  TALVO_TRY(file, open_in_scope(scope, requested, O_RDONLY, failure));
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

talvo::Status write_text_in_scope(const fs::path& scope, const fs::path& requested, std::string_view contents) {
  const std::string failure = "Failed to write " + requested.string();
  TALVO_TRY(file, open_in_scope(scope, requested, O_WRONLY | O_CREAT, failure));
  if (::ftruncate(file.fd(), 0) != 0) return talvo::err(failure + ": " + g_strerror(errno));
  while (!contents.empty()) {
    ssize_t count = ::write(file.fd(), contents.data(), contents.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return talvo::err(failure + ": " + g_strerror(errno));
    contents.remove_prefix(static_cast<size_t>(count));
  }
  if (!file.close()) return talvo::err(failure + ": " + g_strerror(errno));
  return {};
}

}  // namespace talvo_shell
