// Opening the files that Talvo keeps in its own folders (stored values, the history, the model
// checks' file, the models, the logs), which a damaged disk or another program may have turned into
// something else: a FIFO would block the open or the read for good, a link to /dev/zero would never
// end, a folder cannot be read. These helpers open without blocking and close-on-exec, accept only
// a regular file (a symbolic link to one is followed), and read at most a bound the caller chooses.
//
//   auto text = talvo::read_regular_file(path, 4 << 20);   // bytes, or "Not a regular file (a FIFO)"
//   auto file = talvo::open_regular_file(model);            // an open descriptor and the file's size
//   auto stream = talvo::open_regular_stream(model);        // the same as a stdio stream
//   auto tail = talvo::read_regular_file_tail(log, 1 << 20); // the whole lines of its last MiB
//   TALVO_RETURN_IF_ERROR(talvo::sync_folder(folder));     // after a rename in it: the new name is on disk
//   TALVO_RETURN_IF_ERROR(talvo::replace_file(path, text)); // the old bytes or the new, never a mix
//   TALVO_RETURN_IF_ERROR(talvo::replace_file_if_changed(entry, text)); // untouched when it holds them
//
// Safe from any thread; nothing is cached.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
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

// The same as a stdio stream for reading, which owns the descriptor.
struct RegularStream {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, &std::fclose};
  std::uint64_t size = 0;
};

// "Not a regular file (a FIFO)", naming the kind of `mode` (from stat or lstat): "a folder",
// "a device", "a socket", "a symbolic link".
std::string not_a_regular_file(mode_t mode);

// Opens `path` read-only, without blocking, close-on-exec. Anything but a regular file is refused
// before a byte is read: "Not a regular file (a FIFO)", "(a folder)", "(a device)", "(a socket)".
// Other errors are the system's text ("No such file or directory").
Result<RegularFile> open_regular_file(const std::filesystem::path& path);

// open_regular_file for a reader that wants a stream (fread, fseeko).
Result<RegularStream> open_regular_stream(const std::filesystem::path& path);

// The whole content of a regular file of at most `max_bytes` bytes. A larger file (or one that grew
// past the bound while it was read) is refused with "Larger than N bytes" and is not read further.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The end of a regular file of lines: at most its last `max_bytes` bytes, from the first line that
// begins within them (all of it when it is smaller). For a file whose end is what matters and
// whose size has no bound of its own, such as a log.
Result<std::string> read_regular_file_tail(const std::filesystem::path& path, std::uint64_t max_bytes);

// Flushes the folder open as `folder` (for reading) to the disk: a file renamed or created in it
// keeps its new name through a power cut only then. A file system that cannot sync folders answers
// EINVAL, and there is nothing more to do; any other error is the system's text.
Status sync_folder(int folder);

// Replaces `path` with `bytes` so that the old content survives any failure: the bytes go to a
// temporary file with a short name of its own in the same folder, are flushed to disk, the
// temporary is renamed over `path`, and the folder is flushed too, so that the new name survives a
// power cut (sync_folder). When only that last flush fails, the write fails although `path`
// holds the new bytes. The new file has mode 0600.
// Temporary files that a crashed write left in the folder are removed first. The error is the
// cause alone.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

// replace_file for a file that is written again at every start with what is most often the same
// bytes: when `path` is a regular file that holds exactly `bytes`, it is left as it is, its times
// included.
Status replace_file_if_changed(const std::filesystem::path& path, std::string_view bytes);

// The call that sync_folder makes, fsync(2). Only tests put another in its place, to see which
// folders are synced and when, and to make the call fail.
extern int (*folder_fsync)(int fd);

}  // namespace talvo
