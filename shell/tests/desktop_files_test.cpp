// The file commands' Desktop scope on a real folder tree: links placed in the folder, folders and
// other non-files, a write that does not fit or whose process ends part way, and a Desktop setting
// that would open the whole home folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "../src/desktop_files.h"
#include "support/folder_syncs.h"

namespace fs = std::filesystem;

namespace {

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Runs write_text_in_scope in a child process whose files may grow to `limit` bytes, as on a
// nearly full disk, and answers the error text (empty when the write succeeded).
std::string write_with_size_limit(const fs::path& scope, const fs::path& requested, const std::string& text,
                                  rlim_t limit) {
  int answer[2];
  if (::pipe(answer) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(answer[0]);
    std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of ending the process
    rlimit bound{limit, limit};
    std::string error = ::setrlimit(RLIMIT_FSIZE, &bound) != 0
                            ? "setrlimit failed"
                            : talvo_shell::write_text_in_scope(scope, requested, text).error();
    (void)!::write(answer[1], error.data(), error.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string error;
  char buffer[512];
  for (ssize_t count; (count = ::read(answer[0], buffer, sizeof buffer)) > 0;) error.append(buffer, count);
  ::close(answer[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return error;
}

// The names in `folder` that a write's temporary files have.
std::set<std::string> temporaries_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& name : names_in(folder))
    if (name.starts_with(".talvo-write-")) names.insert(name);
  return names;
}

int stopped_writer_report = -1;

// Reports that the write stopped and waits there until the process is killed.
void stop_the_write(int) {
  (void)!::write(stopped_writer_report, "s", 1);
  for (;;) ::pause();
}

// A write_text_in_scope in a child process that stops part way through its temporary file, as a
// process does that hangs or is killed there: the child's files may grow to `limit` bytes, and
// going beyond runs a handler that stops the write. The child is the file's writer until kill().
class StoppedWriter {
 public:
  StoppedWriter(const fs::path& scope, const fs::path& requested, const std::string& text, rlim_t limit) {
    int report[2];
    if (::pipe(report) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(report[0]);
      stopped_writer_report = report[1];
      std::signal(SIGXFSZ, stop_the_write);
      rlimit bound{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &bound) == 0) (void)talvo_shell::write_text_in_scope(scope, requested, text);
      ::_exit(1);  // the write did not stop
    }
    ::close(report[1]);
    char byte = 0;
    stopped_ = child_ > 0 && ::read(report[0], &byte, 1) == 1;
    ::close(report[0]);
  }
  StoppedWriter(const StoppedWriter&) = delete;
  StoppedWriter& operator=(const StoppedWriter&) = delete;
  ~StoppedWriter() { kill(); }

  bool stopped() const { return stopped_; }

  // Ends the writer as kill -9 does, and waits until it has ended.
  void kill() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  bool stopped_ = false;
};

class DesktopFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("talvo-desktop-files-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    desktop_ = home_ / "Desktop";
    fs::create_directories(desktop_ / "notes");
    std::ofstream(home_ / "secret.txt") << "keep";
    std::ofstream(desktop_ / "kept.txt") << "inside";
    // Links an attacker could leave in the folder: dangling, to an outside file, to an inside file.
    fs::create_symlink(home_ / "created-outside.txt", desktop_ / "dangling.txt");
    fs::create_symlink(home_ / "secret.txt", desktop_ / "to-secret.txt");
    fs::create_symlink(desktop_ / "kept.txt", desktop_ / "to-kept.txt");
    // A hard link is the outside file itself under a second name.
    fs::create_hard_link(home_ / "secret.txt", desktop_ / "hard-secret.txt");
    ASSERT_EQ(::mkfifo((desktop_ / "pipe").c_str(), 0600), 0);
    auto scope = talvo_shell::desktop_scope(desktop_, home_);
    ASSERT_TRUE(scope.ok()) << scope.error();
    scope_ = *scope;
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path home_, desktop_, scope_;
};

TEST_F(DesktopFiles, RegularFilesInsideAreReadAndWritten) {
  ASSERT_TRUE(talvo_shell::write_text_in_scope(scope_, desktop_ / "new.txt", "hello ✓").ok());
  EXPECT_EQ(read_whole(desktop_ / "new.txt"), "hello ✓");
  ASSERT_TRUE(talvo_shell::write_text_in_scope(scope_, "notes/relative.txt", "two").ok());
  ASSERT_TRUE(talvo_shell::write_text_in_scope(scope_, "notes/relative.txt", "").ok());  // replaced
  struct Case {
    fs::path path;
    std::string text;
  } cases[] = {{desktop_ / "new.txt", "hello ✓"}, {"notes/relative.txt", ""}, {"kept.txt", "inside"}};
  for (const auto& c : cases) {
    auto read = talvo_shell::read_text_in_scope(scope_, c.path);
    ASSERT_TRUE(read.ok()) << c.path << ": " << read.error();
    EXPECT_EQ(*read, c.text) << c.path;
  }
}

TEST_F(DesktopFiles, AWriteReplacesTheFileWholeKeepingItsModeAndLeavesNothingElse) {
  const mode_t mask = ::umask(027);
  struct Case {
    fs::path path;
    std::optional<mode_t> mode_before;  // none: the file is new
    mode_t mode;
  } cases[] = {
      {"notes/shared.txt", 0604, 0604},  // kept, though more open than the mask would make it
      {"notes/program", 06755, 0755},  // the new text is not what set-user-id and set-group-id were given to
      {"notes/group-program", 02750, 0750},
      {"notes/created.txt", std::nullopt, 0640},  // as open(2) with 0666 under the mask
  };
  for (const auto& c : cases) {
    if (!c.mode_before) continue;
    std::ofstream(desktop_ / c.path) << "old text";
    ASSERT_EQ(::chmod((desktop_ / c.path).c_str(), *c.mode_before), 0) << c.path;
    ASSERT_EQ(mode_of(desktop_ / c.path), *c.mode_before) << c.path;
  }
  const auto names_before = names_in(desktop_ / "notes");
  for (const auto& c : cases) {
    ASSERT_TRUE(talvo_shell::write_text_in_scope(scope_, c.path, "new text").ok()) << c.path;
    EXPECT_EQ(read_whole(desktop_ / c.path), "new text") << c.path;
    EXPECT_EQ(mode_of(desktop_ / c.path), c.mode) << c.path;
  }
  ::umask(mask);
  auto names_after = names_before;
  names_after.insert("created.txt");
  EXPECT_EQ(names_in(desktop_ / "notes"), names_after);
}

// The new name survives a power cut only once the folder is synced after the rename. A file system
// that cannot sync folders (EINVAL) still takes the text; any other failure fails the write.
TEST_F(DesktopFiles, AWriteSyncsItsFolderAfterTheRename) {
  struct Case {
    const char* text;
    int sync_error;
    bool written;
  };
  const Case cases[] = {{"synced", 0, true}, {"cannot sync folders", EINVAL, true}, {"failing disk", EIO, false}};
  for (const auto& c : cases) {
    talvo_test::ScopedFolderSyncs syncs(c.sync_error);
    auto written = talvo_shell::write_text_in_scope(scope_, "notes/letter.txt", c.text);
    if (c.written) {
      EXPECT_TRUE(written.ok()) << c.text << ": " << written.error();
    } else {
      EXPECT_EQ(written.error(), "Failed to write notes/letter.txt: Input/output error");
    }
    ASSERT_EQ(syncs.calls().size(), 1u) << c.text;
    EXPECT_EQ(syncs.calls()[0].folder, fs::canonical(desktop_ / "notes")) << c.text;
    EXPECT_EQ(syncs.calls()[0].files, (std::map<std::string, std::string>{{"letter.txt", c.text}})) << c.text;
  }
}

TEST_F(DesktopFiles, AWriteThatDoesNotFitLeavesThePresentFileAsItWasAndNoOtherFile) {
  const std::string old_text(40'000, 'o');
  std::ofstream(desktop_ / "notes" / "letter.txt") << old_text;
  fs::permissions(desktop_ / "notes" / "letter.txt", static_cast<fs::perms>(0640));
  const auto names_before = names_in(desktop_ / "notes");
  const std::string new_text(61'440 + 4'096, 'n');
  for (const fs::path path : {"notes/letter.txt", "notes/new-letter.txt"}) {
    EXPECT_EQ(write_with_size_limit(scope_, path, new_text, 16'384), "Failed to write " + path.string() + ": File too large");
    EXPECT_EQ(names_in(desktop_ / "notes"), names_before) << path;
  }
  const std::string now = read_whole(desktop_ / "notes" / "letter.txt");
  EXPECT_TRUE(now == old_text) << "now " << now.size() << " bytes, starting " << now.substr(0, 8);
  EXPECT_EQ(mode_of(desktop_ / "notes" / "letter.txt"), 0640u);
}

TEST_F(DesktopFiles, AWriteWhoseProcessEndedPartWayLeavesNoTemporaryFileOnceTheNextWriteRan) {
  std::ofstream(desktop_ / "notes" / "letter.txt") << "old text";
  const auto names_before = names_in(desktop_ / "notes");
  StoppedWriter writer(scope_, "notes/letter.txt", std::string(65'536, 'n'), 16'384);
  ASSERT_TRUE(writer.stopped());
  ASSERT_EQ(temporaries_in(desktop_ / "notes").size(), 1u);
  const auto running_writers_file = temporaries_in(desktop_ / "notes");

  // Its writer still runs: another write in the folder leaves its file alone.
  ASSERT_TRUE(talvo_shell::write_text_in_scope(scope_, "notes/other.txt", "first").ok());
  EXPECT_EQ(temporaries_in(desktop_ / "notes"), running_writers_file);

  writer.kill();
  ASSERT_TRUE(talvo_shell::write_text_in_scope(scope_, "notes/other.txt", "second").ok());
  EXPECT_EQ(temporaries_in(desktop_ / "notes"), std::set<std::string>{});
  EXPECT_EQ(read_whole(desktop_ / "notes" / "letter.txt"), "old text");
  EXPECT_EQ(read_whole(desktop_ / "notes" / "other.txt"), "second");
  auto names_after = names_before;
  names_after.insert("other.txt");
  EXPECT_EQ(names_in(desktop_ / "notes"), names_after);
}

TEST_F(DesktopFiles, AWriteRemovesOnlyTheUnlockedTemporaryFilesOfItsOwnNamingInItsFolder) {
  const fs::path notes = desktop_ / "notes";
  auto make_file = [](const fs::path& path) { std::ofstream(path) << "part of a text"; };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool removed;
  } cases[] = {
      {".talvo-write-0123abcd.tmp", make_file, true},  // as a write before these locks left it, too
      {".talvo-write-0123ABCD.tmp", make_file, false},
      {".talvo-write-notes.tmp", make_file, false},
      {".talvo-write-0123abcd.tmp.txt", make_file, false},
      {"talvo-write-0123abcd.tmp", make_file, false},
      {".talvo-write-89abcdef.tmp", [](const fs::path& path) { fs::create_directory(path); }, false},
      {".talvo-write-fedcba98.tmp", [&](const fs::path& path) { fs::create_symlink(desktop_ / "kept.txt", path); },
       false},
      {".talvo-write-00000001.tmp",  // its other name may lie outside
       [&](const fs::path& path) { fs::create_hard_link(home_ / "secret.txt", path); }, false},
      {".talvo-write-00000002.tmp",  // another user's (run as root; else it is this user's own and goes)
       [&](const fs::path& path) {
         make_file(path);
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         }
       },
       ::geteuid() != 0},
  };
  for (const auto& c : cases) c.make(notes / c.name);
  // The folder of the write only: the Desktop's own temporary file waits for a write there.
  make_file(desktop_ / ".talvo-write-00000003.tmp");

  ASSERT_TRUE(talvo_shell::write_text_in_scope(scope_, "notes/other.txt", "text").ok());
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(fs::symlink_status(notes / c.name)), c.removed) << c.name;
  EXPECT_TRUE(fs::exists(desktop_ / ".talvo-write-00000003.tmp"));
  EXPECT_EQ(read_whole(desktop_ / "kept.txt"), "inside");
  EXPECT_EQ(read_whole(home_ / "secret.txt"), "keep");
}

TEST_F(DesktopFiles, LinksFoldersAndOtherKindsAreRefusedForReadsAndWrites) {
  struct Case {
    fs::path path;
    std::string error_start;
  } cases[] = {
      {desktop_ / "dangling.txt", "Path not allowed: "},  // would create a file outside
      {"to-secret.txt", "Path not allowed: "},
      {"to-kept.txt", "Path not allowed: "},  // no link is followed, wherever it leads
      {"hard-secret.txt", "Path not allowed: hard-secret.txt has 2 hard links"},  // nor truncated first
      {desktop_ / ".." / "secret.txt", "Path not allowed: "},
      {"notes", "Failed to "},  // a folder is an error, not an empty text
      {desktop_ / "notes" / "", "Failed to "},
      {"pipe", "Failed to "},  // answered at once, not blocked on the pipe
      {"missing/x.txt", "Failed to "},  // folders are not created
  };
  const auto names_before = names_in(desktop_);
  for (const auto& c : cases) {
    auto read = talvo_shell::read_text_in_scope(scope_, c.path);
    ASSERT_FALSE(read.ok()) << c.path << " read " << *read;
    EXPECT_TRUE(read.error().starts_with(c.error_start)) << c.path << ": " << read.error();
    auto written = talvo_shell::write_text_in_scope(scope_, c.path, "x");
    ASSERT_FALSE(written.ok()) << c.path;
    EXPECT_TRUE(written.error().starts_with(c.error_start)) << c.path << ": " << written.error();
  }
  EXPECT_FALSE(fs::exists(home_ / "created-outside.txt"));
  EXPECT_EQ(read_whole(home_ / "secret.txt"), "keep");
  EXPECT_EQ(read_whole(desktop_ / "kept.txt"), "inside");
  EXPECT_TRUE(fs::is_symlink(desktop_ / "to-kept.txt"));
  EXPECT_TRUE(fs::is_directory(desktop_ / "notes"));
  EXPECT_EQ(names_in(desktop_), names_before);  // nothing was created beside them either
}

TEST_F(DesktopFiles, AFileLargerThanTheBridgeCanAnswerIsRefusedBeforeItIsRead) {
  constexpr std::uintmax_t kBound = talvo_shell::kMaxReadBytes;
  static_assert(kBound == 8 * 1024 * 1024);
  struct Case {
    std::uintmax_t size;  // sparse: no disk space, and reading all of it would take memory and time
    bool allowed;
  } cases[] = {{kBound - 1, true}, {kBound, true}, {kBound + 1, false}, {std::uintmax_t{1} << 40, false}};
  for (const auto& c : cases) {
    std::ofstream(desktop_ / "big.bin").close();
    fs::resize_file(desktop_ / "big.bin", c.size);
    auto read = talvo_shell::read_text_in_scope(scope_, "big.bin");
    ASSERT_EQ(read.ok(), c.allowed) << c.size;
    if (read.ok()) {
      EXPECT_EQ(read->size(), c.size);
      EXPECT_EQ(read->find_first_not_of('\0'), std::string::npos);
    } else {
      EXPECT_EQ(read.error(), "Failed to read big.bin: file too large (" + std::to_string(c.size) +
                                  " bytes, at most 8388608)");
    }
  }
}

TEST_F(DesktopFiles, ADesktopThatIsOrHoldsTheHomeFolderIsRefusedEntirely) {
  fs::create_directory_symlink(home_, home_ / "Desktop-link-to-home");
  fs::create_directory_symlink(desktop_, home_ / "Desktop-link");
  struct Case {
    fs::path desktop;
    bool allowed;
  } cases[] = {
      {desktop_, true},
      {home_ / "Desktop-link", true},  // by its real path
      {home_, false},
      {home_.string() + "/", false},  // XDG_DESKTOP_DIR="$HOME/"
      {desktop_ / "..", false},
      {home_ / "Desktop-link-to-home", false},
      {home_.parent_path(), false},
      {"/", false},
      {home_ / "no-such-folder", false},
  };
  for (const auto& c : cases) {
    auto scope = talvo_shell::desktop_scope(c.desktop, home_);
    EXPECT_EQ(scope.ok(), c.allowed) << c.desktop << (scope.ok() ? "" : ": " + scope.error());
    if (scope.ok()) {
      EXPECT_EQ(*scope, fs::canonical(desktop_)) << c.desktop;
    }
  }
  EXPECT_EQ(talvo_shell::desktop_scope(home_, home_).error(),
            "File access refused: the Desktop folder " + home_.string() + " is the home folder or holds it");
}

}  // namespace
