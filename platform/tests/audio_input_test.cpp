// The microphone on the test sound server (run under scripts/test-env.sh): the default input
// device is the server's default source, also when another source has the same description.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <talvo_platform/audio_input.h>

#include "support/speech_audio.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// Runs pactl against the test sound server; its output without the last line break.
std::string pactl(const std::string& arguments) {
  std::string output;
  std::FILE* pipe = ::popen(("pactl " + arguments).c_str(), "r");
  if (!pipe) return output;
  for (int c; (c = std::fgetc(pipe)) != EOF;) output += static_cast<char>(c);
  EXPECT_EQ(::pclose(pipe), 0) << "pactl " << arguments;
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// Two null sinks that share one description, as two identical headsets do: their monitors are
// both "Monitor of TalvoTwin". Unloaded, and the earlier default source set again, when it goes.
class TwinSources {
 public:
  static constexpr std::array<const char*, 2> kSinks{"talvo_twin_a", "talvo_twin_b"};

  TwinSources() : earlier_default_(pactl("get-default-source")) {
    for (const char* sink : kSinks) {
      modules_.push_back(pactl(std::string("load-module module-null-sink sink_name=") + sink +
                               " sink_properties=device.description=TalvoTwin"));
    }
  }
  ~TwinSources() {
    pactl("set-default-source " + earlier_default_);
    for (const auto& module : modules_) pactl("unload-module " + module);
  }

 private:
  std::string earlier_default_;
  std::vector<std::string> modules_;
};

// A second of a loud 440 Hz tone.
class ToneFile {
 public:
  ToneFile() {
    std::vector<float> samples(44100);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.8f * std::sin(2 * M_PI * 440 * i / 44100.0);
    talvo_test::write_wav(path_, samples, 44100);
  }
  ~ToneFile() { fs::remove(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_ = fs::temp_directory_path() / ("talvo-tone-" + std::to_string(::getpid()) + ".wav");
};

// The loudest sample that the default input device hears while `tone` is played into `sink`.
float peak_heard(const std::string& sink, const ToneFile& tone) {
  auto device = talvo_platform::default_audio_host()->default_input_device();
  if (!device) {
    ADD_FAILURE() << "no default input device";
    return -1;
  }
  auto config = device->default_input_config();
  if (!config) {
    ADD_FAILURE() << config.error();
    return -1;
  }
  std::atomic<float> peak{0.0f};
  std::atomic<bool> delivered{false};
  const bool is_16_bit = config->format == talvo_platform::SampleFormat::I16;
  auto on_data = [&](const void* data, std::size_t count) {
    float loudest = peak;
    for (std::size_t i = 0; i < count; ++i) {
      const float sample = is_16_bit ? static_cast<const std::int16_t*>(data)[i] / 32768.0f
                                     : static_cast<const float*>(data)[i];
      loudest = std::max(loudest, std::fabs(sample));
    }
    peak = loudest;
    delivered = true;
  };
  auto stream = device->build_input_stream({config->channels, config->sample_rate}, config->format, on_data,
                                           [](const std::string& error) { ADD_FAILURE() << error; });
  if (!stream) {
    ADD_FAILURE() << stream.error();
    return -1;
  }
  if (auto played = (*stream)->play(); !played) {
    ADD_FAILURE() << played.error();
    return -1;
  }
  for (int i = 0; i < 100 && !delivered; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(delivered) << "no block within 5 s";
  talvo_test::run_or_throw("paplay --device=" + sink + " " + talvo_test::shell_quote(tone.path().string()));
  std::this_thread::sleep_for(300ms);  // the tone's tail reaches the stream
  stream->reset();
  return peak;
}

// With two sources of one description, each in turn the server's default: the default input
// device records that one, never the other.
void record_each_twin_as_the_default(const ToneFile& tone) {
  for (std::size_t chosen = 0; chosen < TwinSources::kSinks.size(); ++chosen) {
    const std::string sink = TwinSources::kSinks[chosen];
    const std::string other = TwinSources::kSinks[1 - chosen];
    SCOPED_TRACE("default: " + sink + ".monitor");
    pactl("set-default-source " + sink + ".monitor");

    auto device = talvo_platform::default_audio_host()->default_input_device();
    ASSERT_TRUE(device);
    auto name = device->name();
    ASSERT_TRUE(name.ok()) << name.error();
    EXPECT_EQ(*name, "Monitor of TalvoTwin");

    EXPECT_GT(peak_heard(sink, tone), 0.3f) << "the default source hears the tone played into its sink";
    EXPECT_LT(peak_heard(other, tone), 0.01f) << "the tone of the other sink is not recorded";
  }
}

// What the test must leave as it found it.
std::string server_state() { return pactl("list short modules") + "\n" + pactl("get-default-source"); }

TEST(AudioInputTest, RecordsTheDefaultSourceAmongSourcesOfOneDescription) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/test-env.sh (it starts the sound server)";
  const std::string before = server_state();
  {
    TwinSources twins;
    ToneFile tone;
    record_each_twin_as_the_default(tone);
  }
  EXPECT_EQ(server_state(), before);
}

}  // namespace
