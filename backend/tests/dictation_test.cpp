// The hotkey's press and release, the processing thread and the delivery of its result, with the
// recorder, recogniser, rewrite and desktop replaced by test doubles and the shell by fakes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

#include "talvo_lib/dictation.h"
#include "talvo_lib/finished_dictations.h"
#include "talvo_lib/kept_recordings.h"
#include "talvo_lib/llm/llm.h"
#include "talvo_lib/quit.h"
#include "talvo_lib/recording_recovery.h"
#include "support/captured_log.h"
#include "support/data_home.h"
#include "support/fake_app.h"
#include "support/child_process.h"

using namespace std::chrono_literals;
using talvo::Json;
using talvo_lib::DictationRecorder;
using talvo_lib::RecordedAudio;
using talvo_shell::Monitor;
using talvo_shell::ShortcutState;
using talvo_test::FakeApp;

namespace {

class FakeRecorder : public DictationRecorder {
 public:
  std::mutex mutex;
  bool lock_unusable = false;
  talvo::Status start_result;
  talvo::Result<RecordedAudio> stop_result = RecordedAudio{std::vector<float>(1600, 0.5f), 16000};
  bool recording = false;
  int starts = 0, stops = 0;

  bool start(const std::function<void(const talvo::Status&)>& while_locked) override {
    std::lock_guard lock(mutex);
    if (lock_unusable) return false;
    ++starts;
    recording = start_result.ok();
    while_locked(start_result);
    return true;
  }
  std::optional<Level> level() override {
    std::lock_guard lock(mutex);
    if (lock_unusable) return std::nullopt;
    return Level{recording, 0.6f};
  }
  talvo::Result<RecordedAudio> stop() override {
    std::lock_guard lock(mutex);
    ++stops;
    recording = false;
    return stop_result;
  }
};

// Hands each recording over marked with its number (1, 2, ...) in every sample, so that a test can
// follow the dictations downstream; like the real recorder, a stop with no recording since the last
// stop has no audio.
class NumberedTakes : public FakeRecorder {
 public:
  int takes = 0;
  std::chrono::milliseconds late{0};  // how long a stop takes to begin (a busy machine)
  talvo::Result<RecordedAudio> stop() override {
    std::this_thread::sleep_for(late);
    std::lock_guard lock(mutex);
    ++stops;
    if (!std::exchange(recording, false)) return talvo::err("No audio data recorded");
    return RecordedAudio{std::vector<float>(1600, static_cast<float>(++takes)), 16000};
  }
};

// A lock that, when let go, goes to the thread that came last: a plain mutex promises no order,
// and this one takes the worst order on purpose.
class LastComerFirstLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t me = ++arrived_;
    waiting_.push_back(me);
    changed_.wait(guard, [&] { return !held_ && waiting_.back() == me; });
    waiting_.pop_back();
    held_ = true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint64_t> waiting_;
  std::uint64_t arrived_ = 0;
  bool held_ = false;
};

struct RewriteCall {
  std::string text, style;
  std::optional<std::string> custom_prompt, language;
  std::string model_id;
};

// Where a test holds a processing thread: pass() waits until open().
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return opened_; });
  }
  bool wait_entered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return entered_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      opened_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false, opened_ = false;
};

// The desktop as the dictation sees it: windows (each with its process), the one in front, the
// keyboard's modifiers, and what each window received. A window reads the clipboard when it handles
// the paste keystroke: at once, or `late` when its program is busy.
struct FakeDesktop {
  std::mutex mutex;
  std::map<std::uint32_t, std::optional<std::int32_t>> windows;  // open windows and their processes
  std::optional<std::uint32_t> active;
  std::map<std::uint32_t, std::chrono::milliseconds> late;
  std::map<std::uint32_t, std::vector<std::string>> received;    // 0: the paste found no window in front
  std::vector<std::uint32_t> activations;                         // every re-activation, in order
  bool modifiers_down = false;

  // Opens `window` (of process `pid`) and brings it to the front, as the user does.
  void use(std::uint32_t window, std::optional<std::int32_t> pid) {
    std::lock_guard lock(mutex);
    windows[window] = pid;
    active = window;
  }
  void use(std::uint32_t window) { use(window, static_cast<std::int32_t>(window)); }
  void close(std::uint32_t window) {
    std::lock_guard lock(mutex);
    windows.erase(window);
    if (active == window) active.reset();
  }
  std::optional<talvo_lib::TargetWindow> front() {
    std::lock_guard lock(mutex);
    if (!active) return std::nullopt;
    return talvo_lib::TargetWindow{*active, windows[*active]};
  }
  std::optional<std::uint32_t> in_front() {
    std::lock_guard lock(mutex);
    return active;
  }
  talvo_lib::Reactivation reactivate(const talvo_lib::TargetWindow& target) {
    std::lock_guard lock(mutex);
    if (!windows.count(target.window)) return talvo_lib::Reactivation::kGone;
    activations.push_back(target.window);
    active = target.window;
    return talvo_lib::Reactivation::kActivated;
  }
  std::map<std::uint32_t, std::vector<std::string>> texts() {
    std::lock_guard lock(mutex);
    return received;
  }
  std::vector<std::uint32_t> reactivated() {
    std::lock_guard lock(mutex);
    return activations;
  }
};

// Everything the doubles record, shared with the threads that outlive a test's scope.
struct Doubles {
  Doubles() { std::filesystem::create_directories(folder); }
  ~Doubles() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // The unsaved dictations as the next run of the program finds them.
  talvo_lib::FinishedDictations next_run() const {
    return talvo_lib::FinishedDictations([file = folder / "unsaved.json"] { return talvo::Result<std::filesystem::path>(file); });
  }
  // The kept recordings as the next run finds them.
  talvo_lib::KeptRecordings next_run_recordings() const {
    return talvo_lib::KeptRecordings([dir = recordings_folder()] { return talvo::Result<std::filesystem::path>(dir); });
  }
  std::filesystem::path recordings_folder() const { return folder / "recordings"; }

  // Each in a folder of one for the whole program, which goes when the program ends: doubles that a
  // detached thread still holds when its test ends leave nothing behind either.
  static const std::filesystem::path& program_folder() {
    static const talvo_test::TemporaryFolder folder("talvo-dictation-test");
    return folder.path();
  }
  inline static std::atomic<int> made{0};
  const std::filesystem::path folder = program_folder() / std::to_string(++made);
  // A full disk, for the recordings and for the unsaved dictations' file.
  std::atomic<bool> recordings_disk_full{false}, unsaved_disk_full{false};
  talvo_lib::FinishedDictations finished{[this]() -> talvo::Result<std::filesystem::path> {
    if (unsaved_disk_full) return talvo::err("No space left on device");
    return folder / "unsaved.json";
  }};
  talvo_lib::KeptRecordings recordings{[this]() -> talvo::Result<std::filesystem::path> {
    if (recordings_disk_full) return talvo::err("No space left on device");
    std::filesystem::create_directories(recordings_folder());
    return recordings_folder();
  }};
  talvo_lib::DictationsInFlight in_flight;
  std::shared_ptr<Gate> transcription_hold;  // set: every transcription waits there
  std::shared_ptr<Gate> reactivation_hold;   // set: every re-activation before a paste waits there
  std::shared_ptr<FakeApp> app;               // whose clipboard the pasted windows read
  FakeDesktop desktop;
  talvo_lib::PasteFocus focus;
  std::atomic<bool> rewrites_stopped{false};
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
  std::mutex mutex;
  talvo::Result<std::string> transcript = std::string("hello world");
  talvo::Result<std::string> rewritten = std::string("Hello, world.");
  bool permitted = true;
  std::optional<std::filesystem::path> executable = std::filesystem::path("/opt/talvo/talvo");
  std::vector<std::string> transcribe_languages;
  std::vector<RewriteCall> rewrites;
  std::atomic<int> pastes{0};
  talvo_lib::ReleaseDebouncer releases;
  talvo_lib::ReleaseOrder order;
  talvo_lib::DictationIds ids;
  talvo_lib::HotkeyHold hold;

  talvo_lib::DictationServices services(const std::shared_ptr<Doubles>& self) {
    talvo_lib::DictationServices s;
    s.recorder = recorder;
    s.transcribe = [self](const std::vector<float>&, std::uint32_t, const std::string& language) {
      if (self->transcription_hold) self->transcription_hold->pass();
      std::lock_guard lock(self->mutex);
      self->transcribe_languages.push_back(language);
      return self->transcript;
    };
    s.rewrite = [self](const std::string& text, const std::string& style, const std::optional<std::string>& prompt,
                       const std::optional<std::string>& language, const std::string& model) {
      std::lock_guard lock(self->mutex);
      self->rewrites.push_back({text, style, prompt, language, model});
      return self->rewrites_stopped ? talvo::Result<std::string>(talvo::err(talvo_lib::llm::kRewriteStopped))
                                    : self->rewritten;
    };
    s.stop_rewrites = [self] { self->rewrites_stopped = true; };
    s.finished = &self->finished;
    s.in_flight = &self->in_flight;
    s.capture_frontmost_window = [self] { return self->desktop.front(); };
    s.desktop.frontmost_window = [self] { return self->desktop.front(); };
    s.desktop.reactivate_window = [self](const talvo_lib::TargetWindow& target) {
      if (self->reactivation_hold) self->reactivation_hold->pass();
      return self->desktop.reactivate(target);
    };
    s.desktop.simulate_paste = [self] {
      ++self->pastes;
      paste_into_front(self);
      return true;
    };
    s.desktop.hotkey_modifiers_down = [self] {
      std::lock_guard lock(self->desktop.mutex);
      return self->desktop.modifiers_down;
    };
    s.desktop.hold = &hold;
    s.desktop.focus = &focus;
    s.paste_permission_granted = [self] { return self->permitted; };
    s.executable_path = [self] { return self->executable; };
    s.releases = &releases;
    s.order = &order;
    s.ids = &ids;
    return s;
  }

  // The window in front handles the keystroke: it reads the clipboard, at once or late.
  static void paste_into_front(const std::shared_ptr<Doubles>& self) {
    std::uint32_t into = 0;
    std::chrono::milliseconds after{0};
    {
      std::lock_guard lock(self->desktop.mutex);
      into = self->desktop.active.value_or(0);
      if (auto slow = self->desktop.late.find(into); slow != self->desktop.late.end()) after = slow->second;
    }
    // The text is recorded under the same lock as the read: whoever the read wakes (the paste, a
    // quit) finds it received.
    auto read = [self, into] {
      if (!self->app) return;
      std::lock_guard lock(self->desktop.mutex);
      auto text = self->app->fake_clipboard().serve_read();
      self->desktop.received[into].push_back(text.value_or(""));
    };
    if (after.count() == 0) return read();
    std::thread([read, after] {
      std::this_thread::sleep_for(after);
      read();
    }).detach();
  }
};

// A hotkey event, handled on the main thread of `main`, which the paste's steps use too.
void handle_on_main(talvo_test::FakeWindow& main, const talvo_lib::DictationServices& services,
                    const std::shared_ptr<FakeApp>& app, ShortcutState state) {
  std::lock_guard on_main(main.main_thread());
  talvo_lib::handle_hotkey_with(services, app, state);
}

class DictationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(talvo_lib::SELECTED_LANGUAGE.set("en"));
    ASSERT_TRUE(talvo_lib::SELECTED_FLAVOR.set("basic"));
    ASSERT_TRUE(talvo_lib::SELECTED_LLM_MODEL.set("gemma-2-2b"));
    ASSERT_TRUE(talvo_lib::CUSTOM_STYLE_PROMPT.set(std::nullopt));
    ASSERT_TRUE(talvo_lib::AUTO_PASTE_ENABLED.set(true));
    overlay->primary = Monitor{0, 0, 1920, 1080, 1.0};
    doubles->app = app;
    doubles->desktop.use(4242);
  }

  void press() { handle_on_main(*main_window, services, app, ShortcutState::Pressed); }
  void release() { handle_on_main(*main_window, services, app, ShortcutState::Released); }

  // Press, release, and wait for the processing thread's last event.
  std::string dictate() {
    press();
    release();
    return wait_for_outcome();
  }
  std::string wait_for_outcome() {
    auto outcome = app->wait_for_outcome(5s);
    return outcome ? outcome->name : "timeout";
  }
  Json payload_of(const std::string& name) { return app->wait_for(name, 1s)->payload; }

  std::shared_ptr<Doubles> doubles = std::make_shared<Doubles>();
  talvo_lib::DictationServices services = doubles->services(doubles);
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<talvo_test::FakeWindow> main_window = app->add_window("main");
  std::shared_ptr<talvo_test::FakeWindow> overlay = app->add_window("overlay");
};

}  // namespace

// ---- press ------------------------------------------------------------------------------------

TEST_F(DictationTest, PressStartsRecordingShowsOverlayAndStreamsLevels) {
  press();
  EXPECT_EQ(app->event_names_without_levels(), std::vector<std::string>{"hotkey-recording-started"});
  EXPECT_EQ(overlay->calls(), (std::vector<std::string>{"show", "position 860,32"}));

  auto level = app->wait_for("audio-level", 2s, 3);
  ASSERT_TRUE(level) << "no audio-level events while recording";
  EXPECT_EQ(level->payload.dump(), "0.6") << "the 32-bit level goes out as its shortest text";

  // Once the recording stops, the stream ends without a final event.
  (void)doubles->recorder->stop();
  std::this_thread::sleep_for(100ms);
  auto levels = app->count("audio-level");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(app->count("audio-level"), levels);
}

TEST_F(DictationTest, FirstLevelComesNoEarlierThanAHundredMilliseconds) {
  press();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(app->count("audio-level"), 0u);
  EXPECT_TRUE(app->wait_for("audio-level", 2s));
  (void)doubles->recorder->stop();
}

TEST_F(DictationTest, WithoutMicrophoneTheOverlayShowsAndBothSidesReportErrors) {
  doubles->recorder->start_result = talvo::err("No input device available");
  doubles->recorder->stop_result = talvo::err("No audio data recorded");
  press();
  EXPECT_EQ(overlay->calls().front(), "show");
  auto error = app->wait_for("hotkey-error", 1s);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->payload, "Failed to start recording: No input device available");

  release();  // the release is not told that the press failed
  ASSERT_EQ(wait_for_outcome(), "hotkey-error");
  EXPECT_EQ(app->event_names_without_levels(),
            (std::vector<std::string>{"hotkey-error", "hotkey-processing", "hotkey-error"}));
  EXPECT_EQ(app->events().back().payload, "No audio data recorded");
  EXPECT_EQ(app->count("audio-level"), 0u);
}

TEST_F(DictationTest, UnusableRecorderLockReportsAndShowsNothing) {
  doubles->recorder->lock_unusable = true;
  press();
  EXPECT_EQ(app->event_names_without_levels(), std::vector<std::string>{"hotkey-error"});
  EXPECT_EQ(app->events().front().payload, "Failed to access audio recorder");
  EXPECT_TRUE(overlay->calls().empty());
}

TEST_F(DictationTest, PressWithNothingInFrontClearsAnOlderTarget) {
  doubles->hold.pressed(talvo_lib::TargetWindow{77, 77});  // an earlier press's capture
  doubles->hold.ended();
  doubles->desktop.close(4242);
  ASSERT_EQ(dictate(), "hotkey-complete");
  EXPECT_TRUE(doubles->desktop.reactivated().empty()) << "nothing to bring back";
  EXPECT_EQ(doubles->pastes, 1) << "the paste goes to whatever has the focus";
}

// ---- release ----------------------------------------------------------------------------------

TEST(ReleaseDebouncer, CountsFromThePreviousAcceptedRelease) {
  using Clock = talvo_lib::ReleaseDebouncer::Clock;
  const Clock::time_point t0{std::chrono::hours(1)};
  talvo_lib::ReleaseDebouncer releases;
  struct Step {
    std::chrono::milliseconds at;
    bool accepted;
  };
  const Step steps[] = {
      {0ms, true},     // the first release is always accepted
      {499ms, false},  // too soon
      {500ms, true},   // exactly 500 ms after the accepted one
      {900ms, false},  // 400 ms after it; ignored releases do not move the stored time
      {1000ms, true},  // 500 ms after the last accepted one, only 100 ms after the ignored one
      {700ms, false},  // a clock reading earlier than the stored time counts as no time passed
  };
  for (const auto& step : steps) EXPECT_EQ(releases.accept(t0 + step.at), step.accepted) << step.at.count();
}

// Tap sequences on a clock of the test's own: after the last release no recording runs, and
// only a release that ends no recording may be skipped within 500 ms of the accepted one. A
// change of the shortcut ends a held recording as its release would; that release, should the
// desktop still deliver it, processes nothing more.
TEST_F(DictationTest, TapSequencesLeaveNoRecordingRunning) {
  enum Kind { Press, FailedPress, Release, ShortcutChange };
  struct Step {
    Kind kind;
    std::chrono::milliseconds at;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t processed;
  };
  const Case cases[] = {
      {"five taps 80 ms apart",
       {{Press, 0ms}, {Release, 80ms}, {Press, 160ms}, {Release, 240ms}, {Press, 320ms}, {Release, 400ms},
        {Press, 480ms}, {Release, 560ms}, {Press, 640ms}, {Release, 720ms}},
       5},
      {"a tap within the window", {{Press, 0ms}, {Release, 80ms}, {Press, 400ms}, {Release, 579ms}}, 2},
      {"a tap just past the window", {{Press, 0ms}, {Release, 80ms}, {Press, 500ms}, {Release, 580ms}}, 2},
      {"the first release right after its press", {{Press, 0ms}, {Release, 5ms}}, 1},
      {"a second release within the window", {{Press, 0ms}, {Release, 80ms}, {Release, 579ms}}, 1},
      {"a second release at the window's end", {{Press, 0ms}, {Release, 80ms}, {Release, 580ms}}, 2},
      {"a release after a press that could not start",
       {{Press, 0ms}, {Release, 80ms}, {FailedPress, 200ms}, {Release, 300ms}},
       1},
      {"a change while held, its release never delivered", {{Press, 0ms}, {ShortcutChange, 300ms}}, 1},
      {"a change while held, its release delivered later",
       {{Press, 0ms}, {ShortcutChange, 300ms}, {Release, 1000ms}},
       1},
      {"a change while held, then a dictation on the new hotkey",
       {{Press, 0ms}, {ShortcutChange, 300ms}, {Press, 400ms}, {Release, 450ms}},
       2},
      {"a change while held, then a press that could not start",
       {{Press, 0ms}, {ShortcutChange, 300ms}, {FailedPress, 1000ms}, {Release, 1100ms}},
       2},
      {"a change after the release", {{Press, 0ms}, {Release, 80ms}, {ShortcutChange, 1000ms}}, 1},
      {"a change with no press at all", {{ShortcutChange, 0ms}}, 0},
      {"a change after a press that could not start", {{FailedPress, 0ms}, {ShortcutChange, 300ms}}, 0},
  };
  ASSERT_TRUE(talvo_lib::AUTO_PASTE_ENABLED.set(false));
  const talvo_lib::ReleaseDebouncer::Clock::time_point t0{std::chrono::hours(1)};
  for (const auto& c : cases) {
    auto doubles = std::make_shared<Doubles>();
    auto now = std::make_shared<std::chrono::milliseconds>(0ms);
    talvo_lib::ReleaseDebouncer releases([t0, now] { return t0 + *now; });
    auto services = doubles->services(doubles);
    services.releases = &releases;
    auto app = std::make_shared<FakeApp>();
    app->add_window("main");
    app->add_window("overlay");
    auto& recorder = *doubles->recorder;
    // Every accepted release's processing thread has stopped the recorder, as it would have
    // within the 80 ms between two taps.
    auto wait_for_stops = [&] {
      for (int i = 0; i < 400; ++i) {
        {
          std::lock_guard lock(recorder.mutex);
          if (static_cast<std::size_t>(recorder.stops) == app->count("hotkey-processing")) return;
        }
        std::this_thread::sleep_for(5ms);
      }
    };
    for (const auto& step : c.steps) {
      *now = step.at;
      {
        std::lock_guard lock(recorder.mutex);
        recorder.start_result = step.kind == FailedPress ? talvo::Status(talvo::err("No input device available"))
                                                         : talvo::Status();
      }
      if (step.kind == ShortcutChange) {
        talvo_lib::end_hotkey_hold_with(services, app);
      } else {
        talvo_lib::handle_hotkey_with(services, app, step.kind == Release ? ShortcutState::Released
                                                                           : ShortcutState::Pressed);
      }
      wait_for_stops();
    }
    EXPECT_EQ(app->count("hotkey-processing"), c.processed) << c.name;
    std::lock_guard lock(recorder.mutex);
    EXPECT_FALSE(recorder.recording) << c.name << ": the last release left the recording running";
  }
}

// ---- processing and delivery --------------------------------------------------------------------

TEST_F(DictationTest, CompletedDictationIsCopiedPastedIntoTheTargetAndReported) {
  ASSERT_TRUE(talvo_lib::SELECTED_LANGUAGE.set("es"));
  ASSERT_TRUE(talvo_lib::CUSTOM_STYLE_PROMPT.set(std::string("short")));
  ASSERT_EQ(dictate(), "hotkey-complete");

  EXPECT_EQ(app->event_names_without_levels(),
            (std::vector<std::string>{"hotkey-recording-started", "hotkey-processing", "hotkey-complete"}));
  Json payload = payload_of("hotkey-complete");
  EXPECT_EQ(payload["rawText"], "hello world");
  EXPECT_EQ(payload["formattedText"], "Hello, world.");
  EXPECT_EQ(payload["flavor"], "basic");
  EXPECT_EQ(payload["language"], "es");
  EXPECT_EQ(payload["modelId"], "gemma-2-2b");
  EXPECT_TRUE(payload["formatWarning"].is_null());

  EXPECT_EQ(doubles->transcribe_languages, std::vector<std::string>{"es"});
  ASSERT_EQ(doubles->rewrites.size(), 1u);
  EXPECT_EQ(doubles->rewrites[0].text, "hello world");
  EXPECT_EQ(doubles->rewrites[0].custom_prompt, std::optional<std::string>("short"));
  EXPECT_EQ(doubles->rewrites[0].language, std::optional<std::string>("es"));

  EXPECT_EQ(app->fake_clipboard().text(), std::optional<std::string>("Hello, world."));
  EXPECT_EQ(doubles->desktop.reactivated(), std::vector<std::uint32_t>{4242});
  EXPECT_EQ(doubles->pastes, 1);
  EXPECT_EQ((doubles->desktop.texts()), (std::map<std::uint32_t, std::vector<std::string>>{{4242, {"Hello, world."}}}));
  EXPECT_EQ(app->count("auto-paste-blocked"), 0u);
}

TEST_F(DictationTest, PayloadKeysGoOutSortedWithMillisecondIdAndTimestamp) {
  ASSERT_EQ(dictate(), "hotkey-complete");
  std::string wire = payload_of("hotkey-complete").dump();
  const char* keys[] = {"flavor", "formatWarning", "formattedText", "id", "language", "modelId", "rawText", "timestamp"};
  std::size_t previous = 0;
  for (const char* key : keys) {
    auto at = wire.find(std::string("\"") + key + "\":");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GE(at, previous) << key << " out of order in " << wire;
    previous = at;
  }
  Json payload = Json::parse(wire);
  EXPECT_EQ(payload.size(), 8u);
  std::string id = payload["id"];
  EXPECT_EQ(id.size(), 13u);
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(now_ms - std::stoll(id), 5000);
  std::string timestamp = payload["timestamp"];
  EXPECT_EQ(timestamp.substr(timestamp.size() - 6), "+00:00");
}

TEST_F(DictationTest, RawStyleSkipsTheRewriteButKeepsTheModelId) {
  ASSERT_TRUE(talvo_lib::SELECTED_FLAVOR.set("raw"));
  ASSERT_TRUE(talvo_lib::SELECTED_LLM_MODEL.set("qwen-small"));
  ASSERT_EQ(dictate(), "hotkey-complete");
  Json payload = payload_of("hotkey-complete");
  EXPECT_EQ(payload["formattedText"], payload["rawText"]);
  EXPECT_TRUE(payload["formatWarning"].is_null());
  EXPECT_EQ(payload["modelId"], "qwen-small");
  EXPECT_TRUE(doubles->rewrites.empty());
}

TEST_F(DictationTest, StyleNamesAreCaseSensitive) {
  ASSERT_TRUE(talvo_lib::SELECTED_FLAVOR.set("Raw"));
  ASSERT_EQ(dictate(), "hotkey-complete");
  ASSERT_EQ(doubles->rewrites.size(), 1u);
  EXPECT_EQ(doubles->rewrites[0].style, "Raw");
}

TEST_F(DictationTest, FailedRewriteDeliversTheRawTextWithAWarning) {
  doubles->rewritten = talvo::err("Model 'gemma-2-2b' not found");
  ASSERT_EQ(dictate(), "hotkey-complete");
  Json payload = payload_of("hotkey-complete");
  EXPECT_EQ(payload["formattedText"], "hello world");
  EXPECT_EQ(payload["formatWarning"], "Model 'gemma-2-2b' not found");
  EXPECT_EQ(app->fake_clipboard().text(), std::optional<std::string>("hello world"));
  EXPECT_EQ(doubles->pastes, 1);
}

TEST_F(DictationTest, EmptyRewriteKeepsTheRawTextWithAWarning) {
  doubles->rewritten = std::string();
  ASSERT_EQ(dictate(), "hotkey-complete");
  Json payload = payload_of("hotkey-complete");
  EXPECT_EQ(payload["formattedText"], "hello world");
  EXPECT_EQ(payload["formatWarning"], "The language model returned no text");
  EXPECT_EQ(app->fake_clipboard().text(), std::optional<std::string>("hello world"));
  EXPECT_EQ(doubles->pastes, 1);
}

TEST_F(DictationTest, AFinishedDictationWaitsForTheHistoryAFailedOneDoesNot) {
  ASSERT_EQ(dictate(), "hotkey-complete");
  EXPECT_EQ(doubles->next_run().unsaved(), std::vector<Json>{payload_of("hotkey-complete")}) << "on disk";

  auto failing = std::make_shared<Doubles>();
  failing->transcript = talvo::err("No speech detected");
  auto other = std::make_shared<FakeApp>();
  other->add_window("main");
  talvo_lib::deliver_hotkey_result(failing->services(failing), other);
  ASSERT_EQ(other->events().size(), 1u);
  EXPECT_TRUE(failing->next_run().unsaved().empty());
}

// ---- quit -------------------------------------------------------------------------------------

TEST_F(DictationTest, AQuitLetsTheTranscriptionEndCutsTheRewriteShortAndKeepsTheResult) {
  doubles->transcription_hold = std::make_shared<Gate>();
  press();
  release();
  ASSERT_TRUE(doubles->transcription_hold->wait_entered(5s));
  talvo_lib::quit_with(services, app, 30s);
  EXPECT_TRUE(app->quitting()) << "later starts wait for the end";
  std::this_thread::sleep_for(talvo_lib::ReleaseDebouncer::kMinimumGap);  // no debounce hides the tap
  press();
  release();
  EXPECT_EQ(app->count("hotkey-recording-started"), 1u) << "no new press is taken";
  EXPECT_EQ(app->count("hotkey-processing"), 1u) << "nor the release of a tap during the quit";
  EXPECT_FALSE(app->wait_for_exit(200ms)) << "the quit waits for the transcription";

  doubles->transcription_hold->open();
  EXPECT_EQ(app->wait_for_exit(10s), std::optional<int>(0));
  auto kept = doubles->next_run().unsaved();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["rawText"], "hello world");
  EXPECT_EQ(kept[0]["formattedText"], "hello world");
  EXPECT_EQ(kept[0]["formatWarning"], talvo_lib::llm::kRewriteStopped);
}

TEST_F(DictationTest, AQuitWhileTheHotkeyIsHeldProcessesTheRecording) {
  press();
  talvo_lib::quit_with(services, app, 30s);
  EXPECT_EQ(app->wait_for_exit(10s), std::optional<int>(0));
  EXPECT_EQ(doubles->recorder->stops, 1);
  ASSERT_EQ(doubles->next_run().unsaved().size(), 1u);
  release();  // its recording was processed already
  EXPECT_EQ(app->count("hotkey-processing"), 1u);
}

TEST_F(DictationTest, AQuitEndsAtItsBoundAndLogsTheDictationItCouldNotFinish) {
  talvo_test::captured_log_dir();
  doubles->transcription_hold = std::make_shared<Gate>();
  press();
  release();
  ASSERT_TRUE(doubles->transcription_hold->wait_entered(5s));
  talvo_lib::quit_with(services, app, 300ms);
  EXPECT_EQ(app->wait_for_exit(10s), std::optional<int>(0)) << "the bound ends the wait";
  const std::string log = talvo_test::captured_log();
  const std::string lost = talvo_test::line_with(log, "Quit: a dictation was still being processed and is lost");
  EXPECT_NE(lost.find(" WARN talvo_lib::quit: "), std::string::npos) << log;
  EXPECT_NE(lost.find(" released_at=\""), std::string::npos) << lost;
  doubles->transcription_hold->open();
  doubles->in_flight.wait(std::chrono::steady_clock::now() + 10s);  // it must not meet the next test
}

// The display went away: the same finish, but it ends once each dictation is kept, since what comes
// after (the clipboard, the paste) needs the display.
TEST_F(DictationTest, ALostDisplayEndsOnceTheRecordedDictationIsKept) {
  doubles->transcription_hold = std::make_shared<Gate>();
  doubles->reactivation_hold = std::make_shared<Gate>();
  press();  // its hotkey still held
  auto finish = std::async(std::launch::async, [&] { talvo_lib::finish_without_display(services, app, 30s); });
  ASSERT_TRUE(doubles->transcription_hold->wait_entered(5s)) << "the held recording is processed";
  EXPECT_EQ(finish.wait_for(200ms), std::future_status::timeout) << "it waits for the transcription";
  doubles->transcription_hold->open();
  ASSERT_TRUE(doubles->reactivation_hold->wait_entered(5s));
  EXPECT_EQ(finish.wait_for(5s), std::future_status::ready) << "the paste, stuck without a display, is not waited for";
  EXPECT_EQ(doubles->next_run().unsaved().size(), 1u);
  // The stuck paste step holds the test's main thread: the handler is called beside it.
  talvo_lib::handle_hotkey_with(services, app, ShortcutState::Pressed);
  EXPECT_EQ(app->count("hotkey-recording-started"), 1u) << "no new press is taken";

  doubles->reactivation_hold->open();
  doubles->in_flight.wait(std::chrono::steady_clock::now() + 10s);  // it must not meet the next test
}

TEST_F(DictationTest, FailedStepsReportTheirTextAndDeliverNothing) {
  struct Case {
    const char* name;
    talvo::Result<RecordedAudio> stopped;
    talvo::Result<std::string> transcript;
    std::string expected;
  };
  const RecordedAudio audio{std::vector<float>(1600, 0.5f), 16000};
  const Case cases[] = {
      {"empty", talvo::err("No audio data recorded"), std::string("x"), "No audio data recorded"},
      {"quiet", talvo::err("Audio is too quiet - please speak louder or check your microphone"), std::string("x"),
       "Audio is too quiet - please speak louder or check your microphone"},
      {"short", talvo::err("Recording too short - please hold the hotkey longer while speaking"), std::string("x"),
       "Recording too short - please hold the hotkey longer while speaking"},
      {"lock", talvo::err("Lock error: poisoned"), std::string("x"), "Lock error: poisoned"},
      {"no speech", audio, talvo::err("No speech detected"), "No speech detected"},
  };
  for (const auto& c : cases) {
    auto doubles = std::make_shared<Doubles>();
    doubles->recorder->stop_result = c.stopped;
    doubles->transcript = c.transcript;
    auto app = std::make_shared<FakeApp>();
    auto main = app->add_window("main");
    talvo_lib::deliver_hotkey_result(doubles->services(doubles), app);
    ASSERT_EQ(app->events().size(), 1u) << c.name;
    EXPECT_EQ(app->events()[0].name, "hotkey-error") << c.name;
    EXPECT_EQ(app->events()[0].payload, c.expected) << c.name;
    EXPECT_FALSE(app->fake_clipboard().text()) << c.name;
    EXPECT_EQ(doubles->pastes, 0) << c.name;
  }
}

TEST_F(DictationTest, ClipboardFailureMeansNoPasteButStillCompletes) {
  app->fake_clipboard().write_error = "clipboard owner vanished";
  ASSERT_EQ(dictate(), "hotkey-complete");
  EXPECT_EQ(doubles->pastes, 0);
  EXPECT_TRUE(doubles->desktop.reactivated().empty());
  EXPECT_EQ(app->count("auto-paste-blocked"), 0u);
}

TEST_F(DictationTest, AutoPasteOffCopiesOnly) {
  ASSERT_TRUE(talvo_lib::AUTO_PASTE_ENABLED.set(false));
  ASSERT_EQ(dictate(), "hotkey-complete");
  EXPECT_EQ(app->fake_clipboard().text(), std::optional<std::string>("Hello, world."));
  EXPECT_EQ(doubles->pastes, 0);
  EXPECT_TRUE(doubles->desktop.reactivated().empty());
  EXPECT_EQ(app->count("auto-paste-blocked"), 0u);
}

TEST_F(DictationTest, WithoutPastePermissionAutoPasteSwitchesOffOnce) {
  doubles->permitted = false;
  ASSERT_EQ(dictate(), "hotkey-complete");
  EXPECT_EQ(app->event_names_without_levels(),
            (std::vector<std::string>{"hotkey-recording-started", "hotkey-processing", "auto-paste-blocked",
                                      "hotkey-complete"}));
  Json blocked = payload_of("auto-paste-blocked");
  EXPECT_EQ(blocked["reason"], "Talvo cannot send keystrokes on this display (no XTest extension); paste was skipped.");
  EXPECT_EQ(blocked["executablePath"], "/opt/talvo/talvo");
  EXPECT_EQ(talvo_lib::AUTO_PASTE_ENABLED.get().value(), false);
  EXPECT_EQ(app->fake_clipboard().text(), std::optional<std::string>("Hello, world."));
  EXPECT_EQ(doubles->pastes, 0);

  std::this_thread::sleep_for(550ms);  // past the release debounce
  app = std::make_shared<FakeApp>();
  app->add_window("main");
  ASSERT_EQ(dictate(), "hotkey-complete");
  EXPECT_EQ(app->count("auto-paste-blocked"), 0u) << "auto-paste is off now";
}

TEST_F(DictationTest, WithoutMainWindowThePasteIsBlocked) {
  app = std::make_shared<FakeApp>();
  app->add_window("overlay");
  ASSERT_EQ(dictate(), "hotkey-complete");
  Json blocked = payload_of("auto-paste-blocked");
  EXPECT_EQ(blocked["reason"], "Could not locate main window; paste was skipped.");
  EXPECT_EQ(blocked["executablePath"], "/opt/talvo/talvo");
  EXPECT_EQ(talvo_lib::AUTO_PASTE_ENABLED.get().value(), true);
}

TEST_F(DictationTest, FailureToQueueThePasteStillCompletes) {
  main_window->queue_error = "main loop gone";
  ASSERT_EQ(dictate(), "hotkey-complete");
  EXPECT_EQ(app->count("auto-paste-blocked"), 0u);
  EXPECT_EQ(doubles->pastes, 0);
}

// ---- several dictations under way ---------------------------------------------------------------

// Each dictation's text names its take (NumberedTakes), so that a test sees which window got which
// one; with the style "raw" that text is the one pasted.
void name_takes(talvo_lib::DictationServices& services) {
  services.transcribe = [heard = services.transcribe](const std::vector<float>& samples, std::uint32_t rate,
                                                      const std::string& language) -> talvo::Result<std::string> {
    auto text = heard(samples, rate, language);
    if (!text) return text;
    return "take " + std::to_string(static_cast<int>(samples.at(0)));
  };
}

class SeveralDictations : public DictationTest {
 protected:
  void SetUp() override {
    DictationTest::SetUp();
    doubles->recorder = takes;
    services = doubles->services(doubles);
    ASSERT_TRUE(talvo_lib::SELECTED_FLAVOR.set("raw"));
    name_takes(services);
  }
  using Received = std::map<std::uint32_t, std::vector<std::string>>;
  // What the windows received once every dictation's delivery ended.
  Received received() {
    doubles->in_flight.wait(std::chrono::steady_clock::now() + 10s);
    return doubles->desktop.texts();
  }
  std::shared_ptr<NumberedTakes> takes = std::make_shared<NumberedTakes>();
  void press_in(std::uint32_t window) {
    doubles->desktop.use(window);
    press();
  }
  std::vector<std::uint32_t> reactivated() { return doubles->desktop.reactivated(); }
  // Until the recorder has been stopped `n` times, as a processing thread does right after its
  // release (a person's next press comes later than that).
  void wait_for_stops(int n) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(doubles->recorder->mutex);
        if (doubles->recorder->stops >= n) return;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  // The names of the first `n` dictation outcomes, waiting for them; "hotkey-complete" as its raw text.
  std::vector<std::string> outcomes(std::size_t n) {
    std::vector<std::string> seen;
    for (int i = 0; i < 1000 && seen.size() < n; ++i) {
      seen.clear();
      for (const auto& event : app->events()) {
        if (event.name == "hotkey-complete") seen.push_back(event.payload["rawText"].get<std::string>());
        if (event.name == "hotkey-error") seen.push_back("error: " + event.payload.get<std::string>());
      }
      if (seen.size() < n) std::this_thread::sleep_for(10ms);
    }
    return seen;
  }
};

TEST_F(SeveralDictations, SequentialDictationsPasteIntoTheirOwnWindows) {
  press_in(100);
  release();
  wait_for_stops(1);
  press_in(200);
  release();
  EXPECT_EQ(outcomes(2), (std::vector<std::string>{"take 1", "take 2"}));
  EXPECT_EQ(received(), (Received{{100, {"take 1"}}, {200, {"take 2"}}}));
  EXPECT_EQ(doubles->desktop.in_front(), 200u);
}

// Each press waits for the earlier releases' stops to take their recordings, however late those
// stops come, so that every dictation gets the sound of its own hold.
TEST_F(SeveralDictations, BackToBackDictationsEachKeepTheirOwnRecording) {
  takes->late = 50ms;
  for (int window = 101; window <= 105; ++window) {
    press_in(window);
    release();
  }
  EXPECT_EQ(outcomes(5), (std::vector<std::string>{"take 1", "take 2", "take 3", "take 4", "take 5"}));
  EXPECT_EQ(received(), (Received{{101, {"take 1"}}, {102, {"take 2"}}, {103, {"take 3"}}, {104, {"take 4"}},
                                  {105, {"take 5"}}}));
}

// The first dictation's paste falls due while the hotkey is held for the next one in another
// window: it waits until that hold ends, then goes to its own window, not to the new one.
TEST_F(SeveralDictations, APressElsewhereWhileTheFirstIsProcessingTakesNothingOfIt) {
  doubles->transcription_hold = std::make_shared<Gate>();
  press_in(100);
  release();
  ASSERT_TRUE(doubles->transcription_hold->wait_entered(5s));
  press_in(200);
  doubles->transcription_hold->open();
  for (int i = 0; i < 500 && !app->fake_clipboard().text(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(app->fake_clipboard().text()) << "the first result reaches the clipboard";
  std::this_thread::sleep_for(400ms);  // well past the 100 ms before a paste
  EXPECT_TRUE(reactivated().empty()) << "no window is brought forward while the hotkey is held";
  EXPECT_EQ(doubles->pastes, 0) << "no keystroke while the hotkey's modifiers are down";

  release();
  EXPECT_EQ(outcomes(2), (std::vector<std::string>{"take 1", "take 2"}));
  EXPECT_EQ(received(), (Received{{100, {"take 1"}}, {200, {"take 2"}}}));
}

TEST_F(SeveralDictations, APressWhoseRecordingFailsLeavesTheOtherDictationItsWindow) {
  doubles->transcription_hold = std::make_shared<Gate>();
  press_in(100);
  release();
  ASSERT_TRUE(doubles->transcription_hold->wait_entered(5s));
  doubles->recorder->start_result = talvo::err("No input device available");
  press_in(200);
  std::this_thread::sleep_for(talvo_lib::ReleaseDebouncer::kMinimumGap);  // so that its release is processed
  release();
  doubles->transcription_hold->open();
  EXPECT_EQ(outcomes(3), (std::vector<std::string>{"error: Failed to start recording: No input device available",
                                                   "take 1", "error: No audio data recorded"}));
  EXPECT_EQ(received(), (Received{{100, {"take 1"}}}));
}

// Dictations queued behind a transcription or a rewrite that takes long come out in the order they
// were spoken, however the models' locks serve their waiters; one that fails holds up no other.
TEST_F(SeveralDictations, QueuedDictationsAreDeliveredInTheOrderOfTheirReleases) {
  enum Held { AtTranscription, AtRewrite };
  struct Case {
    std::size_t dictations;
    Held held;
  };
  const Case cases[] = {{3, AtTranscription}, {5, AtTranscription}, {8, AtTranscription},
                        {3, AtRewrite},       {5, AtRewrite},       {8, AtRewrite}};
  ASSERT_TRUE(talvo_lib::AUTO_PASTE_ENABLED.set(false));
  ASSERT_TRUE(talvo_lib::SELECTED_FLAVOR.set("basic"));
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.dictations) + (c.held == AtTranscription ? " behind a transcription"
                                                                                       : " behind a rewrite");
    auto doubles = std::make_shared<Doubles>();
    auto recorder = std::make_shared<NumberedTakes>();
    doubles->recorder = recorder;
    auto gate = std::make_shared<Gate>();
    auto transcription_lock = std::make_shared<LastComerFirstLock>();
    auto rewrite_lock = std::make_shared<LastComerFirstLock>();
    auto services = doubles->services(doubles);
    // The first dictation is held inside the stage; the second one's transcription fails.
    services.transcribe = [=](const std::vector<float>& samples, std::uint32_t,
                              const std::string&) -> talvo::Result<std::string> {
      std::lock_guard lock(*transcription_lock);
      const int take = static_cast<int>(samples.at(0));
      if (take == 1 && c.held == AtTranscription) gate->pass();
      if (take == 2) return talvo::err("No speech detected");
      return "take " + std::to_string(take);
    };
    services.rewrite = [=](const std::string& text, const std::string&, const std::optional<std::string>&,
                           const std::optional<std::string>&, const std::string&) -> talvo::Result<std::string> {
      std::lock_guard lock(*rewrite_lock);
      if (text == "take 1" && c.held == AtRewrite) gate->pass();
      return text;
    };
    auto app = std::make_shared<FakeApp>();
    app->add_window("main");
    app->add_window("overlay");

    std::vector<std::string> expected;
    for (std::size_t take = 1; take <= c.dictations; ++take) {
      talvo_lib::handle_hotkey_with(services, app, ShortcutState::Pressed);
      talvo_lib::handle_hotkey_with(services, app, ShortcutState::Released);
      const auto stopped = [&] {
        std::lock_guard lock(recorder->mutex);
        return recorder->stops >= static_cast<int>(take);
      };
      for (int i = 0; i < 500 && !stopped(); ++i) std::this_thread::sleep_for(5ms);
      if (take == 1) {
        ASSERT_TRUE(gate->wait_entered(5s)) << name;
      }
      expected.push_back(take == 2 ? "error" : "take " + std::to_string(take));
    }
    std::this_thread::sleep_for(200ms);  // the queued dictations reach whatever they wait for
    gate->open();
    doubles->in_flight.wait(std::chrono::steady_clock::now() + 20s);

    std::vector<std::string> delivered, ids;
    for (const auto& event : app->events()) {
      if (event.name == "hotkey-complete") {
        delivered.push_back(event.payload["rawText"].get<std::string>());
        ids.push_back(event.payload["id"].get<std::string>());
      }
      if (event.name == "hotkey-error") delivered.push_back("error");
    }
    EXPECT_EQ(delivered, expected) << name;
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_LT(std::stoll(ids[i - 1]), std::stoll(ids[i])) << name;
    std::vector<std::string> kept;
    for (const auto& payload : doubles->next_run().unsaved()) kept.push_back(payload["rawText"].get<std::string>());
    expected.erase(std::remove(expected.begin(), expected.end(), "error"), expected.end());
    EXPECT_EQ(kept, expected) << name << ": the order the history gets them in";
  }
}

// ---- what the user spoke outlives the process -----------------------------------------------------

namespace {

// How a run that took one dictation ended.
enum class RunEnd {
  kQuitOnceItIsDone,
  kQuitAtTheBound,             // the transcription still ran when the quit's wait ended
  kKilledDuringTranscription,  // nothing of the process survives but its files
};

// What a start finds in the recordings folder: "recording" for each kept recording, other names as
// they are.
std::vector<std::string> left_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(folder, missing)) {
    const std::string name = entry.path().filename().string();
    names.push_back(name.starts_with("dictation-") ? "recording" : name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> raw_texts(const std::vector<Json>& payloads) {
  std::vector<std::string> texts;
  for (const auto& payload : payloads) texts.push_back(payload["rawText"].get<std::string>());
  return texts;
}

}  // namespace

// One dictation spoken and released, the run ended one way or another, then the next start on the
// files it left: the history gets each spoken dictation once, and what cannot be transcribed yet
// stays on disk.
TEST_F(DictationTest, WhatWasSpokenReachesTheHistoryOfTheNextStartOnce) {
  talvo_test::captured_log_dir();
  const talvo::Result<std::string> no_model = talvo::err("Speech model not found");
  const talvo::Result<std::string> heard = std::string("hello world");
  struct Case {
    const char* name;
    RunEnd end;
    talvo::Result<std::string> transcript;       // this run's
    talvo::Result<std::string> next_transcript;  // the next start's
    bool recording_disk_full = false;
    bool unsaved_disk_full_until_quit = false;
    const char* unreadable_file = nullptr;  // put in the recordings folder instead of a dictation
    std::vector<std::string> history;       // after the next start
    std::vector<std::string> left;          // in the recordings folder after it
    const char* logged = nullptr;           // a line of this run's or the next start's log
  };
  const Case cases[] = {
      {"a quit ended at its bound", RunEnd::kQuitAtTheBound, heard, heard, false, false, nullptr, {"hello world"}, {},
       "Quit: a dictation was still being processed; its recording is kept for the next start"},
      {"killed before the text was kept", RunEnd::kKilledDuringTranscription, heard, heard, false, false, nullptr,
       {"hello world"}, {}, "A dictation recorded before Talvo last ended is transcribed"},
      {"no speech model yet, at this run and the next", RunEnd::kQuitOnceItIsDone, no_model, no_model, false, false,
       nullptr, {}, {"recording"}, "cannot be transcribed now; it waits for a later start"},
      {"no speech model at this run, one at the next", RunEnd::kQuitOnceItIsDone, no_model, heard, false, false, nullptr,
       {"hello world"}, {}},
      {"no speech in it", RunEnd::kQuitOnceItIsDone, talvo::err("No speech detected"), heard, false, false, nullptr, {},
       {}},
      {"an unreadable recording", RunEnd::kQuitOnceItIsDone, heard, heard, false, false,
       "dictation-20260101-080000-000.wav", {}, {"unreadable-dictation-20260101-080000-000.wav"},
       "cannot be read; it is set aside"},
      {"a full disk at the recording's write", RunEnd::kQuitOnceItIsDone, heard, heard, true, false, nullptr,
       {"hello world"}, {}, "Could not keep the recording on disk; the dictation goes on in memory"},
      {"a full disk at the result's write that clears before the quit", RunEnd::kQuitOnceItIsDone, heard, heard, false,
       true, nullptr, {"hello world"}, {}},
      {"a full disk at both writes that clears before the quit", RunEnd::kQuitOnceItIsDone, heard, heard, true, true,
       nullptr, {"hello world"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = std::make_shared<Doubles>();
    auto run_app = std::make_shared<FakeApp>();
    run_app->add_window("main");
    auto run_services = run->services(run);
    run_services.recordings = &run->recordings;
    run->transcript = c.transcript;
    run->recordings_disk_full = c.recording_disk_full;
    run->unsaved_disk_full = c.unsaved_disk_full_until_quit;
    if (c.end != RunEnd::kQuitOnceItIsDone) run->transcription_hold = std::make_shared<Gate>();

    if (c.unreadable_file) {
      std::filesystem::create_directories(run->recordings_folder());
      talvo_test::write_file(run->recordings_folder() / c.unreadable_file, "RIFF, but nothing of a WAV file");
    } else {
      talvo_lib::handle_hotkey_with(run_services, run_app, ShortcutState::Pressed);
      talvo_lib::handle_hotkey_with(run_services, run_app, ShortcutState::Released);
      if (run->transcription_hold) {
        ASSERT_TRUE(run->transcription_hold->wait_entered(5s));
      } else {
        ASSERT_TRUE(run_app->wait_for_outcome(5s));
      }
    }
    run->recordings_disk_full = false;
    run->unsaved_disk_full = false;  // space was freed
    if (c.end != RunEnd::kKilledDuringTranscription) {
      talvo_lib::quit_with(run_services, run_app, c.end == RunEnd::kQuitAtTheBound ? 300ms : 30s);
      ASSERT_EQ(run_app->wait_for_exit(10s), std::optional<int>(0));
    }

    // The next start: only the files are left.
    auto next_finished = run->next_run();
    auto next_recordings = run->next_run_recordings();
    talvo_lib::DictationsInFlight next_in_flight;
    auto next_app = std::make_shared<FakeApp>();
    auto next_services = run_services;
    next_services.finished = &next_finished;
    next_services.recordings = &next_recordings;
    next_services.in_flight = &next_in_flight;
    next_services.order = nullptr;
    next_services.transcribe = [&](const std::vector<float>&, std::uint32_t, const std::string&) {
      return c.next_transcript;
    };
    talvo_lib::recover_kept_recordings(next_services, next_app);

    EXPECT_EQ(raw_texts(next_finished.unsaved()), c.history);
    EXPECT_FALSE(next_app->fake_clipboard().text()) << "the user is elsewhere by now: nothing is copied";
    EXPECT_EQ(left_in(run->recordings_folder()), c.left);
    if (c.logged) {
      EXPECT_NE(talvo_test::line_with(talvo_test::captured_log(), c.logged), "");
    }

    if (run->transcription_hold) run->transcription_hold->open();
    run->in_flight.wait(std::chrono::steady_clock::now() + 10s);  // it must not meet the next case
  }
}

// A quit while a start transcribes a recording of an earlier run waits for it as for any dictation
// under way, and at its bound leaves the recording to the next start rather than end under it.
TEST_F(DictationTest, AQuitDuringTheRecoveryOfARecordingWaitsForItThenLeavesItForTheNextStart) {
  talvo_test::captured_log_dir();
  auto doubles = std::make_shared<Doubles>();
  ASSERT_TRUE(doubles->recordings.keep(std::vector<float>(16000, 0.1f), 16000, std::chrono::system_clock::now()));
  auto left_by_earlier_run = doubles->next_run_recordings();
  auto app = std::make_shared<FakeApp>();
  auto services = doubles->services(doubles);
  services.recordings = &left_by_earlier_run;
  doubles->transcription_hold = std::make_shared<Gate>();
  std::thread recovery([&] { talvo_lib::recover_kept_recordings(services, app); });
  ASSERT_TRUE(doubles->transcription_hold->wait_entered(5s));

  talvo_lib::quit_with(services, app, 300ms);
  EXPECT_FALSE(app->wait_for_exit(100ms)) << "the quit waits for the transcription";
  EXPECT_EQ(app->wait_for_exit(10s), std::optional<int>(0));
  EXPECT_NE(talvo_test::line_with(talvo_test::captured_log(),
                                  "Quit: a dictation was still being processed; its recording is kept for the next start"),
            "");
  doubles->transcription_hold->open();
  recovery.join();
}

// ---- delivery: each text into its own window --------------------------------------------------

// One desktop with its own doubles, for a row of the delivery table.
struct Desk {
  Desk() {
    doubles->recorder = takes;
    doubles->app = app;
    app->add_window("overlay");
    services = doubles->services(doubles);
    name_takes(services);
  }
  void press() { handle_on_main(*main, services, app, ShortcutState::Pressed); }
  void release() { handle_on_main(*main, services, app, ShortcutState::Released); }
  void press_in(std::uint32_t window, std::optional<std::int32_t> pid) {
    doubles->desktop.use(window, pid);
    press();
  }
  void press_in(std::uint32_t window) { press_in(window, static_cast<std::int32_t>(window)); }
  // Until the recorder has been stopped `n` times, as a processing thread does right after its
  // release (a person's next press comes later than that).
  void wait_for_stops(int n) {
    ASSERT_TRUE(talvo_test::eventually(
        [&] {
          std::lock_guard lock(takes->mutex);
          return takes->stops >= n;
        },
        5s));
  }
  void hold_transcriptions() { doubles->transcription_hold = std::make_shared<Gate>(); }

  std::shared_ptr<Doubles> doubles = std::make_shared<Doubles>();
  std::shared_ptr<NumberedTakes> takes = std::make_shared<NumberedTakes>();
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<talvo_test::FakeWindow> main = app->add_window("main");
  talvo_lib::DictationServices services;
};

// Which window receives which text, and where the focus ends, when windows share a process, a
// window names no process, a window closes, a window reads late, the user presses while a paste
// holds the focus, the hotkey's modifiers stay down, or a quit comes right after a release.
TEST_F(DictationTest, EachTextGoesWholeIntoTheWindowWhereItsDictationBegan) {
  using Received = std::map<std::uint32_t, std::vector<std::string>>;
  struct Row {
    const char* name;
    std::function<void(Desk&)> act;
    Received received;
    std::optional<std::uint32_t> focus_ends;
  };
  ASSERT_TRUE(talvo_lib::SELECTED_FLAVOR.set("raw"));
  const Row rows[] = {
      {"two windows of one process",
       [](Desk& d) {
         d.press_in(1, 500);
         d.release();
         d.wait_for_stops(1);
         d.press_in(2, 500);
         d.release();
       },
       {{1, {"take 1"}}, {2, {"take 2"}}},
       2},
      {"a window whose program names no process, left for another one",
       [](Desk& d) {
         d.hold_transcriptions();
         d.press_in(3, std::nullopt);
         d.release();
         ASSERT_TRUE(d.doubles->transcription_hold->wait_entered(5s));
         d.doubles->desktop.use(4);
         d.doubles->transcription_hold->open();
       },
       {{3, {"take 1"}}},
       4},
      {"a window closed before its paste",
       [](Desk& d) {
         d.hold_transcriptions();
         d.press_in(5);
         d.release();
         ASSERT_TRUE(d.doubles->transcription_hold->wait_entered(5s));
         d.doubles->desktop.use(6);
         d.doubles->desktop.close(5);
         d.doubles->transcription_hold->open();
         d.doubles->in_flight.wait(std::chrono::steady_clock::now() + 10s);
         EXPECT_EQ(d.app->fake_clipboard().text(), std::optional<std::string>("take 1")) << "kept on the clipboard";
         EXPECT_EQ(d.doubles->pastes, 0) << "no keystroke";
       },
       {},
       6},
      {"a slow window while the next dictation waits to deliver",
       [](Desk& d) {
         d.doubles->desktop.late[7] = 800ms;
         d.press_in(7);
         d.release();
         d.wait_for_stops(1);
         d.press_in(8);
         d.release();
       },
       {{7, {"take 1"}}, {8, {"take 2"}}},
       8},
      {"a press while a paste holds the focus",
       [](Desk& d) {
         d.doubles->desktop.late[9] = 400ms;
         d.hold_transcriptions();
         d.press_in(9);
         d.release();
         ASSERT_TRUE(d.doubles->transcription_hold->wait_entered(5s));
         d.doubles->desktop.use(10);
         d.doubles->transcription_hold->open();
         ASSERT_TRUE(talvo_test::eventually([&] { return d.doubles->pastes == 1; }, 5s));
         d.press();  // window 9 is in front: the paste brought it there
         d.release();
       },
       {{9, {"take 1"}}, {10, {"take 2"}}},
       10},
      {"the hotkey's modifiers still down after its hold ended",
       [](Desk& d) {
         d.doubles->desktop.modifiers_down = true;
         d.press_in(11);
         d.release();
         std::this_thread::sleep_for(400ms);
         EXPECT_EQ(d.doubles->pastes, 0) << "no keystroke while they are down";
         std::lock_guard lock(d.doubles->desktop.mutex);
         d.doubles->desktop.modifiers_down = false;
       },
       {{11, {"take 1"}}},
       11},
      {"a quit right after a release",
       [](Desk& d) {
         d.doubles->desktop.late[12] = 500ms;
         d.press_in(12);
         d.release();
         talvo_lib::quit_with(d.services, d.app, 30s);
         ASSERT_EQ(d.app->wait_for_exit(10s), std::optional<int>(0));
         EXPECT_EQ(d.doubles->desktop.texts(), (Received{{12, {"take 1"}}})) << "the event loop ends after the read";
       },
       {{12, {"take 1"}}},
       12},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Desk desk;
    row.act(desk);
    desk.doubles->in_flight.wait(std::chrono::steady_clock::now() + 10s);
    EXPECT_EQ(desk.doubles->desktop.texts(), row.received);
    EXPECT_EQ(desk.doubles->desktop.in_front(), row.focus_ends);
  }
}

// A window that does not read the text within the bound ends its paste with a WARN; only then does
// the next dictation use the clipboard.
TEST_F(DictationTest, AWindowThatDoesNotReadHoldsUpTheNextDictationOnlyUntilTheBound) {
  talvo_test::captured_log_dir();
  ASSERT_TRUE(talvo_lib::SELECTED_FLAVOR.set("raw"));
  Desk desk;
  desk.doubles->desktop.late[1] = 10s;
  desk.press_in(1);
  desk.release();
  desk.wait_for_stops(1);
  desk.press_in(2);
  desk.release();
  desk.doubles->in_flight.wait(std::chrono::steady_clock::now() + 10s);
  EXPECT_EQ(desk.doubles->desktop.texts()[2], std::vector<std::string>{"take 2"});
  const std::string log = talvo_test::captured_log();
  const std::size_t bound = log.rfind("Auto-paste: the window did not read the text within 2 s");
  ASSERT_NE(bound, std::string::npos) << log;
  EXPECT_NE(log.rfind(" WARN ", bound), std::string::npos);
  EXPECT_LT(bound, log.rfind("Writing formatted text to clipboard")) << "the second text waited for the bound: " << log;
}

// ---- ids ----------------------------------------------------------------------------------------

TEST(DictationIds, StrictlyIncreaseAboveEveryIdKnownBefore) {
  using std::chrono::system_clock;
  const system_clock::time_point t{std::chrono::milliseconds(1'800'000'000'000)};
  struct Case {
    const char* name;
    std::vector<std::string> known;
    std::vector<system_clock::time_point> results_at;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"the millisecond of the result", {}, {t, t + 5ms}, {"1800000000000", "1800000000005"}},
      {"two results in one millisecond", {}, {t, t}, {"1800000000000", "1800000000001"}},
      {"a clock set back", {}, {t, t - 1s}, {"1800000000000", "1800000000001"}},
      {"an id of the history ahead of the clock",
       {"1700000000000", "1800000000007", "not a number", "18000000000099x"},
       {t, t},
       {"1800000000008", "1800000000009"}},
      {"ids of the history behind the clock", {"1700000000000"}, {t}, {"1800000000000"}},
  };
  for (const auto& c : cases) {
    int asked = 0;
    talvo_lib::DictationIds ids([&] {
      ++asked;
      return c.known;
    });
    std::vector<std::string> given;
    for (auto at : c.results_at) given.push_back(ids.next(at));
    EXPECT_EQ(given, c.ids) << c.name;
    EXPECT_EQ(asked, 1) << c.name << ": the known ids are read once";
  }
}

// ---- payload helpers --------------------------------------------------------------------------

TEST(Rfc3339Utc, WritesTheFewestFractionDigitsAndANumericOffset) {
  using namespace std::chrono;
  const sys_seconds second = sys_days{2024y / 5 / 1} + 9h + 3min + 7s;
  struct Case {
    nanoseconds past_second;
    const char* expected;
  };
  const Case cases[] = {
      {0ns, "2024-05-01T09:03:07+00:00"},
      {123ms, "2024-05-01T09:03:07.123+00:00"},
      {100ms, "2024-05-01T09:03:07.100+00:00"},
      {123456us, "2024-05-01T09:03:07.123456+00:00"},
      {123456789ns, "2024-05-01T09:03:07.123456789+00:00"},
      {1ns, "2024-05-01T09:03:07.000000001+00:00"},
      {5us, "2024-05-01T09:03:07.000005+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(talvo_lib::rfc3339_utc(system_clock::time_point(second + c.past_second)), c.expected);
  }
  EXPECT_EQ(talvo_lib::rfc3339_utc(system_clock::time_point(sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 999ms)),
            "1969-12-31T23:59:59.999+00:00");
}

TEST(AutoPasteBlockedPayload, ReasonThenPathAsTextOrNull) {
  const struct {
    std::optional<std::filesystem::path> executable;
    const char* wire;
  } cases[] = {
      {"/usr/bin/talvo", R"({"reason":"why","executablePath":"/usr/bin/talvo"})"},
      {"/tmp/t\xffo", "{\"reason\":\"why\",\"executablePath\":\"/tmp/t\xEF\xBF\xBDo\"}"},
      {std::nullopt, R"({"reason":"why","executablePath":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(talvo_lib::auto_paste_blocked_payload("why", c.executable).dump(), c.wire);
  }
}
