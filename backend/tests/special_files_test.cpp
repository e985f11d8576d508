// Entries in Talvo's folders that are not plain files, as a damaged disk or another program may
// leave them: a FIFO, a link to /dev/zero, a folder. At every place where Talvo keeps a file, each
// is refused within a bounded time with the error that a damaged file gets there, the entry is
// left as it was, and the application answers its next command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/data_home.h"
#include "talvo_lib/commands.h"
#include "talvo_lib/llm/model_manager.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/model_admission.h"

namespace {

namespace fs = std::filesystem;
using talvo::Json;
using talvo_lib::model_admission::ModelKind;
using talvo_test::write_file;

enum class Kind { Fifo, LinkToZero, Folder };
constexpr Kind kKinds[] = {Kind::Fifo, Kind::LinkToZero, Kind::Folder};

const char* name_of(Kind kind) {
  return kind == Kind::Fifo ? "a FIFO" : kind == Kind::LinkToZero ? "a link to /dev/zero" : "a folder";
}

void make_entry(const fs::path& path, Kind kind) {
  fs::create_directories(path.parent_path());
  if (kind == Kind::Fifo) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  } else if (kind == Kind::LinkToZero) {
    fs::create_symlink("/dev/zero", path);
  } else {
    fs::create_directory(path);
  }
}

// What a reader that follows links says of each kind.
std::string refusal(Kind kind) {
  return kind == Kind::Fifo ? "Not a regular file (a FIFO)"
         : kind == Kind::LinkToZero ? "Not a regular file (a device)"
                                    : "Not a regular file (a folder)";
}

Json invoke(const std::string& command, const Json& args = Json::object()) {
  auto answer = talvo_lib::command_set().invoke({}, command, args);
  return answer.ok() ? *answer : Json({{"error", answer.error()}});
}

// One place where Talvo keeps a file: the entry's path in the application data folder, what meets
// it there (a command where there is one) and the error that it gives for each kind.
struct Place {
  const char* name;
  std::function<fs::path(const fs::path& app_dir)> entry;
  std::function<std::string()> meet;
  std::function<std::string(Kind)> error;
};

fs::path todays_log(const fs::path& app_dir) {
  return app_dir / "logs" / talvo_lib::logging::RollingFiles::file_name_for(std::chrono::system_clock::now());
}

const Place kPlaces[] = {
    {"a stored value", [](const fs::path& app) { return app / "storage" / "talvo_custom_styles.json"; },
     [] { return invoke("get_storage_item", {{"key", "talvo_custom_styles"}}).dump(); },
     [](Kind kind) { return Json({{"error", "Failed to read storage: " + refusal(kind)}}).dump(); }},
    {"the history", [](const fs::path& app) { return app / "transcriptions.json"; },
     [] { return invoke("load_transcriptions").dump(); },
     [](Kind kind) {
       const std::string cause = kind == Kind::Folder ? "Is a directory" : refusal(kind);
       return Json({{"error", "Failed to read transcriptions file: " + cause}}).dump();
     }},
    {"the log that is read", todays_log, [] { return invoke("read_recent_logs").dump(); },
     [](Kind kind) { return Json({{"error", "Failed to read log file: " + refusal(kind)}}).dump(); }},
    // The day's file that the log writes: a link is not followed, so it is named as a link.
    {"the log that is written", todays_log,
     [] {
       auto dir = talvo_lib::logging::get_log_dir();
       talvo_lib::logging::RollingFiles files(*dir);
       const auto now = std::chrono::system_clock::now();
       auto opened = files.open(now);
       files.write_line(now, "a record that has nowhere to go\n");
       return opened.ok() ? std::string("opened") : opened.error();
     },
     [](Kind kind) { return kind == Kind::LinkToZero ? "Not a regular file (a symbolic link)" : refusal(kind); }},
    // The verdicts are read before the model is walked: they count as none and the walk says why
    // this model is refused, as it does without them.
    {"the model checks' file", [](const fs::path& app) { return app / "models" / "model-checks.json"; },
     [] {
       auto dir = talvo_lib::llm::model_manager::get_models_dir();
       write_file(*dir / "not-a-model.bin", "not a model");
       return talvo_lib::model_admission::admit(ModelKind::Speech, *dir / "not-a-model.bin").error();
     },
     [](Kind) { return "Speech model file is damaged: not a whisper.cpp model (bad magic number)"; }},
    {"a model", [](const fs::path& app) { return app / "models" / "gemma-2-2b.gguf"; },
     [] {
       auto dir = talvo_lib::llm::model_manager::get_models_dir();
       return talvo_lib::model_admission::admit(ModelKind::Language, *dir / "gemma-2-2b.gguf").error();
     },
     [](Kind kind) { return "Language model file is damaged: cannot open the file: " + refusal(kind); }},
    {"a model whose checksum is verified", [](const fs::path& app) { return app / "models" / "ggml-small.bin"; },
     [] {
       auto dir = talvo_lib::llm::model_manager::get_models_dir();
       return talvo_lib::llm::model_manager::verify_checksum(*dir / "ggml-small.bin", "00").error();
     },
     [](Kind kind) { return "Failed to open file: " + refusal(kind); }},
};

// Runs `body` on a thread of its own, as the application's main thread would, and answers what it
// answered; none when it did not end within `limit` (the thread is left where it is stuck).
std::optional<std::string> within(std::chrono::seconds limit, std::function<std::string()> body) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  std::thread([answer, body = std::move(body)] { answer->set_value(body()); }).detach();
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

TEST(SpecialFiles, EachPlaceRefusesEachKindAtOnceAndTheApplicationAnswersOn) {
  for (const Place& place : kPlaces) {
    for (Kind kind : kKinds) {
      const std::string label = std::string(name_of(kind)) + " as " + place.name;
      talvo_test::DataHome home;
      const fs::path entry = place.entry(home.app_dir());
      make_entry(entry, kind);
      const fs::file_type type = fs::symlink_status(entry).type();

      // A generous bound: a refusal takes no time, the faults it replaces never ended.
      auto answers = within(std::chrono::seconds(60), [&place] {
        std::string met = place.meet();
        return met + "\n" + invoke("get_hotkey").dump();
      });
      ASSERT_TRUE(answers.has_value()) << label << ": no answer";
      EXPECT_EQ(*answers, place.error(kind) + "\n\"Alt+Space\"") << label;
      EXPECT_EQ(fs::symlink_status(entry).type(), type) << label << ": the entry is left as it was";
    }
  }
}

}  // namespace
