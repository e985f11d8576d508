// The whole dictation on a desktop: the real application (driven through WebKitWebDriver, which
// starts it in its automation mode and runs scripts in both of its pages), a small GTK application
// with a text field in front, the hotkey held down through XTest while espeak-ng speech plays into
// the test microphone, and a random-weight speech model; also dictations that finish while the
// pages' web processes are killed and their pages load again, and dictations that a quit (`--quit`,
// SIGTERM) meets, with a tap of the hotkey and a new start during the quit. Runs under
// scripts/test-env.sh.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include <talvo/json.h>
#include <talvo_platform/active_window.h>

#include "talvo_lib/quit.h"
#include "support/child_process.h"
#include "support/processes.h"
#include "support/speech_audio.h"
#include "support/webdriver_client.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using talvo::Json;
using talvo_test::ChildProcess;
using talvo_test::run_command;
using talvo_test::eventually;
using talvo_test::WebDriver;

namespace {

// Records every dictation event the page receives, in order, in window.dictation.
const char* kListenScript =
    "window.dictation = [];"
    "Promise.all(['hotkey-recording-started','audio-level','hotkey-processing','hotkey-complete','hotkey-error',"
    "'auto-paste-blocked'].map(n => window.__TALVO__.listen(n, e => window.dictation.push({event: e.event, payload: "
    "e.payload})))).then(() => done(true), e => done(String(e)));";

// How often `part` occurs in `text` from `from` on.
std::size_t occurrences(const std::string& text, const std::string& part, std::size_t from = 0) {
  std::size_t count = 0;
  for (auto at = text.find(part, from); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::vector<std::string> names_without_levels(const Json& events) {
  std::vector<std::string> names;
  for (const auto& event : events)
    if (event["event"] != "audio-level") names.push_back(event["event"]);
  return names;
}

class DictationEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY") || !getenv("PULSE_SERVER")) GTEST_SKIP() << "run under scripts/test-env.sh";
    home_ = fs::temp_directory_path() / ("talvo-dictation-e2e-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "runtime");
    fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(home_ / "data" / "talvo" / "storage");
    // Openbox keeps Alt+Space for its window menu; the test desktop dictates on Ctrl+Shift+K.
    std::ofstream(home_ / "data" / "talvo" / "storage" / "talvo_hotkey.json") << "Ctrl+Shift+K";
    talvo_test::write_speech_model(home_ / "data" / "talvo" / "models" / "whisper-base.bin");
    talvo_test::write_speech_wav(home_ / "speech.wav", "Hello world, this is a test.");
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);

    target_ = std::make_unique<ChildProcess>(std::vector<std::string>{TALVO_PASTE_TARGET, "dictation target"});
    ASSERT_TRUE(target_->wait_for_line("ready", 10s)) << "the test application did not show its window";

    int port = talvo_test::free_loopback_port();
    driver_process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)});
    driver_ = std::make_unique<WebDriver>(port);
    ASSERT_TRUE(eventually([&] { return driver_->ready(); }, 10s)) << "WebKitWebDriver did not start";
    ASSERT_TRUE(driver_->start_session(TALVO_APP_PATH));
    ASSERT_TRUE(eventually([&] { return driver_->run("done(typeof window.__TALVO__)") == "object"; }, 30s));
    main_page_ = driver_->current_page();
    overlay_page_ = driver_->open_next_page();
    ASSERT_FALSE(overlay_page_.empty()) << "no second page";
    for (const auto& page : {overlay_page_, main_page_}) {
      driver_->switch_to(page);
      ASSERT_TRUE(eventually([&] { return driver_->run("done(typeof window.__TALVO__)") == "object"; }, 30s));
      ASSERT_EQ(driver_->run(kListenScript), true) << page;
    }
    ASSERT_EQ(driver_->run("done(window.__TALVO__.windowLabel)"), "main");
  }

  void TearDown() override {
    if (driver_) driver_->end_session();
    driver_process_.reset();
    end_application();
    target_.reset();
    std::error_code ignored;  // an ended process's late writes must not fail the test
    if (!home_.empty()) fs::remove_all(home_, ignored);
  }

  Json events_of(const std::string& page) {
    driver_->switch_to(page);
    return driver_->run("done(window.dictation)");
  }

  // Brings the test application to the front, as the user's working window.
  void focus_target() {
    auto activation = talvo_platform::activate_process_window(target_->pid());
    ASSERT_TRUE(activation.window_found);
    ASSERT_TRUE(eventually([&] { return active_pid() == target_->pid(); }, 5s)) << "the test application is not in front";
  }
  static std::optional<std::int32_t> active_pid() {
    auto pid = talvo_platform::active_window_pid();
    return pid.ok() ? *pid : std::nullopt;
  }

  std::string log_text() const {
    std::string text;
    std::error_code error;
    for (fs::directory_iterator it(home_ / "data" / "talvo" / "logs", error), end; !error && it != end; it.increment(error)) {
      std::ifstream in(it->path());
      text += std::string((std::istreambuf_iterator<char>(in)), {});
    }
    return text;
  }
  std::size_t logged(const std::string& line) const { return occurrences(log_text(), line); }
  std::size_t outcomes() const { return logged("Writing formatted text to clipboard") + logged("Hotkey processing error"); }

  // Of the web processes of the application's pages (its own process's children named
  // WebKitWebProcess), the one with the largest resident memory.
  pid_t largest_web_process() const {
    const auto application = fs::canonical(TALVO_APP_PATH);
    pid_t largest = -1;
    long largest_pages = 0;
    for (pid_t pid : talvo_test::processes_named("WebKitWebProc", [&](pid_t parent) {
           std::error_code error;
           return fs::read_symlink("/proc/" + std::to_string(parent) + "/exe", error) == application;
         })) {
      long size = 0, resident = 0;
      std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
      if (statm >> size >> resident && resident > largest_pages) {
        largest_pages = resident;
        largest = pid;
      }
    }
    return largest;
  }

  // The processes of the application that run in this test's session.
  std::vector<pid_t> application_processes() const {
    const auto application = fs::canonical(TALVO_APP_PATH);
    const std::string marker = "XDG_RUNTIME_DIR=" + (home_ / "runtime").string();
    std::vector<pid_t> found;
    for (pid_t pid : talvo_test::processes_named("talvo", [](pid_t) { return true; })) {
      const fs::path process = "/proc/" + std::to_string(pid);
      std::error_code error;
      if (fs::read_symlink(process / "exe", error) != application) continue;
      std::string variables;
      try {
        std::ifstream environment(process / "environ", std::ios::binary);
        variables.assign(std::istreambuf_iterator<char>(environment), {});
      } catch (const std::exception&) {
        continue;  // it ended while it was read
      }
      if (variables.find(marker) != std::string::npos) found.push_back(pid);
    }
    return found;
  }

  // The session's end closes the application; a session that WebKitWebDriver ended itself (a page's
  // web process ended) leaves it running, holding the test's output open.
  void end_application() const {
    for (pid_t pid : application_processes()) kill(pid, SIGKILL);
  }

  Json history() const {
    std::ifstream in(home_ / "data" / "talvo" / "transcriptions.json");
    Json records = Json::parse(std::string((std::istreambuf_iterator<char>(in)), {}), nullptr, false);
    return records.is_discarded() ? Json::array() : records;
  }

  // One dictation: the hotkey held while the speech plays, then let go. Answers once the recording
  // runs and was let go; the page is not asked (it may be gone).
  void dictate_without_the_page(const std::string& speech = "speech.wav") {
    const std::size_t presses = logged("Hotkey pressed - starting recording");
    run_command("xdotool keydown ctrl+shift+k");
    ASSERT_TRUE(eventually([&] { return logged("Hotkey pressed - starting recording") > presses; }, 10s));
    talvo_test::play_into_microphone(home_ / speech);
    std::this_thread::sleep_for(300ms);
    run_command("xdotool keyup k; xdotool keyup ctrl+shift");
  }

  // The X window of the test application titled `title`.
  static std::uint32_t window_titled(const std::string& title) {
    const std::string found = run_command("xdotool search --name '^" + title + "$' | head -1");
    return found.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(found));
  }
  static void bring_to_front(std::uint32_t window) {
    ASSERT_TRUE(talvo_platform::activate_window(window).ok());
    ASSERT_TRUE(eventually(
        [&] {
          auto active = talvo_platform::active_window();
          return active.ok() && *active && (*active)->window == window;
        },
        5s))
        << "window " << window << " did not come to the front";
  }

  // The dictations' outcomes as the main page got them, in order: the text, or "error: " and the error.
  std::vector<std::string> page_outcomes() {
    std::vector<std::string> seen;
    for (const auto& event : events_of(main_page_)) {
      if (event["event"] == "hotkey-complete") seen.push_back(event["payload"]["formattedText"]);
      if (event["event"] == "hotkey-error") seen.push_back("error: " + event["payload"].get<std::string>());
    }
    return seen;
  }

  // Two dictations, each spoken in its own window, the second begun right after the first was let
  // go (before the first is pasted). Answers their outcomes (page_outcomes).
  std::vector<std::string> dictate_into(std::uint32_t first, std::uint32_t second) {
    talvo_test::write_speech_wav(home_ / "second.wav", "Good morning. The meeting moves to Thursday at noon.");
    const std::size_t before = page_outcomes().size();
    bring_to_front(first);
    dictate_without_the_page();
    bring_to_front(second);
    dictate_without_the_page("second.wav");
    std::vector<std::string> seen;
    EXPECT_TRUE(eventually([&] { return (seen = page_outcomes()).size() >= before + 2; }, 120s)) << log_text();
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(std::min(before, seen.size())));
    std::printf("dictation outcomes: %s\n", Json(seen).dump().c_str());
    return seen;
  }

  // Whether the speech model heard something in both dictations (it has random weights); a missing
  // outcome fails the test.
  bool heard_both(const std::vector<std::string>& outcomes) const {
    if (outcomes.size() != 2) {
      ADD_FAILURE() << "two outcomes expected: " << log_text();
      return false;
    }
    return !outcomes[0].starts_with("error: ") && !outcomes[1].starts_with("error: ");
  }

  fs::path home_;
  std::unique_ptr<ChildProcess> target_;
  std::unique_ptr<ChildProcess> driver_process_;
  std::unique_ptr<WebDriver> driver_;
  std::string main_page_, overlay_page_;
};

}  // namespace

TEST_F(DictationEndToEndTest, HoldSpeakReleaseCopiesPastesAndReportsToBothPages) {
  focus_target();
  run_command("xdotool keydown ctrl+shift+k");
  ASSERT_TRUE(eventually(
      [&] {
        auto events = events_of(main_page_);
        return !events.empty() && events[0]["event"] == "hotkey-recording-started";
      },
      10s))
      << events_of(main_page_).dump();

  // The overlay is at the top centre of the 1920-pixel screen and the test application kept the focus.
  std::string overlay = run_command("xdotool search --onlyvisible --name '^Talvo Overlay$' 2>/dev/null | head -1");
  ASSERT_FALSE(overlay.empty()) << "the overlay window is not shown";
  EXPECT_EQ(run_command("xdotool getwindowgeometry --shell " + overlay + " | grep -E '^(X|Y)='"), "X=860\nY=32");
  EXPECT_EQ(active_pid(), target_->pid());

  talvo_test::play_into_microphone(home_ / "speech.wav");
  std::this_thread::sleep_for(300ms);
  run_command("xdotool keyup k; xdotool keyup ctrl+shift");

  Json outcome;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& event : events_of(main_page_))
          if (event["event"] == "hotkey-complete" || event["event"] == "hotkey-error") outcome = event;
        return !outcome.is_null();
      },
      120s))
      << events_of(main_page_).dump();

  for (const auto& page : {main_page_, overlay_page_}) {
    Json events = events_of(page);
    auto names = names_without_levels(events);
    ASSERT_GE(names.size(), 3u) << events.dump();
    EXPECT_EQ(names[0], "hotkey-recording-started") << page;
    EXPECT_EQ(names[1], "hotkey-processing") << page;
    EXPECT_EQ(names.back(), outcome["event"]) << page;
    std::size_t levels = 0;
    for (const auto& event : events) levels += event["event"] == "audio-level";
    EXPECT_GT(levels, 20u) << "about 60 level events a second while recording (" << page << ")";
  }

  std::printf("dictation outcome: %s\n", outcome.dump().c_str());
  if (outcome["event"] == "hotkey-error") {
    // A random-weight model may hear nothing in the speech.
    EXPECT_EQ(outcome["payload"], "No speech detected");
    return;
  }
  const std::string text = outcome["payload"]["formattedText"];
  EXPECT_EQ(run_command("xclip -o -selection clipboard"), text);
  EXPECT_TRUE(target_->wait_for_line("text:" + text, 10s)) << "the text was not pasted into the field";
}

TEST_F(DictationEndToEndTest, DictationsThatFinishWhileTheMainPageIsGoneStillReachTheHistory) {
  focus_target();
  // The main page's web process is the one that holds a large buffer.
  ASSERT_EQ(driver_->run("window.ballast = new Uint8Array(400e6).fill(1); done(true);"), true);
  const pid_t main_process = largest_web_process();
  ASSERT_GT(main_process, 0);
  // WebKitWebDriver ends its session when a page's web process ends: from here on the test reads
  // the history file, which only the main page writes.
  Json history;
  auto every_finished_dictation_is_saved = [&] {
    return eventually(
        [&] {
          history = this->history();
          return history.size() == logged("Writing formatted text to clipboard");
        },
        60s);
  };

  // The first dictation finishes while the main page's web process is gone and its page loads again.
  dictate_without_the_page();
  kill(main_process, SIGKILL);
  ASSERT_TRUE(eventually([&] { return outcomes() == 1; }, 120s)) << log_text();
  EXPECT_TRUE(eventually(
      [&] { return logged("The web process of window main ended (it crashed or was killed); loading its page again") == 1; },
      10s))
      << log_text();
  EXPECT_TRUE(every_finished_dictation_is_saved()) << history.dump();
  // The second one to the page that came back.
  dictate_without_the_page();
  ASSERT_TRUE(eventually([&] { return outcomes() == 2; }, 120s)) << log_text();
  EXPECT_TRUE(every_finished_dictation_is_saved()) << history.dump();

  const std::size_t finished = logged("Writing formatted text to clipboard");
  std::printf("finished dictations: %zu of 2\n", finished);
  ASSERT_GE(finished, 1u) << "the speech model heard nothing: " << log_text();
  std::set<std::string> ids;
  for (const auto& record : history) ids.insert(record["id"].get<std::string>());
  EXPECT_EQ(ids.size(), history.size()) << "each dictation once: " << history.dump();
}

// Quits that meet a dictation being transcribed let it finish and keep it for the next start, whose
// main page adds it to the history. `talvo --quit`, and at once a tap of the hotkey and a new start:
// the tap starts no dictation, and the new start waits for the quitting Talvo to end and then runs
// in its place. Then SIGTERM while that start transcribes: the same quit, within the quit's bound.
TEST_F(DictationEndToEndTest, QuitsThatMeetADictationBeingTranscribedKeepItForTheNextStartsHistory) {
  // No paste: its keystrokes must not meet the next dictation's held hotkey.
  ASSERT_EQ(driver_->run("window.__TALVO__.invoke('set_auto_paste', {enabled: false}).then(() => done(true), "
                         "e => done(String(e)));"),
            true);
  // The first transcription loads the speech model, which may take longer than a quit waits. (A
  // busy test sound server may hand over too little audio: such a dictation is made again.)
  auto transcribed = [&] { return logged("Hotkey: Transcribing audio"); };
  for (std::size_t tries = 1; transcribed() == 0 && tries <= 3; ++tries) {
    dictate_without_the_page();
    ASSERT_TRUE(eventually([&] { return outcomes() == tries; }, 120s)) << log_text();
  }
  ASSERT_EQ(transcribed(), 1u) << log_text();
  ASSERT_TRUE(eventually([&] { return history().size() == logged("Writing formatted text to clipboard"); }, 60s));
  const Json before = history();

  // Another dictation, until its transcription starts (it may be made again, as above).
  auto dictate_until_transcribed = [&] {
    const std::size_t goal = transcribed() + 1;
    for (int tries = 1; transcribed() < goal && tries <= 3; ++tries) {
      const std::size_t outcomes_before = outcomes();
      dictate_without_the_page();
      ASSERT_TRUE(eventually([&] { return transcribed() == goal || outcomes() > outcomes_before; }, 30s)) << log_text();
    }
    ASSERT_EQ(transcribed(), goal) << log_text();
  };
  const std::vector<pid_t> first_instance = application_processes();
  ASSERT_EQ(first_instance.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(dictate_until_transcribed());
  const auto released = std::chrono::steady_clock::now();
  // The quit as the transcription starts, then a new start and a tap of the hotkey. However quickly
  // this machine transcribes, each comes during the quit's wait: the quitting Talvo is held
  // (SIGSTOP) while the next one is made ready.
  const pid_t quitting = first_instance.front();
  struct Resumed {  // also when a step fails
    pid_t pid;
    ~Resumed() { kill(pid, SIGCONT); }
  } resumed{quitting};
  ASSERT_EQ(kill(quitting, SIGSTOP), 0);
  ChildProcess quit_request({TALVO_APP_PATH, "--quit"});
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(kill(quitting, SIGCONT), 0);
  ASSERT_TRUE(eventually([&] { return logged("Another start asked Talvo to quit") == 1; }, 10s)) << log_text();
  ASSERT_EQ(kill(quitting, SIGSTOP), 0);
  EXPECT_EQ(quit_request.wait_exit(10s), 0);
  ChildProcess new_start({TALVO_APP_PATH});
  ASSERT_TRUE(new_start.started());
  // The tap, once its release would no longer count as a bounce of the dictation's own.
  std::this_thread::sleep_until(released + talvo_lib::ReleaseDebouncer::kMinimumGap + 200ms);
  run_command("xdotool key ctrl+shift+k");
  ASSERT_EQ(kill(quitting, SIGCONT), 0);
  EXPECT_TRUE(eventually([&] { return application_processes() == std::vector<pid_t>{new_start.pid()}; }, 60s))
      << "the quitting Talvo ended and the new start runs in its place: " << log_text();
  ASSERT_TRUE(eventually([&] { return logged("Registered hotkey") == 2; }, 60s)) << log_text();

  // The quitting Talvo's log ends where the new start's begins.
  std::string text = log_text();
  const std::size_t new_start_at = text.find("Starting Talvo application", text.find("Starting Talvo application") + 1);
  ASSERT_NE(new_start_at, std::string::npos) << text;
  const std::string first_run = text.substr(0, new_start_at);
  EXPECT_EQ(occurrences(first_run, "Quit requested: finishing the dictations under way"), 1u) << first_run;
  EXPECT_EQ(occurrences(first_run, "Quit: a dictation was still being processed and is lost"), 0u) << first_run;
  const std::size_t transcribing_at = first_run.rfind("Hotkey: Transcribing audio");
  const std::size_t quit_at = first_run.find("Another start asked Talvo to quit");
  const std::size_t delivered_at = first_run.find("Writing formatted text to clipboard", transcribing_at);
  ASSERT_NE(delivered_at, std::string::npos) << "not delivered (the model heard nothing, or the quit ended it): " << first_run;
  EXPECT_LT(transcribing_at, quit_at);
  EXPECT_LT(quit_at, delivered_at) << "the quit came while the dictation was transcribed: " << first_run;
  ASSERT_EQ(occurrences(first_run, "Hotkey pressed while Talvo quits - ignored"), 1u)
      << "the tap came during the quit: " << first_run;
  EXPECT_EQ(occurrences(first_run, "Writing formatted text to clipboard", quit_at), 1u)
      << "the tap started no dictation: " << first_run;

  // The new start's main page adds the dictation to the history, once.
  EXPECT_TRUE(eventually([&] { return history().size() == before.size() + 1; }, 120s))
      << before.dump() << history().dump() << log_text();
  auto nothing_waits = [&] {
    return eventually(
        [&] {
          std::ifstream in(home_ / "data" / "talvo" / "unsaved-dictations.json");
          return std::string((std::istreambuf_iterator<char>(in)), {}) == "[]";
        },
        30s);
  };
  EXPECT_TRUE(nothing_waits()) << "no longer waiting once the history has it";
  EXPECT_EQ(history().size(), before.size() + 1) << history().dump();

  // SIGTERM as the new start's first dictation is transcribed.
  ASSERT_NO_FATAL_FAILURE(dictate_until_transcribed());
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(new_start.pid(), SIGTERM), 0);
  const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(talvo_lib::kQuitWait + 5s);
  const auto ended = new_start.wait_exit(bound);
  const auto took = std::chrono::steady_clock::now() - signalled;
  ASSERT_TRUE(ended) << "still running after the quit's bound: " << log_text();
  EXPECT_EQ(ended, 0) << log_text();
  std::printf("SIGTERM during a transcription: ended after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  text = log_text();
  const std::string second_run = text.substr(new_start_at);
  EXPECT_EQ(occurrences(second_run,
                        "Received SIGTERM: quitting; a second SIGTERM, SIGINT or SIGHUP ends Talvo at once"),
            1u)
      << second_run;
  EXPECT_EQ(occurrences(second_run, "Quit: a dictation was still being processed and is lost"), 0u) << second_run;
  const std::size_t signal_at = second_run.find("Received SIGTERM");
  ASSERT_NE(second_run.find("Writing formatted text to clipboard", signal_at), std::string::npos)
      << "not delivered after the signal: " << second_run;

  ChildProcess last_start({TALVO_APP_PATH});
  ASSERT_TRUE(last_start.started());
  EXPECT_TRUE(eventually([&] { return history().size() == before.size() + 2; }, 120s))
      << before.dump() << history().dump() << log_text();
  EXPECT_TRUE(nothing_waits());
}

// A kill (or a crash) during the transcription: what the user spoke was on disk from its release,
// and the next start brings it into the history, once, without copying or pasting it anywhere.
TEST_F(DictationEndToEndTest, ADictationKilledDuringItsTranscriptionReachesTheNextStartsHistory) {
  focus_target();
  const fs::path recordings = home_ / "data" / "talvo" / "recordings";
  auto recordings_left = [&] {
    std::size_t count = 0;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(recordings, missing))
      count += entry.path().filename().string().starts_with("dictation-");
    return count;
  };
  // The first transcription of a new speech model checks the model in a child process first: the
  // kill comes during that. (A busy test sound server may hand over too little audio: such a
  // dictation is made again.)
  const std::vector<pid_t> instance = application_processes();
  ASSERT_EQ(instance.size(), 1u);
  auto transcribing = [&] { return logged("Hotkey: Transcribing audio"); };
  for (std::size_t tries = 1; transcribing() == 0 && tries <= 3; ++tries) {
    const std::size_t errors_before = logged("Hotkey processing error");
    dictate_without_the_page();
    ASSERT_TRUE(eventually([&] { return transcribing() == 1 || logged("Hotkey processing error") > errors_before; }, 30s))
        << log_text();
  }
  ASSERT_EQ(transcribing(), 1u) << log_text();
  ASSERT_EQ(kill(instance.front(), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return application_processes().empty(); }, 10s));
  ASSERT_EQ(logged("Writing formatted text to clipboard"), 0u) << "the kill came too late: " << log_text();
  EXPECT_EQ(recordings_left(), 1u) << "on disk from its release";
  EXPECT_TRUE(history().empty());

  ChildProcess next_start({TALVO_APP_PATH});
  ASSERT_TRUE(next_start.started());
  ASSERT_TRUE(eventually([&] { return history().size() == 1; }, 120s)) << log_text();
  EXPECT_TRUE(eventually(
      [&] {
        std::ifstream in(home_ / "data" / "talvo" / "unsaved-dictations.json");
        return std::string((std::istreambuf_iterator<char>(in)), {}) == "[]";
      },
      30s))
      << "no longer waiting once the history has it";
  EXPECT_EQ(recordings_left(), 0u);
  EXPECT_EQ(logged("A dictation recorded before Talvo last ended is transcribed and waits for the history"), 1u)
      << log_text();
  EXPECT_EQ(logged("Writing formatted text to clipboard"), 0u) << "nothing is copied: " << log_text();
  EXPECT_FALSE(target_->wait_for_line("text:", 2s)) << "nothing is pasted";
  EXPECT_EQ(history().size(), 1u) << "once: " << history().dump();
}

// Two windows of one program (as a terminal's, a browser's or an editor's are): a dictation begun
// in the first window and one begun in the second right after it each go into their own window.
TEST_F(DictationEndToEndTest, TwoWindowsOfOneProgramEachReceiveTheirOwnDictation) {
  ChildProcess program({TALVO_PASTE_TARGET, "one program", "second-window"});
  ASSERT_TRUE(program.wait_for_line("ready", 10s));
  ASSERT_TRUE(program.wait_for_line("second ready", 10s));
  const std::uint32_t first = window_titled("one program"), second = window_titled("one program second");
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);

  const auto outcomes = dictate_into(first, second);
  if (!heard_both(outcomes)) GTEST_SKIP() << "the random-weight speech model heard nothing in one of them";
  // Each window's field holds exactly its own dictation.
  std::string first_text, second_text;
  ASSERT_TRUE(eventually(
      [&] {
        while (auto line = program.read_line(50ms)) {
          if (line->starts_with("text:")) first_text = line->substr(5);
          if (line->starts_with("second text:")) second_text = line->substr(12);
        }
        return first_text == outcomes[0] && second_text == outcomes[1];
      },
      10s))
      << "first window: '" << first_text << "', second window: '" << second_text << "'";
  std::this_thread::sleep_for(1s);  // nothing more arrives
  while (auto line = program.read_line(200ms)) EXPECT_EQ(line->find("text:"), std::string::npos) << *line;
}

// A program busy when its paste arrives reads the clipboard 1.5 s late; the next dictation, into
// another program and done by then, waits for that read: each window gets its own text.
TEST_F(DictationEndToEndTest, ASlowWindowReceivesItsOwnDictationNotTheNextOne) {
  ChildProcess slow({TALVO_PASTE_TARGET, "slow program", "busy=1500"});
  ASSERT_TRUE(slow.wait_for_line("ready", 10s));
  ChildProcess quick({TALVO_PASTE_TARGET, "quick program"});
  ASSERT_TRUE(quick.wait_for_line("ready", 10s));
  const std::uint32_t slow_window = window_titled("slow program"), quick_window = window_titled("quick program");
  ASSERT_NE(slow_window, 0u);
  ASSERT_NE(quick_window, 0u);
  // The speech model loads at the first transcription: after it, the next dictation is done within
  // the slow program's delay, as it is on an ordinary day.
  focus_target();
  dictate_without_the_page();
  ASSERT_TRUE(eventually([&] { return page_outcomes().size() == 1; }, 120s)) << log_text();

  const auto outcomes = dictate_into(slow_window, quick_window);
  if (!heard_both(outcomes)) GTEST_SKIP() << "the random-weight speech model heard nothing in one of them";
  std::string slow_text, quick_text;
  ASSERT_TRUE(eventually(
      [&] {
        while (auto line = slow.read_line(50ms))
          if (line->starts_with("text:")) slow_text = line->substr(5);
        while (auto line = quick.read_line(50ms))
          if (line->starts_with("text:")) quick_text = line->substr(5);
        return slow_text == outcomes[0] && quick_text == outcomes[1];
      },
      15s))
      << "slow window: '" << slow_text << "', quick window: '" << quick_text << "'\n" << log_text();
  EXPECT_EQ(logged("Auto-paste: the window did not read the text within 2 s"), 0u) << log_text();
}
