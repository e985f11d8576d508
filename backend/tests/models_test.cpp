// The presence check of the speech and language model files, and the legacy speech-model clean-up.
#include "talvo_lib/models.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "talvo_lib/commands.h"
#include "talvo_lib/module_commands.h"
#include "talvo_lib/settings.h"
#include "support/data_home.h"
#include "talvo_lib/transcribe.h"

namespace {

namespace fs = std::filesystem;
using talvo::Json;

// Each test gets its own talvo_test::DataHome, and every model file it creates goes in the models
// folder under that home's app directory.
class ModelsTest : public ::testing::Test {
 protected:
  fs::path models_dir() const { return data_home_.app_dir() / "models"; }
  // The file's content does not matter: presence depends only on the entry being there, so a
  // one-byte file is enough.
  void touch(const fs::path& path) { talvo_test::write_file(path, "x"); }

  talvo_test::DataHome data_home_;
};

TEST_F(ModelsTest, LanguageModelPresenceFollowsItsFileName) {
  touch(models_dir() / "gemma-2-2b.gguf");
  touch(models_dir() / "my-model.gguf");
  touch(data_home_.app_dir() / "outside.gguf");
  // A directory with the model's file name counts as present, so the check tests for an entry of
  // that name, not for a regular file.
  fs::create_directories(models_dir() / "qwen-2.5-3b.gguf");  // any kind of entry counts
  // Each id is looked up as "<id>.gguf" in the models folder. Ids outside any list count too
  // ("my-model"). The match is case-sensitive ("Gemma-2-2b"). "../outside" stays false even though
  // outside.gguf exists one level up.
  const struct {
    const char* id;
    bool present;
  } cases[] = {
      {"gemma-2-2b", true},  {"qwen-2.5-3b", true},   {"mistral-7b", false},
      {"my-model", true},    {"other-model", false},  {"../outside", false},
      {"Gemma-2-2b", false},
  };
  for (const auto& c : cases) {
    auto status = talvo_lib::models::check_status(c.id);
    // The assertion stops the loop at the first id whose check fails, since there is no status to
    // compare.
    ASSERT_TRUE(status.ok()) << c.id << ": " << status.error();
    EXPECT_EQ(status->llm_downloaded, c.present) << c.id;
  }
}

TEST_F(ModelsTest, SpeechModelPresenceIsTheSpeechModelSearch) {
  touch(models_dir() / "whisper-base.bin");
  auto status = talvo_lib::models::check_status("gemma-2-2b");
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->whisper_downloaded);
  EXPECT_FALSE(status->llm_downloaded);
  // The damage fields stay null in this check, and the keys are serialised in this fixed order.
  EXPECT_EQ(talvo_lib::models::to_json(*status).dump(), R"({"whisperDownloaded":true,"llmDownloaded":false,"whisperDamaged":null,"llmDamaged":null})");

  // Once the file is removed, the speech flag must match whatever the shared speech-model search
  // finds. That search may look beyond this folder, so the test does not expect false.
  fs::remove(models_dir() / "whisper-base.bin");
  EXPECT_EQ(talvo_lib::models::check_status("gemma-2-2b")->whisper_downloaded,
            talvo_lib::transcribe::find_whisper_model_path().has_value());
}

TEST_F(ModelsTest, WithoutAUserFolderBothOperationsSaySo) {
  // HOME is saved so it can be put back. The checks below use EXPECT, so the restore runs even
  // when they fail.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(talvo_lib::models::check_status("gemma-2-2b").error(), "Could not find config directory");
  EXPECT_EQ(talvo_lib::models::cleanup_legacy_whisper_download().error(), "Could not find config directory");
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
}

TEST_F(ModelsTest, LegacyCleanupRemovesTheOldFileOnce) {
  // The old speech-model file name that the clean-up looks for in the models folder.
  const fs::path legacy = models_dir() / "ggml-base.en.bin";
  touch(legacy);
  touch(models_dir() / "whisper-base.bin");
  // value_or(false) passes only when the call succeeds and reports that it removed something.
  EXPECT_EQ(talvo_lib::models::cleanup_legacy_whisper_download().value_or(false), true);
  EXPECT_FALSE(fs::exists(legacy));
  // A second call succeeds but reports false, and value_or(true) makes an error fail here as well.
  EXPECT_EQ(talvo_lib::models::cleanup_legacy_whisper_download().value_or(true), false);
  EXPECT_TRUE(fs::exists(models_dir() / "whisper-base.bin"));

  // A directory at the legacy path cannot be removed as a file, so the error carries the system's
  // message.
  fs::create_directories(legacy);
  EXPECT_EQ(talvo_lib::models::cleanup_legacy_whisper_download().error(),
            "Failed to remove legacy Whisper download: Is a directory");
}

TEST_F(ModelsTest, CommandsAskAboutTheSelectedLanguageModel) {
  talvo_lib::CommandRegistry registry;
  talvo_lib::models::register_models_commands(registry);
  const talvo_lib::CommandContext context{};
  touch(models_dir() / "mistral-7b.gguf");

  // The command reads the selected model from this setting, not from its empty arguments.
  ASSERT_TRUE(talvo_lib::SELECTED_LLM_MODEL.set("mistral-7b").ok());
  auto present = registry.invoke(context, "check_models_downloaded", Json::object());
  ASSERT_TRUE(present.ok()) << present.error();
  const bool whisper = talvo_lib::transcribe::find_whisper_model_path().has_value();
  EXPECT_EQ(present->dump(),
            std::string(R"({"whisperDownloaded":)") + (whisper ? "true" : "false") + R"(,"llmDownloaded":true,"whisperDamaged":null,"llmDamaged":null})");

  ASSERT_TRUE(talvo_lib::SELECTED_LLM_MODEL.set("gemma-2-2b").ok());
  EXPECT_EQ((*registry.invoke(context, "check_models_downloaded", Json::object()))["llmDownloaded"], false);

  touch(models_dir() / "ggml-base.en.bin");
  // The command passes on the clean-up's bool as its JSON result: true the first time, false once
  // nothing is left.
  EXPECT_EQ(*registry.invoke(context, "cleanup_legacy_whisper_download", Json::object()), true);
  EXPECT_EQ(*registry.invoke(context, "cleanup_legacy_whisper_download", Json::object()), false);
}

// Checks that all six model command names are present in the shared command set.
TEST(ModelCommandSet, HoldsTheSixModelCommands) {
  for (const char* name : {"list_available_models", "get_model_status", "check_models_downloaded",
                           "cleanup_legacy_whisper_download", "download_model", "delete_model"}) {
    EXPECT_TRUE(talvo_lib::command_set().contains(name)) << name;
  }
}

}  // namespace
