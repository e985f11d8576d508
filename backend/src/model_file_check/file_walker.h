// A forward reader over a model file that knows how many bytes are left: every read and every skip
// that would run past the end is an error naming what was being read and where, so that a length
// field is never trusted beyond the bytes the file holds. It buffers through stdio and allocates
// nothing else.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

#include <talvo/files.h>
#include <talvo/result.h>
#include <talvo/text.h>

namespace talvo_lib::model_file_check {

class FileWalker {
 public:
  // Only a regular file is walked (a FIFO would block, a device never end). Errors are
  // "cannot open the file: " + cause.
  static talvo::Result<FileWalker> open(const std::filesystem::path& path) {
    auto opened = talvo::open_regular_stream(path);
    if (!opened.ok()) return talvo::err("cannot open the file: " + opened.error());
    return FileWalker(std::move(opened->file), opened->size);
  }

  std::uint64_t size() const { return size_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t remaining() const { return size_ - offset_; }

  // A little-endian number of the file's own width.
  template <class T>
  talvo::Result<T> read(const char* what) {
    static_assert(std::is_arithmetic_v<T>);
    TALVO_RETURN_IF_ERROR(require(sizeof(T), what));
    T value{};
    if (std::fread(&value, sizeof(T), 1, file_.get()) != 1) return read_failure(what);
    offset_ += sizeof(T);
    return value;
  }

  // Passes over `count` bytes that must all lie within the file.
  talvo::Status skip(std::uint64_t count, const char* what) {
    TALVO_RETURN_IF_ERROR(require(count, what));
    if (count == 0) return {};
    if (::fseeko(file_.get(), static_cast<off_t>(offset_ + count), SEEK_SET) != 0) return read_failure(what);
    offset_ += count;
    return {};
  }

  // Reads `count` bytes into `out` (which holds at least that many).
  talvo::Status read_bytes(char* out, std::uint64_t count, const char* what) {
    TALVO_RETURN_IF_ERROR(require(count, what));
    if (count > 0 && std::fread(out, 1, count, file_.get()) != count) return read_failure(what);
    offset_ += count;
    return {};
  }

  // Fails when fewer than `count` bytes are left for `what`.
  talvo::Status require(std::uint64_t count, const char* what) const {
    if (count <= remaining()) return {};
    return talvo::err(std::string(what) + " at byte " + std::to_string(offset_) + " needs " + std::to_string(count) +
                      " bytes, but only " + std::to_string(remaining()) + " are left in the file");
  }

 private:
  FileWalker(std::unique_ptr<std::FILE, int (*)(std::FILE*)> file, std::uint64_t size)
      : file_(std::move(file)), size_(size) {}

  talvo::Error read_failure(const char* what) const {
    return talvo::err(std::string("cannot read ") + what + " at byte " + std::to_string(offset_) + ": " +
                      talvo::errno_text(errno));
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;
};

// Opens the file and runs `walk` over it; any failure, opening included, is `damaged` + its reason.
template <class Walk>
talvo::Status walk_file(const std::filesystem::path& path, const std::string& damaged, Walk walk) {
  auto file = FileWalker::open(path);
  if (!file.ok()) return talvo::err(damaged + file.error());
  if (auto walked = walk(*file); !walked.ok()) return talvo::err(damaged + walked.error());
  return {};
}

}  // namespace talvo_lib::model_file_check
