// The recording commands: record and transcribe through the shared recorder without the hotkey's
// side effects (no windows, events, clipboard, paste or history).
//
//   start_recording                 -> "Recording started"
//   stop_recording                  -> the WAV file as an array of byte values
//   stop_recording_and_transcribe   -> {"transcription": text, "wav_bytes": [byte values]}
//
// The transcription may wait for another one, or for the speech model's load: that command runs on
// a thread of its own and lets go of the recorder first, since the main thread's presses take it.
#include "talvo_lib/audio.h"
#include "talvo_lib/commands.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/module_commands.h"
#include "talvo_lib/settings.h"
#include "talvo_lib/transcribe.h"

namespace talvo_lib {
namespace {

using audio::AUDIO_RECORDER;
using audio::AudioRecorder;
using logging::field;

CommandResult start_recording() {
  TALVO_RETURN_IF_ERROR(AUDIO_RECORDER.with_locked([](AudioRecorder& recorder) { return recorder.start_recording(); }));
  return Json("Recording started");
}

CommandResult stop_recording() {
  TALVO_TRY(wav, AUDIO_RECORDER.with_locked([](AudioRecorder& recorder) { return recorder.stop_recording(); }));
  return Json(wav);  // an array of numbers, one per byte
}

CommandResult stop_recording_and_transcribe() {
  TALVO_TRY(recording, AUDIO_RECORDER.with_locked([](AudioRecorder& recorder) {
    return recorder.stop_recording_with_samples();
  }));
  TALVO_INFO("Transcribing audio", field("samples", recording.samples.size()),
             field("sample_rate", recording.sample_rate));

  TALVO_TRY(language, SELECTED_LANGUAGE.get());

  TALVO_TRY(text, transcribe::transcribe_audio(recording.samples, recording.sample_rate, language));
  TALVO_INFO("Transcription complete", field("transcription", text));

  Json answer = Json::object();
  answer["transcription"] = text;
  answer["wav_bytes"] = recording.wav_bytes;
  return answer;
}

}  // namespace

void register_recording_commands(CommandRegistry& registry) {
  registry.add_sync("start_recording", [](const CommandContext&, const ArgReader&) { return start_recording(); });
  registry.add_sync("stop_recording", [](const CommandContext&, const ArgReader&) { return stop_recording(); });
  registry.add_async("stop_recording_and_transcribe",
                    [](const CommandContext&, const ArgReader&) { return stop_recording_and_transcribe(); });
}

}  // namespace talvo_lib
