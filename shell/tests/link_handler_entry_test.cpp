// The link handler's desktop entry, written at every start: a start that finds it in place leaves
// it untouched, a changed one replaces it whole, and a write that fails leaves the old one whole.
// The user's defaults name it only where it is their first choice.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../src/link_handler_entry.h"
#include "support/data_home.h"
#include "support/file_size_limit.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kSchemes = {"talvo"};

class LinkHandlerEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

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

  const talvo_test::TemporaryFolder temporary_{"talvo-link-handler"};
  const fs::path folder_ = temporary_.path();
  const fs::path entry_ = folder_ / "talvo-handler.desktop";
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
  EXPECT_EQ(talvo_test::read_file(entry_), talvo_shell::link_handler_entry("/opt/talvo/talvo", kSchemes));
}

TEST_F(LinkHandlerEntryTest, AChangedEntryReplacesTheOldOneWhole) {
  ASSERT_TRUE(talvo_shell::install_link_handler_entry(entry_, "/opt/talvo/talvo", kSchemes).ok());
  const struct stat before = stat_of(entry_);

  auto moved = talvo_shell::install_link_handler_entry(entry_, "/home/me/build/talvo", kSchemes);
  ASSERT_TRUE(moved.ok()) << moved.error();
  // A new file took the name: a reader never sees the old one emptied or half written.
  EXPECT_NE(stat_of(entry_).st_ino, before.st_ino);
  EXPECT_EQ(talvo_test::read_file(entry_), talvo_shell::link_handler_entry("/home/me/build/talvo", kSchemes));
  EXPECT_EQ(names(), std::vector<std::string>{"talvo-handler.desktop"});
}

// A disk that fills up part way, shown by a file-size limit below the entry's size.
TEST_F(LinkHandlerEntryTest, AWriteThatFailsLeavesTheOldEntryWhole) {
  ASSERT_TRUE(talvo_shell::install_link_handler_entry(entry_, "/opt/talvo/talvo", kSchemes).ok());
  const std::string old_entry = talvo_test::read_file(entry_);

  talvo::Status failed;
  {
    talvo_test::ScopedFileSizeLimit full_disk(16);
    failed = talvo_shell::install_link_handler_entry(entry_, "/home/me/build/talvo", kSchemes);
  }
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(talvo_test::read_file(entry_), old_entry);
  EXPECT_EQ(names(), std::vector<std::string>{"talvo-handler.desktop"});
}

TEST_F(LinkHandlerEntryTest, TheDefaultsNameItOnlyWhenTheyNameItFirst) {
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
    const fs::path file = folder_ / "mimeapps.list";
    fs::remove(file);
    if (c.file) std::ofstream(file) << c.file;
    EXPECT_EQ(talvo_shell::names_default_handler(file, "x-scheme-handler/talvo", "talvo-handler.desktop"), c.named)
        << c.name;
  }
}

}  // namespace
