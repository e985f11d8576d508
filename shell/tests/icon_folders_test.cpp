// The tray's icon folders left by processes that ended are removed at start; those of running
// processes and every other entry stay.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../src/icon_folders.h"

namespace fs = std::filesystem;

namespace {

// The id of a process that has ended (and was reaped, so it is not even a zombie).
pid_t ended_process() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(IconFolders, OnlyThoseOfEndedProcessesAreRemoved) {
  const fs::path parent = fs::temp_directory_path() / ("talvo-icon-folders-" + std::to_string(::getpid()));
  fs::remove_all(parent);
  fs::create_directories(parent);
  const fs::path own = talvo_shell::icon_folder(parent, ::getpid());
  EXPECT_EQ(own, parent / ("icons-" + std::to_string(::getpid())));
  auto folder_of_ended = [&] { return talvo_shell::icon_folder(parent, ended_process()); };
  enum Kind { kFolder, kFile, kLinkToOwn };
  const struct {
    fs::path path;
    Kind kind;
    bool kept;
  } cases[] = {
      {own, kFolder, true},
      {talvo_shell::icon_folder(parent, 1), kFolder, true},  // init runs
      {folder_of_ended(), kFolder, false},
      {folder_of_ended(), kFolder, false},
      {folder_of_ended(), kFile, true},  // not a folder
      {folder_of_ended(), kLinkToOwn, true},  // not followed
      {folder_of_ended().string() + "-old", kFolder, true},
      {parent / "icons-x12", kFolder, true},
      {parent / "icons-", kFolder, true},
      {parent / "instance.sock", kFile, true},
  };
  for (const auto& c : cases) {
    if (c.kind == kFolder) {
      fs::create_directory(c.path);
      std::ofstream(c.path / "talvo-tray.png") << "png";
    } else if (c.kind == kFile) {
      std::ofstream(c.path) << "";
    } else {
      fs::create_directory_symlink(own, c.path);
    }
  }

  talvo_shell::remove_icon_folders_of_ended_processes(parent);

  for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), c.kept) << c.path;
  EXPECT_TRUE(fs::exists(own / "talvo-tray.png"));
  talvo_shell::remove_icon_folders_of_ended_processes(parent / "missing");  // nothing to do, no failure
  fs::remove_all(parent);
}

}  // namespace
