// Small generated model files as bytes, for tests that serve, damage or check them: a speech model
// of the smallest dimensions whisper.cpp accepts (about 1 MB) and the "tiny" language model.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "gguf_model_writer.h"
#include "support/data_home.h"
#include "whisper_model_writer.h"

namespace talvo_test {

// Writes the model to `path` and answers its bytes.
inline std::string generated_speech_model(const std::filesystem::path& path) {
  talvo_tools::WhisperDims dims;
  dims.n_audio_state = dims.n_text_state = 16;
  dims.n_audio_head = dims.n_text_head = 1;
  dims.n_audio_layer = dims.n_text_layer = 1;
  if (auto written = talvo_tools::write_whisper_model(path, dims); !written) throw std::runtime_error(written.error());
  return read_file(path);
}

inline std::string generated_language_model(const std::filesystem::path& path) {
  auto written = talvo_tools::write_gguf_model(path, *talvo_tools::gguf_spec_named("tiny"));
  if (!written) throw std::runtime_error(written.error());
  return read_file(path);
}

}  // namespace talvo_test
