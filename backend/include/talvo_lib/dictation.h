// The global hotkey's handler and the dictation it drives. Holding the hotkey is push-to-talk:
//   press   - unless a quit is under way, remember the window in front, start the shared
//             recorder, show the overlay and stream the input level ("hotkey-recording-started",
//             "audio-level", or "hotkey-error");
//   release - unless it comes within 500 ms of the previous accepted release with no recording
//             started since, or while a quit is under way, announce "hotkey-processing" and start a
//             detached processing thread, which stops the recorder, transcribes, rewrites, copies to
//             the clipboard, pastes into the window that was in front at its own press
//             (paste_delivery.h) and reports "hotkey-complete" (or "hotkey-error", and
//             "auto-paste-blocked"). Dictations under way at once pass these steps in the order of
//             their releases (dictation_order.h); a dictation's delivery ends once its window has
//             read the pasted text, so no later one writes the clipboard before.
// Events go to every window; a failed send is ignored.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <talvo/json.h>
#include <talvo/result.h>
#include <talvo_shell/app.h>

#include "talvo_lib/dictation_order.h"
#include "talvo_lib/finished_dictations.h"
#include "talvo_lib/kept_recordings.h"
#include "talvo_lib/paste_delivery.h"
#include "talvo_lib/settings.h"

namespace talvo_lib {

// Registered with every global shortcut by start-up and by set_hotkey. Main thread; returns at once
// (the only blocking is the recorder's lock and its start).
void handle_hotkey(const std::shared_ptr<talvo_shell::AppHandle>& app, const talvo_shell::Shortcut& shortcut,
                   talvo_shell::ShortcutState state);

// Ends a recording whose hotkey is still held as its release would (the dictation goes on), for a
// change of the shortcut (the desktop delivers no release for a combination that was let go or
// taken again meanwhile) and for a quit. Should the release of that press still come, it is
// skipped. Nothing happens while no press's recording awaits its release. Main thread.
void end_hotkey_hold(const std::shared_ptr<talvo_shell::AppHandle>& app);

// ---- process-wide values ----------------------------------------------------------------------

// Accepts a release 500 ms or more after the previous accepted release, and always one that ends a
// recording started since then (a quick tap must not leave the microphone recording). Before its
// first acceptance the previous release counts as 10 s in the past, so the first release is
// accepted. Ignored releases leave the stored time alone. Thread safe.
class ReleaseDebouncer {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  static constexpr std::chrono::milliseconds kMinimumGap{500};

  // `now` reads the clock for accept() (tests stand in their own).
  explicit ReleaseDebouncer(Now now = &Clock::now) : now_(std::move(now)) {}

  // A press, whether or not its recording started.
  void pressed();
  // A press started a recording: the next release ends it and is accepted whenever it comes.
  void recording_started();

  // True, and the release time becomes the stored time, when the release is accepted. A clock
  // reading earlier than the stored time counts as no time passed. The first release after
  // end_hold, before any press, is not accepted: its hold has been ended already.
  bool accept(Clock::time_point now);
  bool accept() { return accept(now_()); }

  // Ends the hold of a recording started since the last accepted release, without its release:
  // true, as for an accepted release at `now`, when there is one; false otherwise.
  bool end_hold(Clock::time_point now);
  bool end_hold() { return end_hold(now_()); }

 private:
  Now now_;
  std::mutex mutex_;
  std::optional<Clock::time_point> last_;
  bool recording_since_last_ = false;
  bool hold_ended_ = false;  // by end_hold, since the last press
};
extern ReleaseDebouncer LAST_HOTKEY_RELEASE;

// The processing threads under way, for a quit (quit.h) to wait for. Thread safe.
class DictationsInFlight {
 public:
  using Clock = std::chrono::steady_clock;

  // A dictation's processing is about to start: a release's thread (main thread) for the release at
  // `released`, or a start's recovery of a recording spoken then (recording_recovery.h); its number.
  std::uint64_t started(std::chrono::system_clock::time_point released);
  // Its recording is on disk (kept_recordings.h): a quit that cannot wait for it leaves it to the
  // next start.
  void recording_kept(std::uint64_t number);
  // Its result was kept for the history (finished_dictations.h), or it failed: a quit loses
  // nothing of it from now on.
  void settled(std::uint64_t number);
  // The thread ended.
  void ended(std::uint64_t number);

  // A quit began: no press is taken from now on.
  void close();
  bool closed() const;

  struct Unsettled {
    std::chrono::system_clock::time_point released;
    bool recording_kept = false;
  };
  // Waits until every processing thread ended (with kSettled: settled) or `deadline` passed;
  // answers those that had not settled by then, oldest first.
  enum class Until { kEnded, kSettled };
  std::vector<Unsettled> wait(Clock::time_point deadline, Until until = Until::kEnded);

 private:
  struct Running {
    std::chrono::system_clock::time_point released;
    bool recording_kept = false;
    bool settled = false;
  };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Running> running_;
  std::uint64_t next_ = 0;
  bool closed_ = false;
};
extern DictationsInFlight DICTATIONS_IN_FLIGHT;

// ---- what the dictation uses, replaceable in tests ---------------------------------------------

struct RecordedAudio {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};

// The shared recorder AUDIO_RECORDER as the dictation uses it. Each call holds the recorder's lock
// for its whole duration. Any thread.
class DictationRecorder {
 public:
  virtual ~DictationRecorder() = default;

  // Starts a recording and calls `while_locked` with the outcome before the lock is released.
  // False, without calling it, when the lock is unusable (an earlier holder failed while holding it).
  virtual bool start(const std::function<void(const talvo::Status& started)>& while_locked) = 0;

  struct Level {
    bool recording = false;
    float value = 0.0f;  // 0.0 to 1.0, meaningful while recording
  };
  // The input level while recording; none when the lock is unusable.
  virtual std::optional<Level> level() = 0;

  // Stops the recording and hands it over with the recorder's own checks ("No audio data
  // recorded", "Audio is too quiet - …", "Recording too short - …"); "Lock error: …" when the lock
  // is unusable.
  virtual talvo::Result<RecordedAudio> stop() = 0;
};

struct DictationServices {
  std::shared_ptr<DictationRecorder> recorder;
  std::function<talvo::Result<std::string>(const std::vector<float>& samples, std::uint32_t sample_rate,
                                           const std::string& language)>
      transcribe;
  std::function<talvo::Result<std::string>(const std::string& text, const std::string& style,
                                           const std::optional<std::string>& custom_prompt,
                                           const std::optional<std::string>& language, const std::string& model_id)>
      rewrite;
  std::function<std::optional<TargetWindow>()> capture_frontmost_window;
  PasteDesktop desktop;  // re-activation, keystroke, the hotkey's hold and the focus a paste holds
  std::function<bool()> paste_permission_granted;
  std::function<std::optional<std::filesystem::path>()> executable_path;
  ReleaseDebouncer* releases = nullptr;
  FinishedDictations* finished = nullptr;  // where a result waits until the history has it
  KeptRecordings* recordings = nullptr;    // where a recording waits until its result is kept; none: memory only
  DictationsInFlight* in_flight = nullptr;
  std::function<void()> stop_rewrites;  // ends running and later rewrites at once (a quit)
  ReleaseOrder* order = nullptr;        // none: each dictation goes its own pace
  DictationIds* ids = nullptr;          // none: ids strictly increase within this process only
};

// The real recorder, recogniser, rewriter and desktop, LAST_HOTKEY_RELEASE, FINISHED_DICTATIONS,
// KEPT_RECORDINGS, DICTATIONS_IN_FLIGHT, RELEASE_ORDER, DICTATION_IDS, HOTKEY_HOLD and PASTE_FOCUS.
DictationServices default_dictation_services();

// One accepted release's dictation as it travels from the release to its paste: everything that
// belongs to it alone.
struct Dictation {
  std::optional<TargetWindow> target;  // the window in front at its press; none: the focus
  ReleaseOrder::Turn turn;             // its place among the dictations under way
  DictationsInFlight* in_flight = nullptr;  // none: no quit waits for it
  std::uint64_t number = 0;                 // its number in in_flight
  std::optional<KeptRecordings::Recording> recording;  // on disk until its result is kept
  // When its window read the pasted text; none until then, and when it did not.
  std::optional<std::chrono::steady_clock::time_point> paste_taken_at;

  // Its result is kept, or it failed: a quit loses nothing of it from now on.
  void settle() const {
    if (in_flight) in_flight->settled(number);
  }
};

// handle_hotkey and end_hotkey_hold with the given services. Main thread.
void handle_hotkey_with(const DictationServices& services, const std::shared_ptr<talvo_shell::AppHandle>& app,
                        talvo_shell::ShortcutState state);
void end_hotkey_hold_with(const DictationServices& services, const std::shared_ptr<talvo_shell::AppHandle>& app);

// The level thread of one press (a detached thread of its own): after 100 ms, sends "audio-level"
// every 16 ms until the recorder stops.
void stream_audio_levels(const DictationServices& services, const std::shared_ptr<talvo_shell::AppHandle>& app);

// Stops the recorder, keeps the recording on disk (services.recordings, into dictation.recording),
// transcribes in the selected language, rewrites in the selected style (not for "raw"; a failed
// rewrite keeps the transcription and sets formatWarning) and builds the "hotkey-complete" payload.
// The error is the first failing step's text. Each step waits for its turn in dictation.turn. Any
// thread but the main one: it waits for the recorder's stop and the models.
talvo::Result<talvo::Json> process_hotkey_recording(const DictationServices& services, Dictation& dictation);
talvo::Result<talvo::Json> process_hotkey_recording(const DictationServices& services);

// The processing thread of one accepted release (a detached thread of its own): process, then, at
// its turn to deliver, keep the result until the history has it (the dictation settles), copy,
// paste into the dictation's own window through the main thread of the window "main", report, and
// wait until that window has read the text (paste_delivery.h).
void deliver_hotkey_result(const DictationServices& services, const std::shared_ptr<talvo_shell::AppHandle>& app,
                           Dictation dictation = {});

// ---- payload helpers ---------------------------------------------------------------------------

// UTC time as RFC 3339 with a numeric zero offset: "2024-05-01T09:03:07.123+00:00". The fraction
// is left out when zero, otherwise written with 3, 6 or 9 digits, the fewest that show it exactly.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// The "auto-paste-blocked" payload: `reason` and `executablePath` (null without a path; bytes
// that are not UTF-8 become U+FFFD).
talvo::Json auto_paste_blocked_payload(const std::string& reason, const std::optional<std::filesystem::path>& executable);

}  // namespace talvo_lib
