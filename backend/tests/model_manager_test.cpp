// The model catalog, file locations, status, downloads (against a loopback stand-in for the model
// hub) and deletion.
#include "talvo_lib/llm/model_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "talvo_lib/commands.h"
#include "llm/http_fetch.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/model_file_check.h"
#include "talvo_lib/models.h"
#include "talvo_lib/settings.h"
#include "talvo_lib/module_commands.h"
#include "model_hub_stand_in.h"
#include "support/data_home.h"
#include "support/generated_models.h"

namespace {

namespace fs = std::filesystem;
namespace mm = talvo_lib::llm::model_manager;
using namespace std::chrono_literals;
using talvo::Json;
using talvo_test::ServedFile;

// An application handle that only records the events sent to the pages.
class RecordingApp : public talvo_shell::AppHandle {
 public:
  // Calls on_event before taking the lock and before storing the event. The callback can therefore
  // query the application's state while the download waits on it, and events() does not yet hold
  // the event being sent.
  void emit(const std::string& event, const Json& payload) override {
    if (on_event) on_event(payload);
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
  }
  std::function<void(const Json&)> on_event;  // runs on the download's thread as the event goes out
  // The remaining overrides return nothing, or throw if reached, so any unexpected use by the code
  // under test shows up as an error.
  std::shared_ptr<talvo_shell::Window> get_window(const std::string&) override { return nullptr; }
  talvo_shell::GlobalShortcuts& global_shortcuts() override { throw std::logic_error("not used"); }
  talvo_shell::Clipboard& clipboard() override { throw std::logic_error("not used"); }
  void exit(int) override {}
  void mark_quitting() override {}

  struct Event {
    std::string name;
    Json payload;
  };
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Cycles through 'a' to 'z', so any cut or shift of the body shows up when contents are compared.
// A body of 30 bytes ends in "abcd".
std::string body_of(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

using talvo_test::read_file;
using talvo_test::write_file;

// A file of `size` bytes that takes no disk space.
void make_sparse_file(const fs::path& path, std::uint64_t size) {
  // resize_file extends the empty file with a hole, so sizes of about 150 MB cost no space. The
  // parent folder is created first because the models folder may not exist yet.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
}

// Waits (bounded) until `condition` holds.
template <class F>
bool eventually(F condition) {
  // Polls every 5 ms for at most 400 tries, about two seconds. It then checks once more, so a
  // condition that became true during the last sleep still counts.
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// Each test gets its own application data folder and a fresh stand-in hub that the catalog's
// addresses point at. The hub serves small generated models, so downloads of any size are accepted
// unless a test restores the size band.
class ModelManagerTest : public ::testing::Test {
 protected:
  // Pointing the hub address at the local server rewrites every catalog URL to it and also admits
  // plain http (see PlainHttpIsRefusedUnlessTheHubIsOverridden). The second variable lifts the
  // size band, since the generated models are far smaller than the catalog's sizes.
  void SetUp() override {
    ::setenv("TALVO_MODEL_HUB_URL", hub_.address().c_str(), 1);
    ::setenv("TALVO_MODEL_HUB_ANY_SIZE", "1", 1);
  }
  // Both variables are process-wide, so they are cleared to keep later tests from using a server
  // that no longer runs.
  void TearDown() override {
    ::unsetenv("TALVO_MODEL_HUB_URL");
    ::unsetenv("TALVO_MODEL_HUB_ANY_SIZE");
  }

  // The generated model is written under the data folder's root as well as returned, so a test can
  // compare digests against the file on disk.
  std::string speech_model() const { return talvo_test::generated_speech_model(data_home_.root() / "speech.bin"); }
  std::string language_model() const {
    return talvo_test::generated_language_model(data_home_.root() / "language.gguf");
  }
  // Served in about `pieces` chunks with `pause` between them.
  static ServedFile in_pieces(const std::string& body, std::size_t pieces, std::chrono::milliseconds pause) {
    // Follows the aggregate order of ServedFile: body, announce_length, chunk_size, pause. The +1
    // keeps the chunk size above zero and the count at most `pieces`: 1,000 bytes in 3 pieces
    // makes chunks of 334, 334 and 332.
    return {body, true, body.size() / pieces + 1, pause};
  }
  // Counts the events whose percent is exactly 100. Events with a null percent never match.
  static std::size_t events_at_100(const std::vector<RecordingApp::Event>& events) {
    std::size_t count = 0;
    for (const auto& event : events) count += event.payload["percent"] == 100.0 ? 1 : 0;
    return count;
  }

  fs::path models_dir() const { return data_home_.app_dir() / "models"; }

  // Serves `file` at the catalog address of `model_id`.
  void serve_model(const std::string& model_id, ServedFile file) {
    hub_.put(hub_path(model_id), std::move(file));
  }
  std::string hub_path(const std::string& model_id) const {
    // SetUp makes the catalog URL start with the local hub's address, so cutting that prefix
    // leaves the path the hub must answer. The id must be in the catalog, since the optional is
    // dereferenced.
    return mm::find_model_by_id(model_id)->url.substr(hub_.address().size());
  }

  talvo_test::ModelHubStandIn hub_;
  talvo_test::DataHome data_home_;
  // A check program that admits every file: these tests are about the transfer (the trial of a
  // download in a child process is model_admission_test's).
  talvo_test::ScopedVariable check_program_{"TALVO_MODEL_CHECK", "/bin/true"};
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
};

// ---- catalog ---------------------------------------------------------------------------------------

TEST(ModelCatalog, ListsTheSixModelsInOrderWithTheirHubAddresses) {
  ::unsetenv("TALVO_MODEL_HUB_URL");
  // The override is cleared first so the catalog shows its own addresses, not a hub address left
  // in the environment. Each entry becomes one JSON line, and the key order of to_json is part of
  // what is compared.
  std::string listed;
  for (const auto& model : mm::get_available_models()) listed += mm::to_json(model).dump() + "\n";
  EXPECT_EQ(listed,
            R"json({"id":"whisper-base","name":"Whisper Base (Speech-to-text)","size_gb":0.14,"url":"https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin","sha256":"","extension":"bin"}
{"id":"gemma-2-2b","name":"Gemma 2 2B Instruct (1.6GB)","size_gb":1.6,"url":"https://huggingface.co/bartowski/gemma-2-2b-it-GGUF/resolve/main/gemma-2-2b-it-Q5_K_M.gguf","sha256":"","extension":"gguf"}
{"id":"phi-3-mini-q5","name":"Phi-3 Mini (Q5, 2.6GB)","size_gb":2.6,"url":"https://huggingface.co/bartowski/Phi-3-mini-4k-instruct-GGUF/resolve/main/Phi-3-mini-4k-instruct-Q5_K_M.gguf","sha256":"","extension":"gguf"}
{"id":"qwen-2.5-3b","name":"Qwen 2.5 3B Instruct (2.1GB)","size_gb":2.1,"url":"https://huggingface.co/Qwen/Qwen2.5-3B-Instruct-GGUF/resolve/main/qwen2.5-3b-instruct-q5_k_m.gguf","sha256":"","extension":"gguf"}
{"id":"llama-3.2-3b","name":"Llama 3.2 3B Instruct (2.0GB)","size_gb":2.0,"url":"https://huggingface.co/bartowski/Llama-3.2-3B-Instruct-GGUF/resolve/main/Llama-3.2-3B-Instruct-Q5_K_M.gguf","sha256":"","extension":"gguf"}
{"id":"mistral-7b","name":"Mistral 7B Instruct v0.2 (5.1GB)","size_gb":5.1,"url":"https://huggingface.co/TheBloke/Mistral-7B-Instruct-v0.2-GGUF/resolve/main/mistral-7b-instruct-v0.2.Q5_K_M.gguf","sha256":"","extension":"gguf"}
)json");
}

// A plain TEST, so the override is set and cleared here. The check on /resolve/main/ shows that
// only the part before the path is replaced.
TEST(ModelCatalog, HubOverrideReplacesTheAddressOfEveryModel) {
  ::setenv("TALVO_MODEL_HUB_URL", "http://127.0.0.1:9/", 1);
  for (const auto& model : mm::get_available_models()) {
    EXPECT_EQ(model.url.rfind("http://127.0.0.1:9/", 0), 0u) << model.url;
    EXPECT_NE(model.url.find("/resolve/main/"), std::string::npos) << model.url;
  }
  ::unsetenv("TALVO_MODEL_HUB_URL");
}

// Finite sizes print as the shortest decimal that reads back as the same float, and whole numbers
// keep ".0". Infinity and NaN, which JSON cannot hold, print as null.
TEST(ModelCatalog, SizeIsWrittenAsTheShortestTextOfTheFloat) {
  const struct {
    float size_gb;
    const char* written;
  } cases[] = {
      {0.1f, "0.1"}, {3.0f, "3.0"}, {0.3f, "0.3"}, {1e-3f, "0.001"},
      {std::numeric_limits<float>::infinity(), "null"}, {std::nanf(""), "null"},
  };
  for (const auto& c : cases) {
    mm::ModelInfo model{"m", "M", c.size_gb, "", "", "gguf"};
    EXPECT_EQ(mm::to_json(model)["size_gb"].dump(), c.written) << c.size_gb;
  }
}

// Lookup is exact: a different letter case, a prefix of an id, a trailing space or an empty id
// finds nothing.
TEST(ModelCatalog, FindsOnlyExactIds) {
  EXPECT_EQ(mm::find_model_by_id("qwen-2.5-3b")->name, "Qwen 2.5 3B Instruct (2.1GB)");
  for (const char* id : {"Gemma-2-2b", "phi-3-mini", "gemma-2-2b ", ""}) {
    EXPECT_FALSE(mm::find_model_by_id(id).has_value()) << id;
  }
}

// The figures match size_gb taken as a float times 2^30, with a tolerance of one hundredth of
// that, rounded down. For example, 0.14 for whisper-base gives 150,323,856 and 1,503,238.
TEST(ModelCatalog, SizeToleranceOfEachModel) {
  const struct {
    const char* id;
    std::uint64_t expected;
    std::uint64_t tolerance;
  } cases[] = {
      {"whisper-base", 150'323'856, 1'503'238},   {"gemma-2-2b", 1'717'986'944, 17'179'869},
      {"phi-3-mini-q5", 2'791'728'640, 27'917'286}, {"qwen-2.5-3b", 2'254'857'728, 22'548'577},
      {"llama-3.2-3b", 2'147'483'648, 21'474'836}, {"mistral-7b", 5'476'083'200, 54'760'832},
  };
  for (const auto& c : cases) {
    auto model = mm::find_model_by_id(c.id);
    EXPECT_EQ(mm::expected_size_bytes(*model), c.expected) << c.id;
    EXPECT_EQ(mm::size_tolerance_bytes(*model), c.tolerance) << c.id;
  }
}

// An id outside the catalog still gets a path with the .gguf extension. An id holding a separator,
// a dot name, a backslash or a NUL byte yields an ok result with no path, not an error.
TEST_F(ModelManagerTest, ModelPathNeverJoinsAnIdThatLeavesTheFolder) {
  EXPECT_EQ(**mm::get_model_path("whisper-base"), models_dir() / "whisper-base.bin");
  EXPECT_EQ(**mm::get_model_path("gemma-2-2b"), models_dir() / "gemma-2-2b.gguf");
  EXPECT_EQ(**mm::get_model_path("my-model"), models_dir() / "my-model.gguf");
  const std::string unsafe_ids[] = {"../escape", "a/b", "/etc/passwd", "..", ".", "a\\b", std::string("a\0b", 3)};
  for (const std::string& id : unsafe_ids) {
    auto path = mm::get_model_path(id);
    ASSERT_TRUE(path.ok()) << id;
    EXPECT_FALSE(path->has_value()) << id;
  }
}

// With neither XDG_DATA_HOME nor HOME set there is no place for the models folder, and every entry
// point reports the same text. The failed download must not leave its id among the active
// downloads. HOME is put back so later tests find a user folder.
TEST_F(ModelManagerTest, WithoutAUserFolderEveryOperationSaysSo) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  const std::string expected = "Could not find config directory";
  EXPECT_EQ(mm::get_models_dir().error(), expected);
  EXPECT_EQ(mm::get_model_path("gemma-2-2b").error(), expected);
  EXPECT_EQ(mm::get_model_status("gemma-2-2b").error(), expected);
  EXPECT_EQ(mm::download_model(app_, "gemma-2-2b").error(), expected);
  EXPECT_EQ(mm::delete_model("gemma-2-2b").error(), expected);
  EXPECT_FALSE(mm::ACTIVE_DOWNLOADS.contains("gemma-2-2b"));
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
}

// ---- status ------------------------------------------------------------------------------------------

TEST_F(ModelManagerTest, StatusReportsPresenceOfAnyEntryUnderTheModelsName) {
  // Ids are matched exactly, so a different case or a shortened id is not found.
  EXPECT_EQ(mm::get_model_status("Whisper-base").error(), "Model not found");
  EXPECT_EQ(mm::get_model_status("phi-3-mini").error(), "Model not found");

  // A known model with no file is neither downloaded nor downloading.
  auto empty = mm::get_model_status("whisper-base");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->is_downloaded);
  EXPECT_FALSE(empty->is_downloading);
  EXPECT_FALSE(fs::exists(models_dir())) << "a status check creates nothing";

  fs::create_directories(models_dir() / "gemma-2-2b.gguf");  // a folder counts as present
  write_file(models_dir() / "mistral-7b.gguf", "partial");    // so does a truncated file
  EXPECT_TRUE(mm::get_model_status("gemma-2-2b")->is_downloaded);
  EXPECT_TRUE(mm::get_model_status("mistral-7b")->is_downloaded);

  // Only the start and the end of the text are compared, which leaves out the float text of
  // size_gb. The key order model_info, is_downloaded, is_downloading, damaged is checked, and
  // damaged is null here for a present but truncated file.
  const std::string json = mm::to_json(*mm::get_model_status("mistral-7b")).dump();
  EXPECT_EQ(json.substr(0, json.find("\"size_gb\"")), R"json({"model_info":{"id":"mistral-7b","name":"Mistral 7B Instruct v0.2 (5.1GB)",)json");
  EXPECT_NE(json.find(R"("extension":"gguf"},"is_downloaded":true,"is_downloading":false,"damaged":null})"), std::string::npos) << json;
}

// ---- progress ------------------------------------------------------------------------------------------

TEST(DownloadProgress, ReportsEveryChunkAndLogsAtMostOncePerTenPercent) {
  // Each case sends chunks toward a total of 1,000 bytes. Read together, the cases log a chunk
  // whenever its percent is at least ten above the last logged one. In the third case 10.5 is
  // logged and 19.5 is not; in the fourth, 99.9 is logged and 100, only 0.1 above it, is not.
  const struct {
    std::vector<std::uint64_t> chunks;
    std::vector<double> percents;
    std::vector<bool> logged;
  } cases[] = {
      {{300, 300, 400}, {30, 60, 100}, {true, true, true}},
      {{50, 50, 50, 50}, {5, 10, 15, 20}, {false, true, false, true}},
      {{95, 10, 90}, {9.5, 10.5, 19.5}, {false, true, false}},
      {{999, 1}, {99.9, 100}, {true, false}},
  };
  for (const auto& c : cases) {
    mm::DownloadProgress progress("gemma-2-2b", 1000);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      sum += c.chunks[i];
      auto step = progress.add_chunk(c.chunks[i]);
      EXPECT_DOUBLE_EQ(step.event["percent"].get<double>(), c.percents[i]) << i;
      EXPECT_EQ(step.event["bytes_downloaded"].get<std::uint64_t>(), sum);
      EXPECT_EQ(step.log_record, c.logged[i]) << "chunk " << i << " at " << c.percents[i] << "%";
    }
  }
  // The event's keys come out in alphabetical order, and percent keeps its ".0".
  mm::DownloadProgress progress("gemma-2-2b", 1000);
  EXPECT_EQ(progress.add_chunk(300).event.dump(),
            R"({"bytes_downloaded":300,"model_id":"gemma-2-2b","percent":30.0,"total_bytes":1000})");
}

// The percents run 5, 10, ..., 100 in steps of 5, so records fall at 10, 20, ..., 100: one in
// every two chunks.
TEST(DownloadProgress, TwentyChunksOfFiftyLogTenTimes) {
  mm::DownloadProgress progress("m", 1000);
  int records = 0;
  for (int i = 0; i < 20; ++i) records += progress.add_chunk(50).log_record ? 1 : 0;
  EXPECT_EQ(records, 10);
}

// With a total of zero no percent is computed, so the event carries null and no record is logged.
TEST(DownloadProgress, PercentOfAnEmptyTotalIsNull) {
  mm::DownloadProgress progress("m", 0);
  auto step = progress.add_chunk(10);
  EXPECT_TRUE(step.event["percent"].is_null());
  EXPECT_FALSE(step.log_record);
}

// ---- digest ----------------------------------------------------------------------------------------------

TEST_F(ModelManagerTest, ChecksumStreamsTheFileAndIgnoresLetterCase) {
  // The file is far larger than one read, so the digest is built across many reads and a short
  // last one.
  const fs::path file = data_home_.root() / "digest.bin";
  write_file(file, std::string(1'000'000, 'a'));  // many 8,192-byte reads and a short last one
  const std::string digest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  // The expected digest is compared without regard to letter case. The error texts below show the
  // expectation as given, followed by the computed digest in lowercase.
  EXPECT_TRUE(mm::verify_checksum(file, digest).ok());
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(mm::verify_checksum(file, upper).ok());

  // An expectation of the wrong length is reported as an ordinary mismatch; its form is not
  // checked separately.
  EXPECT_EQ(mm::verify_checksum(file, "ABC").error(), "Checksum mismatch: expected ABC, got " + digest);
  EXPECT_EQ(mm::verify_checksum(file, digest + "0").error(),
            "Checksum mismatch: expected " + digest + "0, got " + digest);
  // A missing file is reported with the system's text for the failed open, but only when there is
  // a digest to compare.
  EXPECT_EQ(mm::verify_checksum(data_home_.root() / "missing", digest).error(),
            "Failed to open file: No such file or directory");
  EXPECT_TRUE(mm::verify_checksum(data_home_.root() / "missing", "").ok()) << "no expectation, no file access";
}

// ---- download ----------------------------------------------------------------------------------------

TEST_F(ModelManagerTest, DownloadStreamsTheBodyAndReportsEachChunk) {
  // Served in about three chunks 40 ms apart, so the progress events come from several writes.
  const std::string body = speech_model();
  serve_model("whisper-base", in_pieces(body, 3, 40ms));

  auto answer = mm::download_model(app_, "whisper-base");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "Successfully downloaded whisper-base");
  EXPECT_EQ(read_file(models_dir() / "whisper-base.bin"), body);
  // A successful download also releases the model from ACTIVE_DOWNLOADS before returning.
  EXPECT_FALSE(mm::ACTIVE_DOWNLOADS.contains("whisper-base"));

  auto events = app_->events();
  ASSERT_GE(events.size(), 2u) << "the body arrives in chunks, each reported";
  std::uint64_t previous = 0;
  // Every event is a progress event for this model. bytes_downloaded grows strictly, total_bytes
  // is the Content-Length, and percent is bytes over total times 100 with no rounding.
  for (const auto& event : events) {
    EXPECT_EQ(event.name, "model:download-progress");
    const auto bytes = event.payload["bytes_downloaded"].get<std::uint64_t>();
    EXPECT_GT(bytes, previous);
    previous = bytes;
    EXPECT_EQ(event.payload["model_id"], "whisper-base");
    EXPECT_EQ(event.payload["total_bytes"], body.size());
    EXPECT_DOUBLE_EQ(event.payload["percent"].get<double>(),
                     static_cast<double>(bytes) / static_cast<double>(body.size()) * 100.0);
  }
  EXPECT_EQ(previous, body.size());

  // One request per download, carrying the client's own User-Agent.
  auto requests = hub_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].user_agent, "talvo/0.1.0");
}

// whisper-base expects 150,323,856 bytes with a tolerance of 1,503,238, so files of 148,820,618 to
// 151,827,094 bytes count as already downloaded. One byte outside either end makes the download
// fetch again and replace the file with the served body.
TEST_F(ModelManagerTest, FilePresentWithinTheToleranceIsKeptOtherwiseFetchedAgain) {
  const struct {
    std::uint64_t present_size;
    bool kept;
  } cases[] = {
      {150'000'000, true}, {148'820'618, true}, {151'827'094, true},
      {148'820'617, false}, {151'827'095, false},
  };
  const std::string body = speech_model();
  serve_model("whisper-base", {body});
  const fs::path target = models_dir() / "whisper-base.bin";
  for (const auto& c : cases) {
    // Recreated each round, because a fetched body replaces the file left by the previous round.
    make_sparse_file(target, c.present_size);
    const std::size_t requests_before = hub_.requests().size();
    auto answer = mm::download_model(app_, "whisper-base");
    ASSERT_TRUE(answer.ok()) << answer.error();
    if (c.kept) {
      EXPECT_EQ(*answer, "Model whisper-base already downloaded");
      EXPECT_EQ(fs::file_size(target), c.present_size);
      EXPECT_EQ(hub_.requests().size(), requests_before) << "nothing is fetched";
    } else {
      EXPECT_EQ(*answer, "Successfully downloaded whisper-base") << c.present_size;
      EXPECT_EQ(fs::file_size(target), body.size());
    }
  }
  EXPECT_EQ(events_at_100(app_->events()), 2u) << "one complete fetch for each of the two sizes out of bounds";
}

TEST_F(ModelManagerTest, ServerErrorsEndTheDownloadWithTheirTexts) {
  // Without a Content-Length the download cannot size its progress, so it stops before writing
  // anything.
  hub_.put(hub_path("gemma-2-2b"), {body_of(500), false});  // chunked: no length announced
  // "phi-3-mini-q5" is not served: 404.
  const struct {
    const char* id;
    const char* error;
  } cases[] = {
      {"phi-3-mini-q5", "Download failed with status: 404 Not Found"},
      {"gemma-2-2b", "Failed to get content length"},
  };
  // Both failures come before any byte is written or reported: no file, no progress event, and the
  // model is not left marked as downloading.
  for (const auto& c : cases) {
    EXPECT_EQ(mm::download_model(app_, c.id).error(), c.error);
    EXPECT_FALSE(fs::exists(models_dir() / (std::string(c.id) + ".gguf"))) << "no file is created";
    auto status = mm::get_model_status(c.id);
    EXPECT_FALSE(status->is_downloading);
    EXPECT_FALSE(status->is_downloaded);
  }
  EXPECT_TRUE(app_->events().empty());
}

// Nothing of a failed download may look like a model: no file under the model's name, no partial
// file, and the model is free for the next attempt at once.
TEST_F(ModelManagerTest, BodyThatBreaksOffOrStallsLeavesNoFileAndARetryWorks) {
  // Shrinks the second timeout, the stall window, to 1 s for this test. It sets back 30 s and 60 s
  // on leaving the scope, also when an ASSERT ends the test early.
  struct ShortStallWindow {
    ShortStallWindow() { mm::set_download_timeouts(30s, 1s); }
    ~ShortStallWindow() { mm::set_download_timeouts(30s, 60s); }
  } short_stall_window;
  // The first case breaks the connection after four 100-byte chunks. The second sends 200 bytes
  // and then waits 4 s, longer than the 1 s window, before the next chunk.
  const struct {
    const char* name;
    ServedFile served;
  } cases[] = {
      {"cut after 400 bytes", {body_of(1000), true, 100, 5ms, 400}},
      {"stalls after 200 bytes", {body_of(1000), true, 200, 4s}},
  };
  const fs::path target = models_dir() / "qwen-2.5-3b.gguf";
  const fs::path partial = models_dir() / "qwen-2.5-3b.gguf.part";
  const std::string model = language_model();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_model("qwen-2.5-3b", c.served);
    auto answer = mm::download_model(app_, "qwen-2.5-3b");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().rfind("Download chunk error: ", 0), 0u) << answer.error();
    auto events = app_->events();
    ASSERT_FALSE(events.empty()) << "the first bytes arrived";
    // The last reported count stays below the body's 1,000 bytes, so no event suggested
    // completion.
    EXPECT_LT(events.back().payload["bytes_downloaded"].get<std::uint64_t>(), 1000u);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(partial));
    auto status = mm::get_model_status("qwen-2.5-3b");
    EXPECT_FALSE(status->is_downloaded);
    EXPECT_FALSE(status->is_downloading);

    // The same model then downloads at once, which shows the failed attempt released it and left
    // nothing in the way.
    serve_model("qwen-2.5-3b", {model});
    EXPECT_EQ(mm::download_model(app_, "qwen-2.5-3b").value_or("failed"), "Successfully downloaded qwen-2.5-3b");
    EXPECT_EQ(read_file(target), model);
    EXPECT_FALSE(fs::exists(partial));
    fs::remove(target);
  }
}

// A stale .part file does not count as the model. The next download removes it even though that
// download fails with 404 before any byte arrives.
TEST_F(ModelManagerTest, PartialFileLeftByACrashIsRemovedByTheNextDownload) {
  const fs::path partial = models_dir() / "gemma-2-2b.gguf.part";
  write_file(partial, "half of an earlier download");
  EXPECT_FALSE(mm::get_model_status("gemma-2-2b")->is_downloaded);
  // Also when the download then fails before any byte arrives ("gemma-2-2b" is not served: 404).
  EXPECT_EQ(mm::download_model(app_, "gemma-2-2b").error(), "Download failed with status: 404 Not Found");
  EXPECT_FALSE(fs::exists(partial));
}

// The hub's /redirect/N/ path answers with N redirects in a row before the file. Ten are followed;
// an eleventh makes the request fail before any response is taken.
TEST_F(ModelManagerTest, RedirectsAreFollowedUpToTen) {
  const std::string body = language_model();
  hub_.put("/files/model.gguf", {body});
  hub_.put("/files/unsized.gguf", {body, false});
  const struct {
    int hops;
    const char* target;
    const char* answer;  // the success text, or the start of the error
  } cases[] = {
      {1, "/files/model.gguf", "Successfully downloaded llama-3.2-3b"},
      {10, "/files/model.gguf", "Successfully downloaded llama-3.2-3b"},
      {11, "/files/model.gguf", "Download request failed: "},
      {2, "/files/missing.gguf", "Download failed with status: 404 Not Found"},
      // The length of a redirect's own (empty) body is not taken for the final response's.
      {2, "/files/unsized.gguf", "Failed to get content length"},
  };
  for (const auto& c : cases) {
    // download_entry takes a catalog entry directly, so the URL can point anywhere while the file
    // name still comes from the id.
    mm::ModelInfo model = *mm::find_model_by_id("llama-3.2-3b");
    model.url = hub_.address() + "/redirect/" + std::to_string(c.hops) + c.target;
    auto answer = mm::download_entry(app_, model);
    const std::string text = answer.ok() ? *answer : answer.error();
    EXPECT_EQ(text.rfind(c.answer, 0), 0u) << c.hops << " hops to " << c.target << ": " << text;
    if (answer.ok()) {
      EXPECT_EQ(read_file(models_dir() / "llama-3.2-3b.gguf"), body);
      fs::remove(models_dir() / "llama-3.2-3b.gguf");
    } else {
      EXPECT_FALSE(fs::exists(models_dir() / "llama-3.2-3b.gguf"));
    }
  }
}

// A malformed URL and a refused connection both fail before any response status exists, and they
// share one prefix.
TEST_F(ModelManagerTest, RequestFailuresBeforeAnyResponse) {
  mm::ModelInfo model = *mm::find_model_by_id("mistral-7b");
  const std::string cases[] = {
      "not a url at all",
      "http://127.0.0.1:1/refused.gguf",  // nothing listens on port 1
  };
  for (const auto& url : cases) {
    model.url = url;
    auto answer = mm::download_entry(app_, model);
    ASSERT_FALSE(answer.ok()) << url;
    EXPECT_EQ(answer.error().rfind("Download request failed: ", 0), 0u) << answer.error();
  }
}

// Without the override only https is allowed, so the request to the plain http server is refused
// before it reaches the server.
TEST_F(ModelManagerTest, PlainHttpIsRefusedUnlessTheHubIsOverridden) {
  hub_.put("/files/model.gguf", {body_of(100)});
  mm::ModelInfo model = *mm::find_model_by_id("mistral-7b");
  model.url = hub_.address() + "/files/model.gguf";
  ::unsetenv("TALVO_MODEL_HUB_URL");
  auto answer = mm::download_entry(app_, model);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().rfind("Download request failed: ", 0), 0u) << answer.error();
  EXPECT_TRUE(hub_.requests().empty());
}

// The result lists the schemes a redirect may lead to. An https start allows only https, whatever
// the options say, and the scheme is matched without regard to case. A plain http start adds http
// only when plain http is allowed.
TEST(HttpRedirects, AnHttpsAddressIsNeverRedirectedToPlainHttp) {
  talvo_lib::llm::http::FetchOptions plain_allowed;
  plain_allowed.allow_plain_http = true;
  const talvo_lib::llm::http::FetchOptions https_only;
  EXPECT_EQ(talvo_lib::llm::http::redirect_protocols("https://hub.example/model.gguf", plain_allowed), "https");
  EXPECT_EQ(talvo_lib::llm::http::redirect_protocols("HTTPS://hub.example/model.gguf", plain_allowed), "https");
  EXPECT_EQ(talvo_lib::llm::http::redirect_protocols("http://127.0.0.1:8080/model.gguf", plain_allowed), "http,https");
  EXPECT_EQ(talvo_lib::llm::http::redirect_protocols("http://127.0.0.1:8080/model.gguf", https_only), "https");
}

// A digest the body does not have makes the download fail after the transfer. The error ends in
// the body's own digest, which the test cuts out and checks against the generated file that
// language_model() wrote.
TEST_F(ModelManagerTest, DigestMismatchAfterDownloadLeavesNoFile) {
  const std::string body = language_model();
  hub_.put("/files/model.gguf", {body});
  mm::ModelInfo model = *mm::find_model_by_id("gemma-2-2b");
  model.url = hub_.address() + "/files/model.gguf";
  model.sha256 = std::string(64, '0');
  const std::string mismatch = mm::download_entry(app_, model).error();
  const std::string start = "Checksum mismatch: expected " + model.sha256 + ", got ";
  ASSERT_EQ(mismatch.rfind(start, 0), 0u) << mismatch;
  const std::string digest = mismatch.substr(start.size());
  EXPECT_TRUE(mm::verify_checksum(data_home_.root() / "language.gguf", digest).ok()) << "the body's own digest";
  EXPECT_FALSE(fs::exists(models_dir() / "gemma-2-2b.gguf"));
  EXPECT_FALSE(fs::exists(models_dir() / "gemma-2-2b.gguf.part"));

  // The computed digest in upper case is accepted, and the file is then kept under the model's
  // name.
  model.sha256 = digest;
  for (char& c : model.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(*mm::download_entry(app_, model), "Successfully downloaded gemma-2-2b");
  model.size_gb = static_cast<float>(body.size()) / 1073741824.0f;  // so that the present file is within the tolerance
  EXPECT_EQ(*mm::download_entry(app_, model), "Model gemma-2-2b already downloaded");
}

// A body that is not the model ends the download with its cause before the file takes the model's
// name: no file, no partial file, no event of 100 %, and the model is free for the next attempt.
TEST_F(ModelManagerTest, BodiesThatAreNotTheModelLeaveNothing) {
  const std::string speech = speech_model();
  const std::string language = language_model();
  // Keeps the first 4 KiB of a real language model and fills the rest with bytes computed from the
  // index. The header reads as GGUF, but what follows does not, and the fill is the same on every
  // run.
  std::string header_kept = language.substr(0, 4096);
  for (std::size_t i = 4096; i < language.size(); ++i) header_kept += static_cast<char>((i * 7919) >> 3);
  // Cases with any_size lift the size band, so only the file check can refuse. The others keep the
  // band, so the size check refuses first.
  const struct {
    const char* name;
    const char* id;
    ServedFile served;
    bool any_size;  // the stand-in's relaxation of the size band
    std::string error;  // the whole text, or its start when it ends in ": "
  } cases[] = {
      {"random body of the model's length", "whisper-base", {std::string(speech.size(), 'r')}, true,
       "Speech model file is damaged: not a whisper.cpp model (bad magic number)"},
      {"language model in place of the speech model", "whisper-base", {language}, true,
       "Speech model file is damaged: not a whisper.cpp model (bad magic number)"},
      {"header kept, rest random", "gemma-2-2b", {header_kept}, true, "Language model file is damaged: "},
      {"empty body", "gemma-2-2b", {""}, true,
       "Language model file is damaged: the magic number at byte 0 needs 4 bytes, but only 0 are left in the file"},
      {"Content-Length: 10", "whisper-base", {speech.substr(0, 10)}, false,
       "Unexpected download size: 10 bytes, expected 100215904 to 225485784 bytes"},
      {"empty body, size band kept", "gemma-2-2b", {""}, false,
       "Unexpected download size: 0 bytes, expected 1145324629 to 2576980416 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With the band kept, it runs from two thirds to one and a half times the expected size.
    // whisper-base's 150,323,856 bytes give 100,215,904 to 225,485,784; gemma-2-2b's 1,717,986,944
    // give 1,145,324,629 (rounded down) to 2,576,980,416.
    if (!c.any_size) ::unsetenv("TALVO_MODEL_HUB_ANY_SIZE");
    serve_model(c.id, c.served);
    const std::size_t events_before = app_->events().size();
    auto answer = mm::download_model(app_, c.id);
    ::setenv("TALVO_MODEL_HUB_ANY_SIZE", "1", 1);
    ASSERT_FALSE(answer.ok());
    // A trailing space marks an expected text that is only the start of the error.
    if (c.error.back() == ' ') {
      EXPECT_EQ(answer.error().rfind(c.error, 0), 0u) << answer.error();
    } else {
      EXPECT_EQ(answer.error(), c.error);
    }
    // Both the path the model would take and its .part companion must be absent.
    const std::string file = mm::get_model_path(c.id)->value().string();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file + ".part"));
    auto status = mm::get_model_status(c.id);
    EXPECT_FALSE(status->is_downloaded);
    EXPECT_FALSE(status->is_downloading);
    const auto events = app_->events();
    // Only the events of this case are counted, starting at events_before.
    EXPECT_EQ(events_at_100({events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end()}), 0u);
  }
}

// What is announced is a whole language model (a GGUF file without tensors, which the file check
// accepts), and more follows it: only the length check can refuse the download. libcurl reads no
// further than the announced length, so it sees the excess only in the read that holds the body's
// end; the answer therefore comes in one write, and head, model and excess are read together.
TEST_F(ModelManagerTest, ABodyLongerThanAnnouncedIsRefusedThoughTheAnnouncedPartIsAModel) {
  // The bytes are 4 of magic, a version of 3 in 4 bytes, a tensor count and a key-value count of 8
  // bytes each, and 8 bytes of padding: 32 in all, the figure the error names.
  std::string model = std::string("GGUF") + std::string(1, '\3') + std::string(3, '\0');  // version 3
  model += std::string(16, '\0');  // no tensors, no key-value pairs
  model += std::string(8, '\0');   // up to the data section's alignment of 32 bytes
  write_file(data_home_.root() / "empty.gguf", model);
  ASSERT_TRUE(talvo_lib::model_file_check::check_gguf_file(data_home_.root() / "empty.gguf").ok());
  // The whole answer goes out in one send: head, model and 4,096 bytes of excess. It can therefore
  // arrive in one read.
  talvo_test::RawAnswerServer server("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                     std::to_string(model.size()) + "\r\n\r\n" + model + std::string(4096, 'x'));
  mm::ModelInfo entry = *mm::find_model_by_id("gemma-2-2b");
  entry.url = server.address() + "/files/model.gguf";
  auto answer = mm::download_entry(app_, entry);
  ASSERT_FALSE(answer.ok()) << *answer;
  EXPECT_EQ(answer.error(), "Download chunk error: the server sent more than the 32 bytes it announced");
  EXPECT_FALSE(fs::exists(models_dir() / "gemma-2-2b.gguf"));
  EXPECT_FALSE(fs::exists(models_dir() / "gemma-2-2b.gguf.part"));
  const auto events = app_->events();
  EXPECT_EQ(events_at_100(events), 0u);
}

// A server that sends a little every few seconds keeps libcurl's low-speed check content (it
// averages over a few seconds); the bytes of the last window are counted instead. Scaled down from
// 100 bytes every 10 s against 1,024 bytes in 60 s: 1,500 bytes every 6 s against 1,024 in 4 s.
TEST_F(ModelManagerTest, TricklingServerEndsTheDownloadAndFreesTheModel) {
  // With 1,500-byte chunks 6 s apart, the first chunk fills the first window, but the 6 s gap
  // after it leaves a 4 s window with nothing. The download should therefore end about 4 s after
  // the first chunk instead of running for 30 s.
  mm::set_download_timeouts(30s, 4s);
  serve_model("gemma-2-2b", {body_of(9000), true, 1500, 6s});  // 30 s in all, unless ended
  const auto started = std::chrono::steady_clock::now();
  // Runs on its own thread, so the test can watch ACTIVE_DOWNLOADS and try a second download of
  // the same model meanwhile.
  auto download = std::async(std::launch::async, [&] { return mm::download_model(app_, "gemma-2-2b"); });
  ASSERT_TRUE(eventually([] { return mm::ACTIVE_DOWNLOADS.contains("gemma-2-2b"); }));
  EXPECT_EQ(mm::download_model(app_, "gemma-2-2b").error(), "Model gemma-2-2b is already being downloaded");
  auto answer = download.get();
  const auto took = std::chrono::steady_clock::now() - started;
  // Set back before the ASSERTs, so a failure here does not leave the short window for later
  // tests.
  mm::set_download_timeouts(30s, 60s);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Download chunk error: fewer than 1024 bytes arrived in the last 4 s");
  EXPECT_LT(took, 9s) << "ended within about one window after the first gap";
  EXPECT_FALSE(mm::get_model_status("gemma-2-2b")->is_downloading);
  // Deletion succeeds, so the ended download released the model.
  EXPECT_EQ(*mm::delete_model("gemma-2-2b"), "Deleted model gemma-2-2b");
}

// The page re-reads the model state on the event of 100 %: the model must be in place by then.
TEST_F(ModelManagerTest, TheEventOf100ComesWhenTheModelIsInPlace) {
  // The models commands supply check_models_downloaded. Selecting gemma-2-2b makes its
  // llmDownloaded field report on the model this download writes.
  talvo_lib::CommandRegistry registry;
  talvo_lib::models::register_models_commands(registry);
  ASSERT_TRUE(talvo_lib::SELECTED_LLM_MODEL.set("gemma-2-2b").ok());
  std::vector<Json> present_at_100;
  // on_event runs on the download thread while the event goes out, so the command sees the state
  // at the moment a page would react to it.
  app_->on_event = [&](const Json& payload) {
    if (payload["percent"] == 100.0)
      present_at_100.push_back(registry.invoke({}, "check_models_downloaded", Json::object()).value_or(nullptr));
  };
  serve_model("gemma-2-2b", in_pieces(language_model(), 3, 20ms));
  ASSERT_TRUE(mm::download_model(app_, "gemma-2-2b").ok());
  // Exactly one event reaches 100 %, and at that moment the model already counts as downloaded.
  ASSERT_EQ(present_at_100.size(), 1u);
  EXPECT_EQ(present_at_100[0]["llmDownloaded"], true) << present_at_100[0].dump();
  EXPECT_EQ(app_->events().back().payload["percent"], 100.0) << "the last event";
}

// A folder holding an entry at the model's path counts as a present file outside the size
// tolerance. The download then fails trying to remove it, and the model is still released.
TEST_F(ModelManagerTest, FileSystemFailuresEndTheDownloadAndReleaseTheModel) {
  serve_model("gemma-2-2b", {body_of(100)});
  fs::create_directories(models_dir() / "gemma-2-2b.gguf" / "inside");  // too small, and not removable
  EXPECT_EQ(mm::download_model(app_, "gemma-2-2b").error(), "Failed to remove incomplete file: Is a directory");
  EXPECT_FALSE(mm::ACTIVE_DOWNLOADS.contains("gemma-2-2b"));

  // A plain file in place of the application folder makes creating the models folder fail before
  // any request reaches the hub.
  fs::remove_all(data_home_.root() / "talvo");
  write_file(data_home_.root() / "talvo", "a file where the folder belongs");
  auto answer = mm::download_model(app_, "gemma-2-2b");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().rfind("Failed to create model dir: ", 0), 0u) << answer.error();
  EXPECT_FALSE(mm::ACTIVE_DOWNLOADS.contains("gemma-2-2b"));
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(ModelManagerTest, UnknownIdIsNotFoundAndLeavesNothingBehind) {
  EXPECT_EQ(mm::download_model(app_, "gpt-5").error(), "Model not found");
  EXPECT_FALSE(mm::ACTIVE_DOWNLOADS.contains("gpt-5"));
  EXPECT_EQ(mm::delete_model("gpt-5").error(), "Model not found");
}

TEST_F(ModelManagerTest, DownloadsOfTwoModelsRunTogetherAndOneModelOnlyOnce) {
  const std::string model = language_model();
  // Ten pieces mean nine pauses of 60 ms, 540 ms per body. Run one after the other, the two would
  // take over 1 s, hence the 1,100 ms bound below. The same ServedFile is copied to both paths.
  const ServedFile slow = in_pieces(model, 10, 60ms);  // about 0.6 s each
  serve_model("gemma-2-2b", slow);
  serve_model("mistral-7b", slow);

  auto started = std::chrono::steady_clock::now();
  auto gemma = std::async(std::launch::async, [&] { return mm::download_model(app_, "gemma-2-2b"); });
  auto mistral = std::async(std::launch::async, [&] { return mm::download_model(app_, "mistral-7b"); });
  // Both ids being in ACTIVE_DOWNLOADS at once shows that the two downloads do not wait on each
  // other.
  ASSERT_TRUE(eventually([] {
    return mm::ACTIVE_DOWNLOADS.contains("gemma-2-2b") && mm::ACTIVE_DOWNLOADS.contains("mistral-7b");
  }));
  EXPECT_TRUE(mm::get_model_status("gemma-2-2b")->is_downloading);

  // While gemma's download runs, a second download and a deletion of it are refused at once.
  EXPECT_EQ(mm::download_model(app_, "gemma-2-2b").error(), "Model gemma-2-2b is already being downloaded");
  // Both are refused at once, without waiting for the running download.
  EXPECT_EQ(mm::delete_model("gemma-2-2b").error(), "Cannot delete model gemma-2-2b while it is being downloaded");

  EXPECT_EQ(gemma.get().value_or("failed"), "Successfully downloaded gemma-2-2b");
  EXPECT_EQ(mistral.get().value_or("failed"), "Successfully downloaded mistral-7b");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1100ms) << "the two bodies arrived side by side";
  EXPECT_EQ(read_file(models_dir() / "gemma-2-2b.gguf"), model);
  EXPECT_EQ(read_file(models_dir() / "mistral-7b.gguf"), model);
  EXPECT_FALSE(mm::get_model_status("gemma-2-2b")->is_downloading);
  EXPECT_FALSE(mm::ACTIVE_DOWNLOADS.contains("mistral-7b"));
}

TEST_F(ModelManagerTest, DownloadWritesItsLogRecords) {
  namespace logging = talvo_lib::logging;
  const fs::path log_dir = data_home_.root() / "logs";
  fs::create_directories(log_dir);
  // Debug level for the model manager only, so that its progress records are written. The clock
  // function gives the records their times.
  auto filter = logging::Filter::parse("talvo_lib::llm::model_manager=debug");
  ASSERT_TRUE(logging::install(log_dir, *filter, [] { return std::chrono::system_clock::now(); }).ok());
  const std::string size = std::to_string(language_model().size());
  serve_model("gemma-2-2b", in_pieces(language_model(), 3, 40ms));

  ASSERT_TRUE(mm::download_model(app_, "gemma-2-2b").ok());
  std::string log;
  for (const auto& entry : fs::directory_iterator(log_dir)) log += read_file(entry.path());
  // The generated model is so small that size_gb prints as 0.00. The final progress record shows
  // 100.0%, with both counts equal to the body's size.
  for (const std::string& expected : {
           "Starting HTTP download url=\"" + hub_.address() + hub_path("gemma-2-2b") + "\" model_id=\"gemma-2-2b\"",
           std::string("HTTP response status status=\"200 OK\""),
           "Download started size_bytes=" + size + " size_gb=\"0.00\"",
           "Download progress progress=\"100.0%\" downloaded=" + size + " total=" + size,
           std::string("Download complete model_id=\"gemma-2-2b\""),
       }) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\nin:\n" << log;
  }
  // Counts the progress records: there is at least the final one, and never more than there were
  // chunk events.
  std::size_t records = 0;
  for (auto at = log.find("Download progress"); at != std::string::npos; at = log.find("Download progress", at + 1))
    ++records;
  EXPECT_GE(records, 1u);
  EXPECT_LE(records, app_->events().size()) << "at most one record per chunk";
}

// ---- deletion ----------------------------------------------------------------------------------------

TEST_F(ModelManagerTest, DeleteRemovesTheFileAndAcceptsAMissingOne) {
  // Deleting a file that is already gone still reports success. A folder at the path cannot be
  // removed, and that failure carries the system's text.
  write_file(models_dir() / "phi-3-mini-q5.gguf", "weights");
  EXPECT_EQ(*mm::delete_model("phi-3-mini-q5"), "Deleted model phi-3-mini-q5");
  EXPECT_FALSE(fs::exists(models_dir() / "phi-3-mini-q5.gguf"));
  EXPECT_EQ(*mm::delete_model("phi-3-mini-q5"), "Deleted model phi-3-mini-q5");

  fs::create_directories(models_dir() / "gemma-2-2b.gguf");
  auto refused = mm::delete_model("gemma-2-2b");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Failed to delete model: Is a directory");
}

// ---- commands ----------------------------------------------------------------------------------------

TEST_F(ModelManagerTest, CommandsAnswerThroughTheDispatcherWhileADownloadRuns) {
  talvo_lib::CommandRegistry registry;
  mm::register_model_manager_commands(registry);
  const talvo_lib::CommandContext context{app_};
  serve_model("qwen-2.5-3b", in_pieces(language_model(), 10, 50ms));

  std::promise<talvo_lib::CommandResult> answer;
  const auto dispatched = std::chrono::steady_clock::now();
  // dispatch takes a callback and returns before the download finishes. The answer arrives through
  // the promise from another thread.
  ASSERT_TRUE(registry.dispatch(context, "download_model", {{"modelId", "qwen-2.5-3b"}},
                                [&answer](talvo_lib::CommandResult result) { answer.set_value(std::move(result)); }));
  EXPECT_LT(std::chrono::steady_clock::now() - dispatched, 200ms) << "the download does not hold up the caller";

  ASSERT_TRUE(eventually([] { return mm::ACTIVE_DOWNLOADS.contains("qwen-2.5-3b"); }));
  // The body is written to a .part file while it arrives, so the model's own file does not exist
  // yet and is_downloaded stays false.
  auto status = registry.invoke(context, "get_model_status", {{"modelId", "qwen-2.5-3b"}});
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ((*status)["is_downloading"], true);
  EXPECT_EQ((*status)["is_downloaded"], false) << "the model's file exists only once it is complete";
  EXPECT_EQ((*status)["model_info"]["size_gb"].dump(), "2.1");

  auto listed = registry.invoke(context, "list_available_models", Json::object());
  ASSERT_TRUE(listed.ok());
  // Six entries in catalog order. Index 4 is llama-3.2-3b, whose 2.0 keeps its ".0" through the
  // dispatcher.
  ASSERT_EQ(listed->size(), 6u);
  EXPECT_EQ((*listed)[4]["size_gb"].dump(), "2.0");

  auto result = answer.get_future().get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "Successfully downloaded qwen-2.5-3b");
  EXPECT_EQ(registry.invoke(context, "delete_model", {{"modelId", "qwen-2.5-3b"}}).value_or(nullptr),
            "Deleted model qwen-2.5-3b");
  // A missing required argument fails in argument checking, which names the command and the key.
  // An unknown id passes that check and fails in the command itself.
  EXPECT_EQ(registry.invoke(context, "get_model_status", Json::object()).error(),
            "invalid args `modelId` for command `get_model_status`: command get_model_status missing required key modelId");
  EXPECT_EQ(registry.invoke(context, "get_model_status", {{"modelId", "nope"}}).error(), "Model not found");
}

// The dispatcher's JSON text must equal to_json's text for each record, so key order survives the
// pass through the registry. The partial phi file gives one status with a present file, and
// whisper-base gives one without.
TEST_F(ModelManagerTest, CommandAnswersWriteEachRecordInItsOwnKeyOrder) {
  talvo_lib::CommandRegistry registry;
  mm::register_model_manager_commands(registry);
  write_file(models_dir() / "phi-3-mini-q5.gguf", "partial");
  std::string catalog;
  for (const auto& model : mm::get_available_models()) {
    catalog += (catalog.empty() ? "" : ",") + mm::to_json(model).dump();
  }
  const struct {
    const char* command;
    Json args;
    std::string wire;
  } cases[] = {
      {"list_available_models", Json::object(), "[" + catalog + "]"},
      {"get_model_status", {{"modelId", "phi-3-mini-q5"}}, mm::to_json(*mm::get_model_status("phi-3-mini-q5")).dump()},
      {"get_model_status", {{"modelId", "whisper-base"}}, mm::to_json(*mm::get_model_status("whisper-base")).dump()},
  };
  for (const auto& c : cases) {
    auto answer = registry.invoke({}, c.command, c.args);
    ASSERT_TRUE(answer.ok()) << c.command << ": " << answer.error();
    EXPECT_EQ(answer->dump(), c.wire) << c.command;
  }
}

// ---- HTTP client ---------------------------------------------------------------------------------------

TEST(HttpStatusText, CodeAndStandardPhrase) {
  // Known codes get their standard phrase after the number. An unknown code such as 599 gives the
  // number alone.
  EXPECT_EQ(talvo_lib::llm::http::status_text(404), "404 Not Found");
  EXPECT_EQ(talvo_lib::llm::http::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(talvo_lib::llm::http::status_text(599), "599");
}

}  // namespace
