// Opening the files that Talvo keeps in its own folders (stored values, the history, the model
// checks' file, the models, the logs), which a damaged disk or another program may have turned into
// something else: a FIFO would block the open or the read for good, a link to /dev/zero would never
// end, a folder cannot be read. These helpers open without blocking and close-on-exec, accept only
// a regular file (a symbolic link to one is followed), and read at most a bound the caller chooses.
//
//   auto text = talvo::read_regular_file(path, 4 << 20);   // bytes, or "Not a regular file (a FIFO)"
//   auto file = talvo::open_regular_file(model);            // an open descriptor and the file's size
//
// Safe from any thread; nothing is cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include <talvo/result.h>

namespace talvo {

// A descriptor that is closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct RegularFile {
  UniqueFd fd;
  std::uint64_t size = 0;  // as fstat saw it when the file was opened
};

// Opens `path` read-only, without blocking, close-on-exec. Anything but a regular file is refused
// before a byte is read: "Not a regular file (a FIFO)", "(a device)", "(a socket)"; a folder is
// "Is a directory". Other errors are the system's text ("No such file or directory").
Result<RegularFile> open_regular_file(const std::filesystem::path& path);

// The whole content of a regular file of at most `max_bytes` bytes. A larger file (or one that grew
// past the bound while it was read) is refused with "Larger than N bytes" and is not read further.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace talvo
