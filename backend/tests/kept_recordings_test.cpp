// The recordings kept on disk until their dictation's result is: what is written is exactly what the
// transcription hears, later starts find them in the order spoken, and the folder stays bounded.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/data_home.h"
#include "talvo_lib/kept_recordings.h"
#include "talvo_lib/transcribe.h"

using namespace std::chrono_literals;
using std::chrono::system_clock;
using talvo_lib::KeptRecordings;

namespace {

// Each test gets its own data home, so the recordings folder starts empty. in_folder builds a
// fresh KeptRecordings the way a new program start would, which is how a test tells its own run's
// recordings from those left by earlier runs.
class KeptRecordingsTest : public ::testing::Test {
 protected:
  // A run of the program: the recordings of the application data folder.
  static KeptRecordings in_folder() { return KeptRecordings(); }
  talvo_test::DataHome home;
  const std::filesystem::path folder = home.app_dir() / "recordings";
  // A fixed stop time, so the file name the test expects does not depend on the clock.
  const system_clock::time_point noon = system_clock::time_point(1'800'000'000'000ms);
};

}  // namespace

TEST_F(KeptRecordingsTest, ARecordingReadsBackAsTheSoundTheTranscriptionHears) {
  std::vector<float> samples(44100);
  // A sawtooth between -0.5 and 0.5: i = 0 gives -0.5, i = 199 gives 0.5, and i = 200 starts over
  // at -0.5.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 200) / 199.0f - 0.5f;
  samples[7] = 1.75f;  // beyond full scale: a float file keeps it
  KeptRecordings run = in_folder();
  auto kept = run.keep(samples, 44100, noon);
  ASSERT_TRUE(kept.ok()) << kept.error();

  struct stat info {};
  ASSERT_EQ(::stat(kept->file.c_str(), &info), 0);
  // Only the owner may read or write a kept recording.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(kept->file.filename(), "dictation-20270115-080000-000.wav");
  EXPECT_TRUE(run.left_by_earlier_runs().empty()) << "this run's own recordings are its dictations'";

  KeptRecordings next_start = in_folder();
  auto found = next_start.left_by_earlier_runs();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].stopped_at, noon);
  auto read = next_start.read(found[0]);
  ASSERT_TRUE(read.ok()) << read.error();
  // The file holds the sound already at 16 kHz, so what reads back equals the 44.1 kHz input put
  // through the transcription's own resampler.
  EXPECT_EQ(*read, talvo_lib::transcribe::resample_to_16k(samples, 44100));
  EXPECT_EQ(talvo_lib::transcribe::resample_to_16k(*read, KeptRecordings::kSampleRate), *read)
      << "read back at 16 kHz, the transcription resamples nothing";
}

TEST_F(KeptRecordingsTest, TheNewestAreKeptInTheOrderTheyWereSpoken) {
  KeptRecordings run = in_folder();
  const std::vector<float> sound(1600, 0.25f);
  std::vector<std::filesystem::path> written;
  // Two more than kMaxKept are written, and the two oldest must be gone from the folder
  // afterwards.
  for (std::size_t i = 0; i < KeptRecordings::kMaxKept + 2; ++i) {
    // Two stops in one millisecond, and a clock set back: the names still follow the stops.
    const auto stopped_at = i == 5 ? noon + 4ms : i == 9 ? noon : noon + std::chrono::milliseconds(i);
    auto kept = run.keep(sound, 16000, stopped_at);
    ASSERT_TRUE(kept.ok()) << kept.error();
    written.push_back(kept->file);
  }
  std::vector<std::filesystem::path> found;
  for (const auto& recording : in_folder().left_by_earlier_runs()) found.push_back(recording.file);
  // Order follows the keep calls, not the stop times. The recording at i = 9 stopped at noon,
  // before all the others, yet it comes last, and i = 4 and i = 5 share one millisecond yet stay
  // in call order.
  EXPECT_EQ(found, std::vector<std::filesystem::path>(written.begin() + 2, written.end()));
}

TEST_F(KeptRecordingsTest, AnUnreadableRecordingIsSetAsideNotDeleted) {
  const auto file = folder / "dictation-20270115-080000-000.wav";
  // A header-like string with no format or sound, so reading it fails.
  talvo_test::write_file(file, "RIFF....WAVE");
  KeptRecordings next_start = in_folder();
  auto found = next_start.left_by_earlier_runs();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(next_start.read(found[0]).ok());
  auto aside = next_start.set_aside(found[0]);
  ASSERT_TRUE(aside.ok()) << aside.error();
  EXPECT_EQ(talvo_test::read_file(*aside), "RIFF....WAVE");
  EXPECT_TRUE(in_folder().left_by_earlier_runs().empty()) << "no start tries it again";
}

TEST(RecordingFile, OnlyAWholeSixteenKilohertzMonoFloatFileDecodes) {
  const std::vector<float> samples{0.5f, -0.25f, 0.0f};
  const std::string whole = talvo_lib::encode_recording(samples);
  // Copies the whole file with the bytes at offset `at` overwritten, breaking one field per case.
  auto with = [&](std::size_t at, const std::string& bytes) {
    std::string changed = whole;
    changed.replace(at, bytes.size(), bytes);
    return changed;
  };
  // A chunk the decoder does not know, before the sound: skipped.
  std::string with_list = whole.substr(0, 12) + std::string("LIST\x03\0\0\0abc\0", 12) + whole.substr(12);
  // Bytes 4 to 7 hold the RIFF size, and they are rewritten so the header's length covers the
  // inserted chunk.
  with_list.replace(4, 4, std::string("\x4a\0\0\0", 4));
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
  } cases[] = {
      {"as written", whole, true},
      {"with a chunk of another kind, padded", with_list, true},
      {"empty", "", false},
      {"not RIFF", with(0, "RIFX"), false},
      {"16-bit integers", with(20, std::string("\x01\0", 2)), false},
      {"two channels", with(22, std::string("\x02\0", 2)), false},
      {"44.1 kHz", with(24, std::string("\x44\xac\0\0", 4)), false},
      {"cut short in its sound", whole.substr(0, whole.size() - 2), false},
      {"no sound", whole.substr(0, 50), false},
  };
  for (const auto& c : cases) {
    auto decoded = talvo_lib::decode_recording(c.bytes);
    EXPECT_EQ(decoded.ok(), c.decodes) << c.name << (decoded.ok() ? "" : ": " + decoded.error());
    // Samples are compared only when the case should decode and did, so a wrong outcome is
    // reported once, above.
    if (c.decodes && decoded.ok()) {
      EXPECT_EQ(*decoded, samples) << c.name;
    }
  }
}
