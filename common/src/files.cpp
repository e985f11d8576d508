#include "talvo/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <system_error>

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

std::string not_a_regular_file(mode_t mode) {
  const char* kind = S_ISFIFO(mode)                     ? "a FIFO"
                     : S_ISDIR(mode)                    ? "a folder"
                     : S_ISCHR(mode) || S_ISBLK(mode)   ? "a device"
                     : S_ISSOCK(mode)                   ? "a socket"
                     : S_ISLNK(mode)                    ? "a symbolic link"
                                                        : "an unknown kind";
  return std::string("Not a regular file (") + kind + ")";
}

namespace {

// Reads from `fd`'s position until its end or until more than `limit` bytes came: a file that grows
// while it is read (or never ends) stops there, so the caller can tell it from one that fits.
Result<std::string> read_past(int fd, std::uint64_t limit) {
  std::string text;
  char buffer[65536];
  while (text.size() <= limit) {
    const std::uint64_t room = limit - text.size();  // what still fits; one byte more shows the excess
    const std::size_t wanted = room >= sizeof buffer ? sizeof buffer : static_cast<std::size_t>(room) + 1;
    ssize_t got = ::read(fd, buffer, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// The temporary files of replace_file: this prefix and mkostemp's six letters or digits. Such a name
// never ends in ".json", so the back end's store never takes it for a stored key.
constexpr const char* kTemporaryPrefix = ".talvo-tmp-";
constexpr std::size_t kTemporaryNameLength = std::char_traits<char>::length(kTemporaryPrefix) + 6;
// Older than this, a temporary file is what a crashed write left behind; a younger one may belong
// to a write of another process that is still going on.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(1);

bool is_temporary_name(std::string_view name) {
  if (name.size() != kTemporaryNameLength || !name.starts_with(kTemporaryPrefix)) return false;
  return std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

void remove_stale_temporaries(const std::filesystem::path& dir) {
  std::error_code error;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!is_temporary_name(name)) continue;
    std::error_code time_error;
    auto modified = std::filesystem::last_write_time(it->path(), time_error);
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

Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes nothing
  // for a regular file, so it stays set.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A socket cannot be opened at all; name it as the other kinds are named.
    int cause = errno;
    struct stat info;
    if (cause == ENXIO && ::stat(path.c_str(), &info) == 0) {
      return err(not_a_regular_file(info.st_mode));
    }
    return err(errno_text(cause));
  }
  UniqueFd owned(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0) return err(errno_text(errno));
  if (!S_ISREG(info.st_mode)) return err(not_a_regular_file(info.st_mode));
  return RegularFile{std::move(owned), static_cast<std::uint64_t>(info.st_size)};
}

Result<RegularStream> open_regular_stream(const std::filesystem::path& path) {
  TALVO_TRY(opened, open_regular_file(path));
  RegularStream stream;
  stream.file.reset(::fdopen(opened.fd.get(), "rb"));
  if (!stream.file) return err(errno_text(errno));
  opened.fd.release();  // the stream owns it now
  stream.size = opened.size;
  return stream;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  TALVO_TRY(file, open_regular_file(path));
  const std::string too_large = "Larger than " + std::to_string(max_bytes) + " bytes";
  if (file.size > max_bytes) return err(too_large);
  TALVO_TRY(text, read_past(file.fd.get(), max_bytes));
  if (text.size() > max_bytes) return err(too_large);
  return text;
}

Result<std::string> read_regular_file_tail(const std::filesystem::path& path, std::uint64_t max_bytes) {
  TALVO_TRY(file, open_regular_file(path));
  // A cut tail is read from one byte earlier: that byte tells whether the tail begins a line.
  const bool cut = file.size > max_bytes;
  const std::uint64_t start = cut ? file.size - max_bytes - 1 : 0;
  if (::lseek(file.fd.get(), static_cast<off_t>(start), SEEK_SET) < 0) return err(errno_text(errno));
  // What a growing file gained after the open is left out: the tail ends where the open saw the end.
  const std::uint64_t wanted = file.size - start;
  TALVO_TRY(text, read_past(file.fd.get(), wanted));
  if (text.size() > wanted) text.resize(static_cast<std::size_t>(wanted));
  if (cut) text.erase(0, std::min(text.find('\n'), text.size() - 1) + 1);
  return text;
}

int (*folder_fsync)(int fd) = &::fsync;

Status sync_folder(int folder) {
  if (folder_fsync(folder) == 0) return {};
  const int cause = errno;
  if (cause == EINVAL) return {};
  return err(errno_text(cause));
}

Status replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path dir = path.parent_path();
  // Opened before anything changes: the folder is synced after the rename.
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return err(errno_text(errno));
  remove_stale_temporaries(dir);
  // A short name of its own, whatever the length of the target's: every name that fits the file
  // system can be replaced. mkostemp creates it with mode 0600, so the file that replaces the
  // target is private even when the old one was not.
  std::string temporary = (dir / kTemporaryPrefix).string() + "XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return err(errno_text(errno));
  int code = 0;
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temporary.c_str());
    return err(errno_text(code));
  }
  // The new name survives a power cut only once the folder is on the disk too.
  return sync_folder(folder.get());
}

Status replace_file_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  // A file larger than the new bytes differs anyway: it is refused unread.
  auto present = read_regular_file(path, bytes.size());
  if (present.ok() && *present == bytes) return {};
  return replace_file(path, bytes);
}

}  // namespace talvo
