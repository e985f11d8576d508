// The command line at start-up: links are taken out of the argument memory, which every user of the
// machine can read in /proc/PID/cmdline, and out of the command line that a restart runs again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <talvo_shell/start_arguments.h>

namespace {

// Arguments laid out as the kernel lays out a process's: one block, each ended by a NUL.
class ArgumentBlock {
 public:
  explicit ArgumentBlock(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) block_ += argument + '\0';
    std::size_t at = 0;
    for (const auto& argument : arguments) {
      argv_.push_back(block_.data() + at);
      at += argument.size() + 1;
    }
  }
  int argc() const { return static_cast<int>(argv_.size()); }
  char** argv() { return argv_.data(); }
  const std::string& block() const { return block_; }

 private:
  std::string block_;
  std::vector<char*> argv_;
};

TEST(StartArguments, LinksAreBlankedInTheArgumentMemoryAndLeftOutOfARestart) {
  const std::string link = "talvo://email-confirmed#access_token=secret-a&refresh_token=secret-r";
  ArgumentBlock arguments({"/usr/bin/talvo", link, "--automation", "talvo://settings"});

  auto start = talvo_shell::take_start_arguments(arguments.argc(), arguments.argv());

  EXPECT_EQ(start.links, (std::vector<std::string>{link, "talvo://settings"}));
  EXPECT_TRUE(start.automation);
  EXPECT_EQ(start.restart_command_line, (std::vector<std::string>{"/usr/bin/talvo", "--automation"}));
  // What another process now reads as the command line: no byte of either link is left.
  const std::string blanked = "/usr/bin/talvo" + std::string(1 + link.size() + 1, '\0') + "--automation" +
                              std::string(1 + std::string("talvo://settings").size() + 1, '\0');
  EXPECT_EQ(arguments.block(), blanked);
}

TEST(StartArguments, QuitAsksTheRunningInstanceAndIsNoLink) {
  ArgumentBlock arguments({"talvo", "--quit"});
  auto start = talvo_shell::take_start_arguments(arguments.argc(), arguments.argv());
  EXPECT_TRUE(start.quit);
  EXPECT_TRUE(start.links.empty());
  EXPECT_EQ(start.restart_command_line, std::vector<std::string>{"talvo"});
}

TEST(StartArguments, WithoutLinksNothingChanges) {
  ArgumentBlock arguments({"talvo"});
  auto start = talvo_shell::take_start_arguments(arguments.argc(), arguments.argv());
  EXPECT_TRUE(start.links.empty());
  EXPECT_FALSE(start.automation);
  EXPECT_FALSE(start.quit);
  EXPECT_EQ(start.restart_command_line, std::vector<std::string>{"talvo"});
  EXPECT_EQ(arguments.block(), std::string("talvo\0", 6));
}

}  // namespace
