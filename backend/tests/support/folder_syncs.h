// The folder syncs of the writes that replace a file (talvo::sync_folder), seen from the file
// system: while a ScopedFolderSyncs lives, each sync is recorded with the folder's path and the
// regular files it held at that moment, and answers as the test chooses.
//
//   talvo_test::ScopedFolderSyncs syncs(EIO);   // every folder sync fails with EIO (0: syncs for real)
//   ... a write ...
//   syncs.calls()[0].files                      // {"talvo_hotkey.json": "Alt+Space"}
#pragma once

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <talvo/files.h>

namespace talvo_test {

class ScopedFolderSyncs {
 public:
  struct Call {
    std::filesystem::path folder;
    std::map<std::string, std::string> files;  // name -> content
  };

  explicit ScopedFolderSyncs(int fail_with = 0) : fail_with_(fail_with), previous_(talvo::folder_fsync) {
    active_ = this;
    talvo::folder_fsync = &record;
  }
  ~ScopedFolderSyncs() {
    talvo::folder_fsync = previous_;
    active_ = nullptr;
  }
  ScopedFolderSyncs(const ScopedFolderSyncs&) = delete;
  ScopedFolderSyncs& operator=(const ScopedFolderSyncs&) = delete;

  const std::vector<Call>& calls() const { return calls_; }

 private:
  static int record(int fd) {
    namespace fs = std::filesystem;
    Call call;
    std::error_code error;
    call.folder = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    for (fs::directory_iterator it(call.folder, error), end; !error && it != end; it.increment(error)) {
      if (!it->is_regular_file()) continue;
      std::ifstream in(it->path(), std::ios::binary);
      call.files[it->path().filename().string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    active_->calls_.push_back(std::move(call));
    if (active_->fail_with_ == 0) return ::fsync(fd);
    errno = active_->fail_with_;
    return -1;
  }

  static inline ScopedFolderSyncs* active_ = nullptr;
  int fail_with_;
  int (*previous_)(int);
  std::vector<Call> calls_;
};

}  // namespace talvo_test
