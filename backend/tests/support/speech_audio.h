// Speech and silence for the speech tests: spoken text made by espeak-ng, WAV files read back
// into samples, sound played into the test sound server's "mic" sink (whose monitor is the
// default input there), and random-weight speech models.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "whisper_model_writer.h"

namespace talvo_test {

struct Wav {
  std::vector<float> samples;  // mono
  std::uint32_t sample_rate = 0;
  double seconds() const { return sample_rate ? static_cast<double>(samples.size()) / sample_rate : 0.0; }
};

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline void run_or_throw(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// espeak-ng's voice as a 16-bit mono WAV file (22,050 Hz).
inline void write_speech_wav(const std::filesystem::path& path, const std::string& text,
                             const std::string& voice = "en") {
  run_or_throw("espeak-ng -v " + voice + " -w " + shell_quote(path.string()) + " " + shell_quote(text));
}

// A 16-bit mono PCM WAV file of the given samples.
inline void write_wav(const std::filesystem::path& path, const std::vector<float>& samples, std::uint32_t rate) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(data);
  for (float s : samples) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(s * 32767.0f)));
}

// Reads a 16-bit PCM WAV file (any channel count, mixed down to mono).
inline Wav read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto number = [&](std::size_t at, std::size_t size) {
    if (at + size > bytes.size()) throw std::runtime_error("truncated WAV file");
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, size);  // little-endian, as this machine
    return value;
  };
  auto u32 = [&](std::size_t at) { return number(at, 4); };
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(number(at, 2)); };
  if (bytes.size() < 12 || std::string(bytes.data(), 4) != "RIFF") throw std::runtime_error("not a WAV file");
  Wav wav;
  std::uint16_t channels = 1;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(&bytes[at], 4);
    std::size_t length = u32(at + 4);
    if (id == "fmt ") {
      channels = u16(at + 10);
      wav.sample_rate = u32(at + 12);
    } else if (id == "data") {
      length = std::min(length, bytes.size() - at - 8);  // espeak-ng streams leave the length open
      for (std::size_t i = 0; i + 2 * channels <= length; i += 2 * channels) {
        float sum = 0;
        for (std::uint16_t c = 0; c < channels; ++c) sum += static_cast<std::int16_t>(u16(at + 8 + i + 2 * c)) / 32768.0f;
        wav.samples.push_back(sum / channels);
      }
    }
    at += 8 + length + (length & 1);
  }
  return wav;
}

inline Wav speech(const std::filesystem::path& folder, const std::string& text, const std::string& voice = "en") {
  const auto path = folder / "speech.wav";
  write_speech_wav(path, text, voice);
  return read_wav(path);
}

// Plays a file into the test sound server's "mic" sink and returns when it has been played.
// paplay now and then fails to attach to the server's shared memory right after a recording
// stream closed ("open(): No such file or directory"); a second attempt plays normally.
inline void play_into_microphone(const std::filesystem::path& path) {
  const std::string command = "paplay --device=mic " + shell_quote(path.string());
  for (int attempt = 1; attempt < 3; ++attempt) {
    if (std::system(command.c_str()) == 0) return;
  }
  run_or_throw(command);
}

// A random-weight speech model of the quick dimensions (larger than 10,000,000 bytes).
inline void write_speech_model(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  auto written = talvo_tools::write_whisper_model(path, *talvo_tools::whisper_dims_named("small"));
  if (!written) throw std::runtime_error(written.error());
}

}  // namespace talvo_test
