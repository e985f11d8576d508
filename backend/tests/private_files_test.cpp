// Other users of the machine cannot read what the back end keeps: the application data folder and
// its folders are 0700 and every file written there 0600, whatever the creation mask, and entries
// left with wider modes by earlier versions are tightened when they are written again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "talvo_lib/llm/model_manager.h"
#include "talvo_lib/logging.h"
#include "model_hub_stand_in.h"
#include "support/generated_models.h"
#include "talvo_lib/storage.h"
#include "support/data_home.h"
#include "talvo_lib/transcriptions.h"

namespace {

namespace fs = std::filesystem;
namespace mm = talvo_lib::llm::model_manager;
using talvo_test::write_file;

// Gives the permission bits, including the setuid, setgid and sticky bits, as four octal digits
// such as "0600". It answers "missing" when stat fails, so a missing entry shows up as a mismatch
// in the comparisons.
std::string mode_of(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", info.st_mode & 07777);
  return text;
}

// Sets the creation mask for its lifetime and puts the previous one back when it is destroyed.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// One writer of the back end and the entries it writes, relative to the application data folder.
struct Writer {
  const char* name;
  std::function<void()> write;
  std::vector<fs::path> folders;
  std::vector<fs::path> files;
};

class PrivateAppData : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TALVO_MODEL_HUB_URL", hub_.address().c_str(), 1);
    ::setenv("TALVO_MODEL_HUB_ANY_SIZE", "1", 1);  // a small generated model
    hub_.put(mm::find_model_by_id("whisper-base")->url.substr(hub_.address().size()),
             {talvo_test::generated_speech_model(home_.root() / "speech.bin")});
  }
  void TearDown() override {
    ::unsetenv("TALVO_MODEL_HUB_URL");
    ::unsetenv("TALVO_MODEL_HUB_ANY_SIZE");
  }

  std::vector<Writer> writers() {
    // The log file's name depends on the current time, so it is computed the same way the writer's
    // own clock will compute it.
    const std::string todays_log = talvo_lib::logging::RollingFiles::file_name_for(std::chrono::system_clock::now());
    return {
        {"storage", [] { ASSERT_TRUE(talvo_lib::storage::set_item("talvo_hotkey", "Alt+Space").ok()); },
         {"storage"}, {"storage/talvo_hotkey.json"}},
        {"history", [] { ASSERT_TRUE(talvo_lib::transcriptions::save_transcriptions({}).ok()); },
         {}, {"transcriptions.json"}},
        {"logs",
         [] {
           auto dir = talvo_lib::logging::get_log_dir();
           ASSERT_TRUE(dir.ok()) << dir.error();
           talvo_lib::logging::RollingFiles files(*dir);
           ASSERT_TRUE(files.open(std::chrono::system_clock::now()).ok());
           files.write_line(std::chrono::system_clock::now(), "a record\n");
         },
         {"logs"}, {fs::path("logs") / todays_log}},
        {"models",
         [] {
           auto answer = mm::download_model(nullptr, "whisper-base");
           ASSERT_TRUE(answer.ok()) << answer.error();
         },
         {"models"}, {"models/whisper-base.bin"}},
    };
  }

  // Checks the application data folder itself as well as each folder and file the writer lists.
  void expect_private(const Writer& writer) {
    EXPECT_EQ(mode_of(home_.app_dir()), "0700") << writer.name;
    for (const auto& folder : writer.folders) EXPECT_EQ(mode_of(home_.app_dir() / folder), "0700") << folder;
    for (const auto& file : writer.files) EXPECT_EQ(mode_of(home_.app_dir() / file), "0600") << file;
  }

  talvo_test::ModelHubStandIn hub_;
  talvo_test::DataHome home_;
};

// A mask of 0 would let every requested mode through, so only modes that the back end sets itself
// can produce 0700 and 0600. Each writer starts from an emptied folder.
TEST_F(PrivateAppData, NewFoldersAndFilesAreTheUsersAloneWhateverTheCreationMask) {
  ScopedUmask open_mask(0);
  for (const Writer& writer : writers()) {
    fs::remove_all(home_.app_dir());
    writer.write();
    expect_private(writer);
  }
}

// Files are written first, which may create their parents. Folders are made next, and the
// application folder is widened last, so every entry starts with a wider mode that the writer must
// tighten.
TEST_F(PrivateAppData, EntriesThatOthersCouldReadAreTightenedOnTheNextWrite) {
  for (const Writer& writer : writers()) {
    fs::remove_all(home_.app_dir());
    for (const auto& file : writer.files) {
      write_file(home_.app_dir() / file, "old");
      fs::permissions(home_.app_dir() / file, fs::perms(0644));
    }
    for (const auto& folder : writer.folders) {
      fs::create_directories(home_.app_dir() / folder);
      fs::permissions(home_.app_dir() / folder, fs::perms(0755));
    }
    fs::permissions(home_.app_dir(), fs::perms(0755));
    writer.write();
    expect_private(writer);
  }
}

}  // namespace
