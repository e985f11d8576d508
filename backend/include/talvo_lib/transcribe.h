// Speech recognition on this machine with whisper.cpp: finds the speech model file, loads it once
// for the life of the process, and turns a finished recording into one line of text.
//
//   auto text = transcribe::transcribe_audio(samples, 44100, "en");   // text, or the error text
//
// The loaded model is shared; transcriptions run one at a time (each makes its own decoding
// state). A failed load or transcription leaves nothing behind: the next call starts afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <talvo/result.h>

#include "talvo_lib/model_admission.h"

namespace talvo_lib::transcribe {

inline constexpr const char* kNoSpeechDetected = "No speech detected";
// The start of the load's error when its thread cannot start (the machine's limits, not the file).
inline constexpr const char* kCannotSpawnLoader = "Failed to spawn model loading thread: ";

// The first model file that exists, in this order: the application data folder's
// models/whisper-base.bin (the catalog download) and models/ggml-base.bin; models/ggml-base.bin in
// the working directory; the back-end folder's models/ggml-base.bin, relative and absolute; the
// Resources folder two levels above the executable (models/ggml-base.bin, ggml-base.bin); the
// executable's folder (models/ggml-base.bin, ggml-base.bin). Any kind of entry counts, a folder
// too. Never fails, takes no lock; safe from any thread.
std::optional<std::filesystem::path> find_whisper_model_path();

// Loads the model unless one is loaded already: on a thread with a 32 MiB stack, which the
// caller waits for. Concurrent callers wait for the one that loads. A file whose structure is
// damaged, or that ends the model check program's trial, is refused before whisper.cpp reads it
// in this process ("Speech model file is damaged: " + reason; model_admission.h).
// Safe from any thread.
talvo::Status init_whisper();

// The model check program's trial of a speech model file: loads it as init_whisper does (without
// the search and the checks) and transcribes one second of silence (a few tokens, no second pass
// at a higher temperature); frees it again. A failure holds the load's or the transcription's
// text ("No speech detected" is a pass), blamed on the machine when the loader thread or the
// decoding state could not be had.
model_admission::TrialResult trial_speech_model(const std::filesystem::path& path);

// Loads the model when needed, converts `samples` (mono, at `sample_rate`) to 16 kHz and runs
// whisper.cpp with talvo_platform::worker_threads() threads in `language` ("es-ES" is passed as
// "es"). The text is never empty and has no line breaks; noise tags such as "[Music]" are removed.
// Safe from any thread; callers queue for the model.
talvo::Result<std::string> transcribe_audio(const std::vector<float>& samples, std::uint32_t sample_rate,
                                            const std::string& language);
// The same with `threads` whisper.cpp threads (0: the application's), for the benchmark.
talvo::Result<std::string> transcribe_audio_on_threads(const std::vector<float>& samples, std::uint32_t sample_rate,
                                                       const std::string& language, int threads);

// ---- steps of a transcription, exposed for their tests ----------------------------------------

// Called in every transcription while it holds the loaded model, before whisper.cpp runs (the
// tests hold a transcription there to see what waits for it); none by default. Any thread.
void set_transcription_hook(std::function<void()> hook);

// Linear interpolation to 16,000 samples per second, in 32-bit floats.
std::vector<float> resample_to_16k(const std::vector<float>& samples, std::uint32_t sample_rate);

// Trims, removes the noise tags whisper emits for non-speech, and collapses white space
// (Unicode white space included) to single spaces.
std::string clean_transcript(const std::string& text);

// The message of a search that found nothing; it lists the three development locations.
std::string model_not_found_message();

// The language and initial prompt that a language code is transcribed with.
struct LanguageSetting {
  std::string language;
  std::string initial_prompt;
};
LanguageSetting language_setting(const std::string& language);

}  // namespace talvo_lib::transcribe
