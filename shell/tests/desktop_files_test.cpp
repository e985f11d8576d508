// The file commands' Desktop scope on a real folder tree: links placed in the folder, folders and
// other non-files, and a Desktop setting that would open the whole home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../src/desktop_files.h"

namespace fs = std::filesystem;

namespace {

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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
