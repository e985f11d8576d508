// The hotkey's dictation with the real shared recorder on the test sound server (run under
// scripts/test-env.sh: what is played into the sink "mic" is what the microphone hears). The
// recogniser is replaced, so these runs need no speech model; auto-paste is off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "talvo_lib/audio.h"
#include "talvo_lib/commands.h"
#include "talvo_lib/dictation.h"
#include "talvo_lib/hotkey.h"
#include "talvo_lib/module_commands.h"
#include "support/data_home.h"
#include "support/fake_app.h"
#include "support/x_display.h"

using namespace std::chrono_literals;
using talvo_shell::ShortcutState;

namespace {

// A file of one second of a 440 Hz tone (loud, or at volume 0: digital silence), removed with the
// object.
class ToneFile {
 public:
  explicit ToneFile(double volume = 0.8) {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvo-tone-XXXXXX.wav").string();
    int fd = ::mkstemps(pattern.data(), 4);
    if (fd >= 0) ::close(fd);
    path_ = pattern;
    const std::string make =
        "sox -n -r 48000 -c 1 -b 16 '" + path_.string() + "' synth 1 sine 440 vol " + std::to_string(volume);
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
  }
  ~ToneFile() { std::filesystem::remove(path_); }

  // Plays the tone into the test microphone and returns when it has been played.
  void play() const { EXPECT_EQ(std::system(("paplay -d mic '" + path_.string() + "'").c_str()), 0); }

 private:
  std::filesystem::path path_;
};

// Runs pactl against the test sound server; true when it succeeded.
bool pactl(const std::string& arguments) { return std::system(("pactl " + arguments + " >/dev/null").c_str()) == 0; }

// The test microphone (the null sink "mic", whose monitor is the default source) taken away for a
// while; it is back, and the default again, when the object goes.
class UnpluggedMicrophone {
 public:
  void unplug() { EXPECT_TRUE(pactl("unload-module module-null-sink")); }
  ~UnpluggedMicrophone() {
    EXPECT_TRUE(pactl("load-module module-null-sink sink_name=mic sink_properties=device.description=TalvoTestMic"));
    EXPECT_TRUE(pactl("set-default-sink mic") && pactl("set-default-source mic.monitor"));
  }
};

// The test microphone suspended, as a stalled source (a suspended node, a stuck device): its
// streams get no block, and closing one waits for the read it has pending. Resumed when the
// object goes, or by itself after kStallLimit: a call that waits for the stall then returns late
// instead of never, and fails a bound well below that time.
constexpr auto kStallLimit = 60s;
constexpr long long kWellBelowTheStallMs = 5000;

class StalledMicrophone {
 public:
  StalledMicrophone() {
    EXPECT_TRUE(pactl("suspend-sink mic 1"));
    resumer_ = std::thread([over = over_.get_future()] {
      over.wait_for(kStallLimit);
      EXPECT_TRUE(pactl("suspend-sink mic 0"));
    });
  }
  ~StalledMicrophone() {
    over_.set_value();
    resumer_.join();
  }

 private:
  std::promise<void> over_;
  std::thread resumer_;
};

// The recording streams open on the test sound server now.
std::size_t open_recording_streams() {
  std::FILE* listing = ::popen("pactl list short source-outputs", "r");
  if (!listing) return 0;
  std::size_t lines = 0;
  for (int c; (c = std::fgetc(listing)) != EOF;) lines += c == '\n';
  ::pclose(listing);
  return lines;
}

// Waits up to `timeout` for the server to have no recording stream open; answers how many remain.
std::size_t wait_until_no_recording_stream(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t open = open_recording_streams();
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    open = open_recording_streams();
  }
  return open;
}

// The threads of this process now.
std::size_t thread_count() {
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
  return threads;
}

// How long `call` took, in milliseconds.
template <class Call>
long long milliseconds_taken(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::size_t recorded_sample_count() {
  return talvo_lib::audio::AUDIO_RECORDER
      .with_locked([](talvo_lib::audio::AudioRecorder& recorder) { return talvo::Result<std::size_t>(recorder.sample_count()); })
      .value_or(0);
}

class DictationAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("PULSE_SERVER")) << "run under scripts/test-env.sh";
    ASSERT_TRUE(talvo_lib::AUTO_PASTE_ENABLED.set(false));
    ASSERT_TRUE(talvo_lib::SELECTED_FLAVOR.set("raw"));
    services.transcribe = [this](const std::vector<float>& samples, std::uint32_t rate, const std::string&) {
      std::lock_guard lock(mutex);
      ++transcriptions;
      heard_samples = samples.size();
      heard_rate = rate;
      return talvo::Result<std::string>(std::string("heard"));
    };
    services.releases = &releases;
    app->add_window("main");
  }

  // Holds the hotkey while `during` runs and answers the processing thread's outcome event.
  template <class During>
  std::optional<talvo_test::SentEvent> hold_hotkey(During during) {
    talvo_lib::handle_hotkey_with(services, app, ShortcutState::Pressed);
    during();
    std::this_thread::sleep_for(300ms);  // the sound's tail reaches the recorder
    talvo_lib::handle_hotkey_with(services, app, ShortcutState::Released);
    return app->wait_for_outcome(10s);
  }

  std::mutex mutex;
  int transcriptions = 0;
  std::size_t heard_samples = 0;
  std::uint32_t heard_rate = 0;
  talvo_lib::ReleaseDebouncer releases;
  talvo_lib::DictationServices services = talvo_lib::default_dictation_services();
  std::shared_ptr<talvo_test::FakeApp> app = std::make_shared<talvo_test::FakeApp>();
  std::shared_ptr<talvo_test::FakeWindow> overlay = app->add_window("overlay");
};

}  // namespace

TEST_F(DictationAudioTest, SilenceIsRejectedAsTooQuiet) {
  ToneFile silence(0.0);
  auto outcome = hold_hotkey([&] { silence.play(); });
  ASSERT_TRUE(outcome) << "no outcome";
  EXPECT_EQ(outcome->name, "hotkey-error");
  EXPECT_EQ(outcome->payload, "Audio is too quiet - please speak louder or check your microphone");
  EXPECT_EQ(app->events().front().name, "hotkey-recording-started");
  EXPECT_GE(app->count("audio-level"), 10u) << "levels stream about every 16 ms while recording";
}

TEST_F(DictationAudioTest, HeldSoundIsHandedToTheRecogniserAndStreamsLevels) {
  ToneFile tone;
  auto outcome = hold_hotkey([&] { tone.play(); });
  ASSERT_TRUE(outcome) << "no outcome";
  ASSERT_EQ(outcome->name, "hotkey-complete") << outcome->payload.dump();
  EXPECT_EQ(outcome->payload["rawText"], "heard");
  EXPECT_EQ(app->fake_clipboard().text(), std::optional<std::string>("heard"));

  std::lock_guard lock(mutex);
  ASSERT_GT(heard_rate, 0u);
  double seconds = static_cast<double>(heard_samples) / heard_rate;
  EXPECT_GT(seconds, 0.5);
  EXPECT_LT(seconds, 4.0);
  float loudest = 0;
  for (const auto& event : app->events())
    if (event.name == "audio-level") loudest = std::max(loudest, event.payload.get<float>());
  EXPECT_GT(loudest, 0.1f) << "the tone shows in the level stream";
}

TEST_F(DictationAudioTest, WithoutAnInputDeviceBothPressAndReleaseReport) {
  const std::string server = std::getenv("PULSE_SERVER");
  ::setenv("PULSE_SERVER", "unix:/nonexistent/talvo-no-sound-server", 1);
  auto outcome = hold_hotkey([] { std::this_thread::sleep_for(200ms); });
  ::setenv("PULSE_SERVER", server.c_str(), 1);

  ASSERT_TRUE(outcome) << "no outcome";
  std::vector<std::string> names;
  for (const auto& event : app->events()) names.push_back(event.name);
  EXPECT_EQ(names, (std::vector<std::string>{"hotkey-error", "hotkey-processing", "hotkey-error"}));
  EXPECT_EQ(app->events().front().payload, "Failed to start recording: No input device available");
  EXPECT_EQ(outcome->payload, "No audio data recorded");
  EXPECT_EQ(overlay->calls().front(), "show") << "the overlay shows whether or not the recording starts";
}

TEST_F(DictationAudioTest, AReleaseWithoutARecordingOfItsOwnTranscribesAndDeliversNothing) {
  ToneFile tone;
  auto first = hold_hotkey([&] { tone.play(); });
  ASSERT_TRUE(first) << "no outcome";
  ASSERT_EQ(first->name, "hotkey-complete") << first->payload.dump();

  // A release with no press of its own: it reaches the processing, whose stop has no recording.
  app = std::make_shared<talvo_test::FakeApp>();
  app->add_window("main");
  std::this_thread::sleep_for(talvo_lib::ReleaseDebouncer::kMinimumGap);
  talvo_lib::handle_hotkey_with(services, app, ShortcutState::Released);
  auto second = app->wait_for_outcome(10s);
  ASSERT_TRUE(second) << "no outcome";
  EXPECT_EQ(second->name, "hotkey-error");
  EXPECT_EQ(second->payload, "No audio data recorded");
  EXPECT_EQ(app->fake_clipboard().text(), std::nullopt) << "the earlier dictation was delivered again";
  std::lock_guard lock(mutex);
  EXPECT_EQ(transcriptions, 1);
}

TEST_F(DictationAudioTest, WithoutTheTestExtensionAutoPasteIsBlockedAndSwitchedOff) {
  talvo_test::PrivateXServer server({"-extension", "XTEST"});
  ASSERT_TRUE(server.ready());
  talvo_test::ScopedDisplay display(server.name().c_str());
  ASSERT_TRUE(talvo_lib::AUTO_PASTE_ENABLED.set(true));

  ToneFile tone;
  auto outcome = hold_hotkey([&] { tone.play(); });
  ASSERT_TRUE(outcome) << "no outcome";
  EXPECT_EQ(outcome->name, "hotkey-complete") << outcome->payload.dump();
  auto blocked = app->wait_for("auto-paste-blocked", 1s);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->payload["reason"], "Talvo cannot send keystrokes on this display (no XTest extension); paste was skipped.");
  EXPECT_EQ(blocked->payload["executablePath"], std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(talvo_lib::AUTO_PASTE_ENABLED.get().value(), false);
  EXPECT_EQ(app->fake_clipboard().text(), std::optional<std::string>("heard"));
}

TEST_F(DictationAudioTest, AMicrophoneLostWhileHeldFailsNamingItAndTheNextDictationWorks) {
  std::uint32_t rate = 0;
  std::size_t samples = 0;
  std::optional<talvo_test::SentEvent> outcome;
  const auto pressed = std::chrono::steady_clock::now();
  {
    UnpluggedMicrophone microphone;
    outcome = hold_hotkey([&] {
      std::this_thread::sleep_for(300ms);
      microphone.unplug();
      std::this_thread::sleep_for(600ms);
      samples = recorded_sample_count();  // before the stop takes them
    });
    rate = talvo_lib::audio::AUDIO_RECORDER
               .with_locked([](talvo_lib::audio::AudioRecorder& r) { return talvo::Result<std::uint32_t>(r.sample_rate()); })
               .value_or(0);
  }
  const double held_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
  // What the device could have produced while held (a lost device's stale buffer is not audio).
  EXPECT_LE(samples, static_cast<std::size_t>(rate * held_seconds) + 512) << "rate " << rate;

  ASSERT_TRUE(outcome) << "no outcome";
  EXPECT_EQ(outcome->name, "hotkey-error");
  const std::string error = outcome->payload.get<std::string>();
  EXPECT_TRUE(error.starts_with("The input device \"") && error.find("TalvoTestMic") != std::string::npos) << error;

  // The microphone is back: the next press opens the default source afresh.
  app = std::make_shared<talvo_test::FakeApp>();
  app->add_window("main");
  ToneFile tone;
  auto again = hold_hotkey([&] { tone.play(); });
  ASSERT_TRUE(again) << "no outcome";
  EXPECT_EQ(again->name, "hotkey-complete") << again->payload.dump();
}

TEST_F(DictationAudioTest, QuickTapsLeaveNoRecordingStreamOpen) {
  for (int tap = 0; tap < 5; ++tap) {
    talvo_lib::handle_hotkey_with(services, app, ShortcutState::Pressed);
    std::this_thread::sleep_for(80ms);
    talvo_lib::handle_hotkey_with(services, app, ShortcutState::Released);
    std::this_thread::sleep_for(80ms);
  }
  // Each tap is too short to be a dictation: every one ends in an error of its own.
  EXPECT_TRUE(app->wait_for("hotkey-error", 5s, 5));
  EXPECT_EQ(app->count("hotkey-recording-started"), 5u);
  EXPECT_EQ(app->count("hotkey-processing"), 5u);
  EXPECT_EQ(wait_until_no_recording_stream(3s), 0u) << "the microphone stayed open";
  auto recording = talvo_lib::audio::AUDIO_RECORDER.with_locked(
      [](talvo_lib::audio::AudioRecorder& recorder) { return talvo::Result<bool>(recorder.is_recording()); });
  EXPECT_EQ(recording.value_or(true), false);
}

TEST_F(DictationAudioTest, AStalledSourceHoldsNothingUpAndPressesOpenNoFurtherStreamUntilItDelivers) {
  const std::size_t threads_before = thread_count();
  std::optional<StalledMicrophone> stalled(std::in_place);
  // Held for longer than a fresh stream may wait for its first block: no sound came meanwhile.
  talvo_lib::handle_hotkey_with(services, app, ShortcutState::Pressed);
  std::this_thread::sleep_for(4s);
  talvo_lib::handle_hotkey_with(services, app, ShortcutState::Released);
  auto outcome = app->wait_for_outcome(std::chrono::milliseconds(kWellBelowTheStallMs));
  ASSERT_TRUE(outcome) << "the stop waited for the stalled source";
  EXPECT_EQ(outcome->payload, "No audio data recorded");
  ASSERT_GE(open_recording_streams(), 1u) << "the stalled stream is still closing";

  // The user keeps pressing: every press answers through the error path and opens no stream.
  app = std::make_shared<talvo_test::FakeApp>();
  app->add_window("main");
  app->add_window("overlay");
  long long slowest_press = 0;
  std::size_t most_streams = 0, most_threads = 0;
  for (int press = 0; press < 70; ++press) {
    slowest_press = std::max(slowest_press, milliseconds_taken([&] {
      talvo_lib::handle_hotkey_with(services, app, ShortcutState::Pressed);
    }));
    talvo_lib::handle_hotkey_with(services, app, ShortcutState::Released);
    most_streams = std::max(most_streams, open_recording_streams());
    most_threads = std::max(most_threads, thread_count());
  }
  EXPECT_LT(slowest_press, kWellBelowTheStallMs);
  EXPECT_LE(most_streams, 2u);
  EXPECT_LE(most_threads, threads_before + 16);
  EXPECT_EQ(app->count("hotkey-recording-started"), 0u);
  const std::string not_responding =
      "Failed to start recording: The microphone is not responding; Talvo will use it again once it delivers sound";
  std::size_t refused = 0;
  for (const auto& event : app->events()) refused += event.name == "hotkey-error" && event.payload == not_responding;
  EXPECT_EQ(refused, 70u);
  EXPECT_TRUE(pactl("info")) << "the sound server still answers other clients";

  // The microphone check answers its status without a stream of its own.
  talvo_lib::CommandRegistry registry;
  talvo_lib::register_permissions_commands(registry);
  talvo::Result<talvo::Json> checked = talvo::err("not asked");
  EXPECT_LT(milliseconds_taken([&] { checked = registry.invoke({}, "check_microphone_permission", talvo::Json::object()); }),
            kWellBelowTheStallMs);
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ(*checked, "granted");
  EXPECT_LE(open_recording_streams(), 1u);

  // The source delivers again: the stalled close ends, and the microphone works as before.
  stalled.reset();
  EXPECT_EQ(wait_until_no_recording_stream(10s), 0u) << "a stream was left open";
  app = std::make_shared<talvo_test::FakeApp>();
  app->add_window("main");
  ToneFile tone;
  auto again = hold_hotkey([&] { tone.play(); });
  ASSERT_TRUE(again) << "no outcome";
  EXPECT_EQ(again->name, "hotkey-complete") << again->payload.dump();
  EXPECT_EQ(wait_until_no_recording_stream(10s), 0u);
}

// What the desktop does with the held hotkey when set_hotkey changes the shortcut meanwhile.
struct HotkeyChange {
  const char* name;
  const char* hotkey;
  std::optional<std::string> refused_with;  // the desktop refuses the new combination
  bool old_still_held;  // the old combination's grab is kept, so its release still comes
};

TEST_F(DictationAudioTest, AHotkeyChangedWhileHeldEndsTheRecordingAsItsReleaseWould) {
  talvo_test::DataHome home;
  ToneFile tone;
  const HotkeyChange changes[] = {
      {"another combination", "Ctrl+Shift+K", std::nullopt, false},
      {"the same one", "Alt+Space", std::nullopt, false},
      {"one the desktop refuses", "Ctrl+K", "Shortcut Ctrl+K is already taken by another application", true},
      {"a text without a key", "Alt+", std::nullopt, true},
  };
  const talvo_shell::Shortcut held = *talvo_lib::parse_hotkey_string("Alt+Space");
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    ASSERT_TRUE(talvo_lib::CONFIGURED_HOTKEY.set("Alt+Space"));
    app = std::make_shared<talvo_test::FakeApp>();
    app->add_window("main");
    app->add_window("overlay");
    app->fake_shortcuts().refuse_with = change.refused_with;

    talvo_lib::handle_hotkey(app, held, ShortcutState::Pressed);
    ASSERT_TRUE(app->wait_for("hotkey-recording-started", 5s));
    tone.play();
    auto answer = talvo_lib::command_set().invoke({app}, "set_hotkey", {{"hotkey", change.hotkey}});
    EXPECT_EQ(answer.ok(), !change.old_still_held) << (answer.ok() ? answer->dump() : answer.error());

    auto outcome = app->wait_for_outcome(60s);
    ASSERT_TRUE(outcome) << "the recording was not ended";
    const std::string text = outcome->payload.is_string() ? outcome->payload.get<std::string>() : "";
    for (const char* handover_error : {talvo_lib::audio::kNoAudioRecorded, talvo_lib::audio::kAudioTooQuiet,
                                       talvo_lib::audio::kRecordingTooShort})
      EXPECT_NE(text, handover_error) << "the held sound goes on to the recogniser";
    // The desktop delivers the release of a grab it kept: that press has been dealt with.
    if (change.old_still_held) talvo_lib::handle_hotkey(app, held, ShortcutState::Released);
    EXPECT_EQ(app->count("hotkey-processing"), 1u);
    EXPECT_EQ(wait_until_no_recording_stream(10s), 0u) << "the microphone stayed open";
    auto recording = talvo_lib::audio::AUDIO_RECORDER.with_locked(
        [](talvo_lib::audio::AudioRecorder& recorder) { return talvo::Result<bool>(recorder.is_recording()); });
    EXPECT_EQ(recording.value_or(true), false);
  }
}
