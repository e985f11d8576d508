#include "talvo/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <talvo/text.h>

namespace talvo {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "an unknown kind";
}

}  // namespace

Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes nothing
  // for a regular file, so it stays set.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A socket cannot be opened at all; name it as the other kinds are named.
    int cause = errno;
    struct stat info;
    if (cause == ENXIO && ::stat(path.c_str(), &info) == 0) {
      return err(std::string("Not a regular file (") + kind_of(info.st_mode) + ")");
    }
    return err(errno_text(cause));
  }
  UniqueFd owned(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0) return err(errno_text(errno));
  // A folder keeps the system's own text, which callers have always shown.
  if (S_ISDIR(info.st_mode)) return err(errno_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return err(std::string("Not a regular file (") + kind_of(info.st_mode) + ")");
  return RegularFile{std::move(owned), static_cast<std::uint64_t>(info.st_size)};
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  TALVO_TRY(file, open_regular_file(path));
  const std::string too_large = "Larger than " + std::to_string(max_bytes) + " bytes";
  if (file.size > max_bytes) return err(too_large);
  std::string text;
  text.reserve(static_cast<std::size_t>(file.size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(file.fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (got == 0) break;
    if (text.size() + static_cast<std::uint64_t>(got) > max_bytes) return err(too_large);
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace talvo
