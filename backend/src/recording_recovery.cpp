#define TALVO_LOG_TARGET "talvo_lib::recording_recovery"
#include "talvo_lib/recording_recovery.h"

#include <exception>
#include <thread>
#include <utility>

#include "talvo_lib/kept_recordings.h"
#include "talvo_lib/logging.h"

namespace talvo_lib {

using logging::field;

namespace {

// Hands a kept recording to the dictation's processing as its recorder's stop would.
class KeptRecordingPlayer : public DictationRecorder {
 public:
  explicit KeptRecordingPlayer(std::vector<float> samples) : samples_(std::move(samples)) {}
  bool start(const std::function<void(const talvo::Status&)>&) override { return false; }
  std::optional<Level> level() override { return Level{}; }
  talvo::Result<RecordedAudio> stop() override { return RecordedAudio{samples_, KeptRecordings::kSampleRate}; }

 private:
  std::vector<float> samples_;
};

enum class Outcome { kDone, kWaitForLaterStart };

Outcome recover_one(const DictationServices& services, const std::shared_ptr<talvo_shell::AppHandle>& app,
                    const KeptRecordings::Recording& recording) {
  KeptRecordings& recordings = *services.recordings;
  const std::string file = recording.file.filename().string();
  auto samples = recordings.read(recording);
  if (!samples) {
    auto aside = recordings.set_aside(recording);
    TALVO_ERROR("A recording kept by an earlier run cannot be read; it is set aside", field("file", file),
                field("error", samples.error()), field("kept_as", aside ? aside->string() : "(rename failed: " + aside.error() + ")"));
    return Outcome::kDone;
  }

  DictationServices replay = services;
  replay.recorder = std::make_shared<KeptRecordingPlayer>(std::move(*samples));
  replay.recordings = nullptr;  // it is on disk already
  replay.order = nullptr;       // it goes its own pace beside the dictations of this run
  auto payload = process_hotkey_recording(replay);
  if (!payload) {
    if (later_start_may_transcribe(payload.error())) {
      TALVO_INFO("A recording kept by an earlier run cannot be transcribed now; it waits for a later start",
                 field("file", file), field("error", payload.error()));
      return Outcome::kWaitForLaterStart;
    }
    TALVO_INFO("A recording kept by an earlier run holds no speech; it is removed", field("file", file),
               field("error", payload.error()));
    recordings.discard(recording);
    return Outcome::kDone;
  }

  // The history places it by the time it was spoken.
  (*payload)["timestamp"] = rfc3339_utc(recording.stopped_at);
  const std::string id = (*payload)["id"].get<std::string>();
  if (services.finished) {
    (void)services.finished->keep(*payload, [&recordings, recording] { recordings.discard(recording); });
  }
  TALVO_INFO("A dictation recorded before Talvo last ended is transcribed and waits for the history",
             field("file", file), field("id", id));
  app->emit(kDictationRecoveredEvent, *payload);
  return Outcome::kDone;
}

}  // namespace

void recover_kept_recordings(const DictationServices& services, const std::shared_ptr<talvo_shell::AppHandle>& app) {
  if (!services.recordings) return;
  DictationsInFlight* in_flight = services.in_flight;
  for (const auto& recording : services.recordings->left_by_earlier_runs()) {
    if (in_flight && in_flight->closed()) return;  // a quit: the rest wait for the next start
    // A quit waits for it as for any dictation under way, so that the process does not end under
    // its transcription; the recording stays on disk until its result is kept.
    struct InFlight {
      DictationsInFlight* in_flight;
      std::uint64_t number;
      ~InFlight() {
        if (!in_flight) return;
        in_flight->settled(number);
        in_flight->ended(number);
      }
    } counted{in_flight, in_flight ? in_flight->started(recording.stopped_at) : 0};
    if (in_flight) in_flight->recording_kept(counted.number);
    // The ones after it wait too, so that they keep the order in which they were spoken.
    if (recover_one(services, app, recording) == Outcome::kWaitForLaterStart) return;
  }
}

void start_recovering_kept_recordings(const std::shared_ptr<talvo_shell::AppHandle>& app) {
  DictationServices services = default_dictation_services();
  // Most starts find nothing: they start no thread, and none outlives a quick end of the process.
  if (!services.recordings || services.recordings->left_by_earlier_runs().empty()) return;
  try {
    std::thread([app, services = std::move(services)] {
      try {
        recover_kept_recordings(services, app);
      } catch (const std::exception& e) {
        TALVO_ERROR("Recovering the kept recordings failed", field("error", std::string(e.what())));
      }
    }).detach();
  } catch (const std::exception& e) {
    TALVO_ERROR("Could not start recovering the kept recordings", field("error", std::string(e.what())));
  }
}

}  // namespace talvo_lib
