#include "talvo_lib/dictation.h"

#include <malloc.h>

#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include <talvo/text.h>

#include "talvo_lib/llm/llm.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/overlay.h"

namespace talvo_lib {

using logging::field;
using talvo::Json;
using talvo_shell::AppHandle;

ReleaseDebouncer LAST_HOTKEY_RELEASE;
DictationsInFlight DICTATIONS_IN_FLIGHT;

namespace {

constexpr auto kFirstLevelDelay = std::chrono::milliseconds(100);
constexpr auto kLevelInterval = std::chrono::milliseconds(16);
constexpr auto kDelayBeforePaste = std::chrono::milliseconds(100);
// The longest a press waits for the stops of earlier releases (each holds the recorder for 50 ms).
constexpr auto kLongestWaitForEarlierStops = std::chrono::seconds(2);

constexpr const char* kNoMainWindowReason = "Could not locate main window; paste was skipped.";
// What the pages show in the auto-paste alert: on X11 the paste needs a display that accepts
// simulated keystrokes (the XTest extension).
constexpr const char* kNoPermissionReason =
    "Talvo cannot send keystrokes on this display (no XTest extension); paste was skipped.";

// Runs `body` on a detached thread; nothing escapes it as an exception.
template <class Body>
void run_detached(const char* name, Body body) {
  try {
    std::thread([name, body = std::move(body)]() mutable {
      try {
        body();
      } catch (const std::exception& e) {
        TALVO_ERROR(std::string(name) + " failed", field("error", std::string(e.what())));
      } catch (...) {
        TALVO_ERROR(std::string(name) + " failed");
      }
    }).detach();
  } catch (const std::exception& e) {
    TALVO_ERROR(std::string("Could not start ") + name, field("error", std::string(e.what())));
  }
}

// A settings value for the dictation path: an unusable lock reads as the setting's default.
template <class T>
T read_setting(const Setting<T>& setting, T fallback) {
  return setting.get().value_or(std::move(fallback));
}

void press(const DictationServices& services, const std::shared_ptr<AppHandle>& app) {
  if (services.in_flight && services.in_flight->closed()) {
    TALVO_INFO("Hotkey pressed while Talvo quits - ignored");
    return;
  }
  TALVO_INFO("Hotkey pressed - starting recording");
  std::optional<TargetWindow> target = services.capture_frontmost_window();
  // A window that a paste brought forward a moment ago is not the one the user chose.
  if (services.desktop.focus) target = services.desktop.focus->press_target(target);
  TALVO_INFO("Hotkey press: captured target PID", field("pid", target ? target->pid : std::nullopt),
             field("window", target ? std::optional<std::uint32_t>(target->window) : std::nullopt));
  if (services.desktop.hold) services.desktop.hold->pressed(target);
  services.releases->pressed();
  // An earlier release's processing thread stops the recorder and takes its recording; a start
  // before that stop would hand this press's sound to the earlier dictation and leave this one none.
  if (services.order &&
      !services.order->wait_all_left(ReleaseOrder::Stage::Stop,
                                     std::chrono::steady_clock::now() + kLongestWaitForEarlierStops))
    TALVO_WARN("Hotkey press: an earlier dictation has not stopped its recording yet");

  bool locked = services.recorder->start([&](const talvo::Status& started) {
    if (started) {
      services.releases->recording_started();
      show_overlay_centered(app);
      app->emit("hotkey-recording-started", nullptr);
      run_detached("Audio level streaming", [services, app] { stream_audio_levels(services, app); });
    } else {
      TALVO_ERROR("Failed to start recording", field("error", started.error()));
      show_overlay_centered(app);
      app->emit("hotkey-error", "Failed to start recording: " + started.error());
    }
  });
  if (!locked) {
    TALVO_ERROR("Failed to lock audio recorder");
    app->emit("hotkey-error", "Failed to access audio recorder");
  }
}

// What an accepted release does: the processing thread stops the recorder and delivers. The
// dictation takes its press's target and its place in the release order here, on the main thread,
// where presses and releases come one at a time in their order.
void process_recording(const DictationServices& services, const std::shared_ptr<AppHandle>& app) {
  app->emit("hotkey-processing", nullptr);
  Dictation dictation;
  if (services.desktop.hold) dictation.target = services.desktop.hold->target();
  if (services.order) dictation.turn = services.order->take();
  dictation.in_flight = services.in_flight;
  if (dictation.in_flight) dictation.number = dictation.in_flight->started(std::chrono::system_clock::now());
  run_detached("Hotkey processing", [services, app, dictation = std::move(dictation)]() mutable {
    struct EndNotice {  // also when the processing throws
      DictationsInFlight* in_flight;
      std::uint64_t number;
      ~EndNotice() {
        if (in_flight) in_flight->ended(number);
      }
    } end_notice{dictation.in_flight, dictation.number};
    deliver_hotkey_result(services, app, std::move(dictation));
    // The models' working memory of this dictation is free again: give back what the allocator
    // would keep in its arenas, so the process stays as small after many dictations as after one.
    malloc_trim(0);
  });
}

void release(const DictationServices& services, const std::shared_ptr<AppHandle>& app) {
  if (services.desktop.hold) services.desktop.hold->ended();  // the hotkey is up, whatever becomes of the release
  // The quit processed the hold it ended itself; any later release belongs to a press it ignored.
  if (services.in_flight && services.in_flight->closed()) {
    TALVO_INFO("Hotkey released while Talvo quits - ignored");
    return;
  }
  if (!services.releases->accept()) {
    TALVO_INFO("Hotkey release debounced - skipping duplicate");
    return;
  }
  TALVO_INFO("Hotkey released - processing");
  process_recording(services, app);
}

// Pastes into the dictation's own window, or reports why nothing can be pasted; the keystroke
// when one was sent. Runs only after the text is on the clipboard.
std::optional<SentPaste> paste_into_target(const DictationServices& services, const std::shared_ptr<AppHandle>& app,
                                           const Dictation& dictation) {
  bool enabled = read_setting(AUTO_PASTE_ENABLED, false);
  TALVO_INFO("Checking auto-paste setting", field("auto_paste_enabled", enabled));
  if (!enabled) return std::nullopt;

  if (!services.paste_permission_granted()) {
    auto executable = services.executable_path();
    std::optional<std::string> shown;
    if (executable) shown = executable->string();
    TALVO_WARN("Auto-paste blocked: the display accepts no simulated keystrokes (XTest)", field("executable", shown));
    (void)AUTO_PASTE_ENABLED.set(false);  // until the user turns it on again or the process restarts
    app->emit("auto-paste-blocked", auto_paste_blocked_payload(kNoPermissionReason, executable));
    return std::nullopt;
  }

  std::this_thread::sleep_for(kDelayBeforePaste);
  // Keystrokes are posted from the main thread only; this thread never posts them itself.
  auto main = app->get_window("main");
  if (!main) {
    TALVO_WARN("Auto-paste blocked: could not find main window to run on main thread");
    app->emit("auto-paste-blocked", auto_paste_blocked_payload(kNoMainWindowReason, services.executable_path()));
    return std::nullopt;
  }
  return send_paste(services.desktop, *main, app->clipboard(), dictation.target);
}

}  // namespace

void ReleaseDebouncer::pressed() {
  std::lock_guard lock(mutex_);
  hold_ended_ = false;
}

void ReleaseDebouncer::recording_started() {
  std::lock_guard lock(mutex_);
  recording_since_last_ = true;
}

bool ReleaseDebouncer::accept(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (std::exchange(hold_ended_, false)) return false;
  if (last_ && !recording_since_last_) {
    auto elapsed = now > *last_ ? now - *last_ : Clock::duration::zero();
    if (elapsed < kMinimumGap) return false;
  }
  last_ = now;
  recording_since_last_ = false;
  return true;
}

bool ReleaseDebouncer::end_hold(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!recording_since_last_) return false;
  last_ = now;
  recording_since_last_ = false;
  hold_ended_ = true;
  return true;
}

std::uint64_t DictationsInFlight::started(std::chrono::system_clock::time_point released) {
  std::lock_guard lock(mutex_);
  running_[++next_] = Running{released};
  return next_;
}

void DictationsInFlight::recording_kept(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  if (auto found = running_.find(number); found != running_.end()) found->second.recording_kept = true;
}

void DictationsInFlight::settled(std::uint64_t number) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = running_.find(number); found != running_.end()) found->second.settled = true;
  }
  changed_.notify_all();
}

void DictationsInFlight::ended(std::uint64_t number) {
  {
    std::lock_guard lock(mutex_);
    running_.erase(number);
  }
  changed_.notify_all();
}

void DictationsInFlight::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

bool DictationsInFlight::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::vector<DictationsInFlight::Unsettled> DictationsInFlight::wait(Clock::time_point deadline, Until until) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] {
    if (until == Until::kEnded) return running_.empty();
    for (const auto& [number, running] : running_)
      if (!running.settled) return false;
    return true;
  });
  std::vector<Unsettled> unsettled;
  for (const auto& [number, running] : running_)
    if (!running.settled) unsettled.push_back({running.released, running.recording_kept});
  return unsettled;
}

void handle_hotkey_with(const DictationServices& services, const std::shared_ptr<AppHandle>& app,
                        talvo_shell::ShortcutState state) {
  if (state == talvo_shell::ShortcutState::Pressed) {
    press(services, app);
  } else {
    release(services, app);
  }
}

void end_hotkey_hold_with(const DictationServices& services, const std::shared_ptr<AppHandle>& app) {
  if (services.desktop.hold) services.desktop.hold->ended();
  if (!services.releases->end_hold()) return;
  TALVO_INFO("Hotkey hold ended without its release (a new hotkey, or a quit) - processing");
  process_recording(services, app);
}

void stream_audio_levels(const DictationServices& services, const std::shared_ptr<AppHandle>& app) {
  TALVO_DEBUG("Audio level streaming thread started");
  std::this_thread::sleep_for(kFirstLevelDelay);
  while (true) {
    auto level = services.recorder->level();
    if (!level) break;  // the recorder's lock is unusable
    if (!level->recording) {
      TALVO_DEBUG("Recording stopped, exiting audio level thread");
      break;
    }
    app->emit("audio-level", talvo::float32_json(level->value));
    std::this_thread::sleep_for(kLevelInterval);
  }
  TALVO_DEBUG("Audio level streaming stopped");
}

talvo::Result<Json> process_hotkey_recording(const DictationServices& services) {
  Dictation on_its_own;
  return process_hotkey_recording(services, on_its_own);
}

talvo::Result<Json> process_hotkey_recording(const DictationServices& services, Dictation& dictation) {
  using Stage = ReleaseOrder::Stage;
  ReleaseOrder::Turn& turn = dictation.turn;
  turn.enter(Stage::Stop);
  TALVO_TRY(recording, services.recorder->stop());
  const auto stopped_at = std::chrono::system_clock::now();

  // From here on what the user spoke outlives a quit cut short, a crash or a kill: a later start
  // transcribes it. A failed write (a full disk) leaves the dictation in memory, as before.
  turn.enter(Stage::KeepRecording);
  if (services.recordings) {
    if (auto kept = services.recordings->keep(recording.samples, recording.sample_rate, stopped_at)) {
      dictation.recording = std::move(*kept);
      if (dictation.in_flight) dictation.in_flight->recording_kept(dictation.number);
    }
  }
  TALVO_INFO("Hotkey: Transcribing audio", field("samples", recording.samples.size()),
             field("sample_rate", recording.sample_rate));

  const std::string language = read_setting(SELECTED_LANGUAGE, std::string("en"));
  turn.enter(Stage::Transcription);
  TALVO_TRY(transcribed, services.transcribe(recording.samples, recording.sample_rate, language));
  const std::string raw_text = transcribed;
  TALVO_DEBUG("Hotkey: Raw transcription", field("raw_text", raw_text));

  // Read after the transcription, so a style chosen meanwhile already applies to this dictation.
  const std::string flavor = read_setting(SELECTED_FLAVOR, std::string("basic"));
  const std::string model_id = read_setting(SELECTED_LLM_MODEL, std::string("gemma-2-2b"));
  const std::optional<std::string> custom_prompt = read_setting(CUSTOM_STYLE_PROMPT, std::optional<std::string>());

  std::string formatted_text = raw_text;
  std::optional<std::string> warning;
  turn.enter(Stage::Rewrite);  // also for "raw": the id below follows the release order
  if (flavor != "raw") {
    auto rewritten = services.rewrite(raw_text, flavor, custom_prompt, language, model_id);
    // An empty answer would replace the user's words with nothing: keep them, as for any failure.
    if (rewritten && rewritten->empty()) rewritten = talvo::err(llm::kEmptyRewrite);
    if (rewritten) {
      formatted_text = *rewritten;
    } else {
      TALVO_ERROR("LLM formatting failed, using raw text", field("error", rewritten.error()));
      warning = rewritten.error();
    }
  }
  TALVO_DEBUG("Hotkey: Formatted text", field("formatted_text", formatted_text));

  const std::string timestamp = rfc3339_utc(std::chrono::system_clock::now());
  static DictationIds ids_of_this_process;
  const std::string id = (services.ids ? *services.ids : ids_of_this_process).next(std::chrono::system_clock::now());

  talvo::SortedJson payload = talvo::SortedJson::object();  // keys go out in byte order
  payload["id"] = id;
  payload["timestamp"] = timestamp;
  payload["rawText"] = raw_text;
  payload["formattedText"] = formatted_text;
  payload["flavor"] = flavor;
  payload["language"] = language;
  payload["modelId"] = model_id;
  payload["formatWarning"] = warning ? talvo::SortedJson(*warning) : talvo::SortedJson(nullptr);
  return Json(payload);
}

void deliver_hotkey_result(const DictationServices& services, const std::shared_ptr<AppHandle>& app,
                           Dictation dictation) {
  auto payload = process_hotkey_recording(services, dictation);
  // Reported, kept, copied and pasted after every earlier dictation: the clipboard, the history and
  // the target windows get them in the order they were spoken.
  dictation.turn.enter(ReleaseOrder::Stage::Delivery);
  if (!payload) {
    if (dictation.recording && !later_start_may_transcribe(payload.error()))
      services.recordings->discard(*dictation.recording);
    dictation.settle();
    TALVO_ERROR("Hotkey processing error", field("error", payload.error()));
    app->emit("hotkey-error", payload.error());
    return;
  }
  // Kept first, on disk, until the main page has saved it: also when the page misses the event,
  // its save fails, or the process ends before the delivery below is done.
  // Its recording goes once the result is on disk (or in the history), not before.
  std::function<void()> discard_recording;
  if (dictation.recording)
    discard_recording = [recordings = services.recordings, recording = *dictation.recording] {
      recordings->discard(recording);
    };
  if (services.finished) {
    (void)services.finished->keep(*payload, std::move(discard_recording));
  } else if (discard_recording) {
    discard_recording();
  }
  dictation.settle();

  const std::string text = (*payload)["formattedText"].get<std::string>();
  TALVO_INFO("Writing formatted text to clipboard", field("chars", text.size()));
  std::optional<SentPaste> sent;
  if (auto copied = app->clipboard().write_text(text); copied) {
    sent = paste_into_target(services, app, dictation);
  } else {
    TALVO_ERROR("Failed to copy to clipboard", field("error", copied.error()));  // nothing is pasted
  }
  app->emit("hotkey-complete", *payload);
  // The delivery (and with it the turn that lets the next dictation write the clipboard) ends once
  // the window has read this text.
  if (auto main = app->get_window("main"); sent && main)
    dictation.paste_taken_at = finish_paste(services.desktop, *main, app->clipboard(), *sent);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto nanos_since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
  const auto day = floor<days>(nanos_since_epoch);
  const year_month_day date{sys_days{day}};
  const hh_mm_ss clock{nanos_since_epoch - day};
  const long long fraction = clock.subseconds().count();  // 0 .. 999'999'999

  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                             static_cast<long long>(clock.seconds().count()));
  if (fraction != 0) {
    if (fraction % 1'000'000 == 0) {
      length += std::snprintf(text + length, sizeof text - length, ".%03lld", fraction / 1'000'000);
    } else if (fraction % 1'000 == 0) {
      length += std::snprintf(text + length, sizeof text - length, ".%06lld", fraction / 1'000);
    } else {
      length += std::snprintf(text + length, sizeof text - length, ".%09lld", fraction);
    }
  }
  return std::string(text, static_cast<std::size_t>(length)) + "+00:00";
}

Json auto_paste_blocked_payload(const std::string& reason, const std::optional<std::filesystem::path>& executable) {
  Json payload = Json::object();
  payload["reason"] = reason;
  payload["executablePath"] = executable ? Json(talvo::utf8_lossy(executable->string())) : Json(nullptr);
  return payload;
}

}  // namespace talvo_lib
