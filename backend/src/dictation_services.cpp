// The dictation wired to the real pieces: AUDIO_RECORDER, the speech recogniser, the language-model
// rewrite, the desktop (target window, paste keystroke, keyboard state) and LAST_HOTKEY_RELEASE.
#include <talvo_platform/paths.h>

#include "talvo_lib/audio.h"
#include "talvo_lib/dictation.h"
#include "talvo_lib/hotkey.h"
#include "talvo_lib/llm/llm.h"
#include "talvo_lib/target_app.h"
#include "talvo_lib/transcribe.h"
#include "talvo_lib/transcriptions.h"

namespace talvo_lib {
namespace {

// The ids that earlier runs gave out and that may still name a dictation: the history's and those
// of the dictations not saved yet.
std::vector<std::string> ids_given_before() {
  std::vector<std::string> ids;
  if (auto history = transcriptions::load_transcriptions())
    for (const auto& record : *history) ids.push_back(record.id);
  for (const auto& payload : FINISHED_DICTATIONS.unsaved()) ids.push_back(payload.value("id", std::string()));
  return ids;
}

class SharedDictationRecorder : public DictationRecorder {
 public:
  bool start(const std::function<void(const talvo::Status&)>& while_locked) override {
    auto locked = audio::AUDIO_RECORDER.with_locked([&](audio::AudioRecorder& recorder) -> talvo::Status {
      while_locked(recorder.start_recording());
      return {};
    });
    return locked.ok();
  }

  std::optional<Level> level() override {
    auto level = audio::AUDIO_RECORDER.with_locked([](audio::AudioRecorder& recorder) -> talvo::Result<Level> {
      if (!recorder.is_recording()) return Level{};
      return Level{true, recorder.get_current_level()};
    });
    if (!level) return std::nullopt;
    return *level;
  }

  talvo::Result<RecordedAudio> stop() override {
    bool reached = false;  // tells the recorder's own errors from an unusable lock
    auto taken = audio::AUDIO_RECORDER.with_locked(
        [&](audio::AudioRecorder& recorder) -> talvo::Result<audio::RecordingWithSamples> {
          reached = true;
          return recorder.stop_recording_with_samples();
        });
    if (!taken) return talvo::err(reached ? taken.error() : "Lock error: " + taken.error());
    return RecordedAudio{std::move(taken->samples), taken->sample_rate};
  }
};

}  // namespace

DictationIds DICTATION_IDS(&ids_given_before);

DictationServices default_dictation_services() {
  DictationServices services;
  services.recorder = std::make_shared<SharedDictationRecorder>();
  services.transcribe = transcribe::transcribe_audio;
  services.rewrite = [](const std::string& text, const std::string& style, const std::optional<std::string>& prompt,
                        const std::optional<std::string>& language, const std::string& model_id) {
    return llm::format_text(text, style, prompt, language, model_id);  // the overload without statistics
  };
  services.capture_frontmost_window = capture_frontmost_window;
  services.desktop = default_paste_desktop();
  services.paste_permission_granted = paste_permission_granted;
  services.executable_path = talvo_platform::executable_path;
  services.releases = &LAST_HOTKEY_RELEASE;
  services.finished = &FINISHED_DICTATIONS;
  services.recordings = &KEPT_RECORDINGS;
  services.in_flight = &DICTATIONS_IN_FLIGHT;
  services.stop_rewrites = llm::stop_rewrites;
  services.order = &RELEASE_ORDER;
  services.ids = &DICTATION_IDS;
  return services;
}

PasteDesktop default_paste_desktop() {
  PasteDesktop desktop;
  desktop.frontmost_window = frontmost_window;
  desktop.reactivate_window = reactivate_window;
  desktop.simulate_paste = simulate_paste;
  desktop.hotkey_modifiers_down = [] {
    // The hotkey of this moment: a change meanwhile ended the hold of the old one.
    auto hotkey = parse_hotkey_string(CONFIGURED_HOTKEY.get().value_or("Alt+Space"));
    return hotkey && modifiers_down(hotkey->modifiers);
  };
  desktop.hold = &HOTKEY_HOLD;
  desktop.focus = &PASTE_FOCUS;
  return desktop;
}

namespace {

// The services behind the registered hotkey, made on first use.
const DictationServices& hotkey_services() {
  static const DictationServices services = default_dictation_services();
  return services;
}

}  // namespace

void handle_hotkey(const std::shared_ptr<talvo_shell::AppHandle>& app, const talvo_shell::Shortcut&,
                   talvo_shell::ShortcutState state) {
  handle_hotkey_with(hotkey_services(), app, state);
}

void end_hotkey_hold(const std::shared_ptr<talvo_shell::AppHandle>& app) { end_hotkey_hold_with(hotkey_services(), app); }

}  // namespace talvo_lib
