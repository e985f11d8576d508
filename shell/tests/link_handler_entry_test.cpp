// The link handler's desktop entry, written at every start: a start that finds it in place leaves
// it untouched, a changed one replaces it whole, and a write that fails leaves the old one whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../src/link_handler_entry.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kSchemes = {"talvo"};

class LinkHandlerEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "talvo-link-handler-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    entry_ = folder_ / "talvo-handler.desktop";
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static struct stat stat_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_)) found.push_back(entry.path().filename().string());
    return found;
  }

  fs::path folder_;
  fs::path entry_;
};

TEST_F(LinkHandlerEntryTest, AnEntryAlreadyInPlaceIsNotWrittenAgain) {
  auto first = talvo_shell::install_link_handler_entry(entry_, "/opt/talvo/talvo", kSchemes);
  ASSERT_TRUE(first.ok()) << first.error();
  // Its time set far back: a write in place within the same clock tick would leave it unchanged.
  const timespec long_ago[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, entry_.c_str(), long_ago, 0), 0);
  const struct stat before = stat_of(entry_);

  auto again = talvo_shell::install_link_handler_entry(entry_, "/opt/talvo/talvo", kSchemes);
  ASSERT_TRUE(again.ok()) << again.error();
  const struct stat after = stat_of(entry_);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 1'000'000);
  EXPECT_EQ(read(entry_), talvo_shell::link_handler_entry("/opt/talvo/talvo", kSchemes));
}

TEST_F(LinkHandlerEntryTest, AChangedEntryReplacesTheOldOneWhole) {
  ASSERT_TRUE(talvo_shell::install_link_handler_entry(entry_, "/opt/talvo/talvo", kSchemes).ok());
  const struct stat before = stat_of(entry_);

  auto moved = talvo_shell::install_link_handler_entry(entry_, "/home/me/build/talvo", kSchemes);
  ASSERT_TRUE(moved.ok()) << moved.error();
  // A new file took the name: a reader never sees the old one emptied or half written.
  EXPECT_NE(stat_of(entry_).st_ino, before.st_ino);
  EXPECT_EQ(read(entry_), talvo_shell::link_handler_entry("/home/me/build/talvo", kSchemes));
  EXPECT_EQ(names(), std::vector<std::string>{"talvo-handler.desktop"});
}

// A disk that fills up part way, shown by a file-size limit below the entry's size.
TEST_F(LinkHandlerEntryTest, AWriteThatFailsLeavesTheOldEntryWhole) {
  ASSERT_TRUE(talvo_shell::install_link_handler_entry(entry_, "/opt/talvo/talvo", kSchemes).ok());
  const std::string old_entry = read(entry_);

  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* saved_handler = ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead
  rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = talvo_shell::install_link_handler_entry(entry_, "/home/me/build/talvo", kSchemes);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, saved_handler);

  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(read(entry_), old_entry);
  EXPECT_EQ(names(), std::vector<std::string>{"talvo-handler.desktop"});
}

TEST(LinkHandlerDefaults, OnlyADefaultThatNamesTheEntryFirstCounts) {
  std::string pattern = (fs::temp_directory_path() / "talvo-link-defaults-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  const struct {
    const char* name;
    const char* file;  // null: no file
    bool named;
  } cases[] = {
      {"no defaults file", nullptr, false},
      {"the default", "[Default Applications]\nx-scheme-handler/talvo=talvo-handler.desktop\n", true},
      {"the default, as a list", "[Default Applications]\nx-scheme-handler/talvo=talvo-handler.desktop;other.desktop;\n",
       true},
      {"second after another", "[Default Applications]\nx-scheme-handler/talvo=other.desktop;talvo-handler.desktop;\n",
       false},
      {"default of another type", "[Default Applications]\nx-scheme-handler/http=talvo-handler.desktop\n", false},
      {"only an added association", "[Added Associations]\nx-scheme-handler/talvo=talvo-handler.desktop;\n", false},
      {"not a key file", "x-scheme-handler/talvo=talvo-handler.desktop\n", false},
  };
  for (const auto& c : cases) {
    const fs::path file = folder / "mimeapps.list";
    fs::remove(file);
    if (c.file) std::ofstream(file) << c.file;
    EXPECT_EQ(talvo_shell::names_default_handler(file, "x-scheme-handler/talvo", "talvo-handler.desktop"), c.named)
        << c.name;
  }
  fs::remove_all(folder);
}

}  // namespace
