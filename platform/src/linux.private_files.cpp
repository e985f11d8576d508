#include "talvo_platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <talvo/text.h>

namespace talvo_platform {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

// Only the owner's bits stay; a failure (an entry of another owner) leaves it as it was.
void tighten(int fd, const struct stat& info) {
  if ((info.st_mode & kOthersBits) != 0) ::fchmod(fd, info.st_mode & S_IRWXU);
}

talvo::Status make_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), S_IRWXU) == 0) {
    // The creation mask can only take bits away; make sure the owner keeps all three.
    ::chmod(dir.c_str(), S_IRWXU);
    return {};
  }
  if (errno != EEXIST) return talvo::err(talvo::errno_text(errno));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return talvo::err(talvo::errno_text(errno));
  struct stat info;
  if (::fstat(fd, &info) == 0) tighten(fd, info);
  ::close(fd);
  return {};
}

}  // namespace

talvo::Result<fs::path> create_private_dirs(const fs::path& base, const fs::path& relative) {
  std::error_code error;
  fs::create_directories(base, error);
  if (error) return talvo::err(error.message());
  fs::path dir = base;
  for (const fs::path& component : relative) {
    dir /= component;
    TALVO_RETURN_IF_ERROR(make_private_dir(dir));
  }
  return dir;
}

int open_private_file(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return fd;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) tighten(fd, info);
  return fd;
}

std::FILE* open_private_stream(const fs::path& path) {
  int fd = open_private_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, "wb");
  if (stream == nullptr) {
    int cause = errno;
    ::close(fd);
    errno = cause;
  }
  return stream;
}

}  // namespace talvo_platform
