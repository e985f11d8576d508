// The file commands' Desktop scope on a real folder tree: links placed in the folder, folders and
// other non-files, a write that does not fit, and a Desktop setting that would open the whole home
// folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "../src/desktop_files.h"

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
  std::ofstream(desktop_ / "notes" / "shared.txt") << "old text";
  fs::permissions(desktop_ / "notes" / "shared.txt", static_cast<fs::perms>(0604));
  const auto names_before = names_in(desktop_ / "notes");
  struct Case {
    fs::path path;
    mode_t mode;
  } cases[] = {
      {"notes/shared.txt", 0604},  // kept, though more open than the mask would make it
      {"notes/created.txt", 0640},  // as open(2) with 0666 under the mask
  };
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
