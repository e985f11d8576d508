// The recording commands: record and transcribe through the shared recorder without the hotkey's
// side effects (no windows, events, clipboard, paste or history).
//
//   start_recording                 -> "Recording started"
//   stop_recording                  -> the WAV file as an array of byte values
//   stop_recording_and_transcribe   -> {"transcription": text, "wav_bytes": [byte values]}
#pragma once

namespace talvo_lib {

class CommandRegistry;

// Synchronous commands; each holds AUDIO_RECORDER for its whole run (stop_recording_and_transcribe
// also while it transcribes).
void register_recording_commands(CommandRegistry& registry);

}  // namespace talvo_lib
