// Writes a speech model file of random weights in whisper.cpp's own binary model format, which
// whisper.cpp loads and runs like a trained model (its output is gibberish, or nothing at all).
// Tests and the benchmark make their models with it, since no model can be downloaded here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <talvo/result.h>

namespace talvo_tools {

struct WhisperDims {
  std::int32_t n_vocab = 51865;  // 51865 and more: multilingual, so every language code is accepted
  std::int32_t n_audio_ctx = 1500;
  std::int32_t n_audio_state = 128;
  std::int32_t n_audio_head = 2;
  std::int32_t n_audio_layer = 2;
  std::int32_t n_text_ctx = 448;  // whisper.cpp decodes at most half of it per window
  std::int32_t n_text_state = 128;
  std::int32_t n_text_head = 2;
  std::int32_t n_text_layer = 3;  // not 2: whisper.cpp takes two-layer decoders for distilled models
  std::int32_t n_mels = 80;
  bool f16 = true;  // the large matrices in 16-bit floats, as the published models store them
};

// "small": quick to run, yet larger than 10,000,000 bytes (about 16 MB).
// "base": the dimensions of the published base model (about 148 MB), for realistic timings.
std::optional<WhisperDims> whisper_dims_named(std::string_view name);

// Writes the file (replacing it). Same dims and seed give the same bytes.
// Returns the number of bytes written, or the reason it failed.
talvo::Result<std::uint64_t> write_whisper_model(const std::filesystem::path& path, const WhisperDims& dims,
                                                 std::uint64_t seed = 1);

}  // namespace talvo_tools
