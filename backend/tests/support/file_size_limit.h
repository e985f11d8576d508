// Lowered process limits for the tests of failing writes and reads: a full disk, and no descriptor
// left, as a process meets them.
#pragma once

#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace talvo_test {

// Lowers the process's file-size limit while it lives; writes past it fail with EFBIG instead of
// raising SIGXFSZ.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) : previous_signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    struct rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_signal_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  struct rlimit previous_;
  void (*previous_signal_)(int);
};

// Lowers the process's open-file limit to the descriptors it holds while it lives: every open
// fails with EMFILE, and what is open already (the log's file) goes on working.
class ScopedNoNewDescriptors {
 public:
  ScopedNoNewDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &previous_);
    const int lowest_free = ::open("/dev/null", O_RDONLY);  // the number the next open would get
    ::close(lowest_free);
    struct rlimit lowered = previous_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~ScopedNoNewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
  ScopedNoNewDescriptors(const ScopedNoNewDescriptors&) = delete;
  ScopedNoNewDescriptors& operator=(const ScopedNoNewDescriptors&) = delete;

 private:
  struct rlimit previous_;
};

}  // namespace talvo_test
