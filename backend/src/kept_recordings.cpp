// Keeps dictation audio on disk as mono 32-bit float WAV files, named by each stop's UTC time to
// the millisecond so that name order is time order. keep resamples, encodes, picks a free name and
// writes under the mutex, then prunes the oldest files beyond kMaxKept. left_by_earlier_runs lists
// the files this process did not write, and read decodes one of them. A caller then either
// discards a recording or sets it aside. The mutex guards last_stamp_ and written_here_, which
// keep and the listing share.
#define TALVO_LOG_TARGET "talvo_lib::kept_recordings"
#include "talvo_lib/kept_recordings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <regex>

#include <talvo/files.h>
#include <talvo/text.h>

#include "talvo_lib/logging.h"
#include "talvo_lib/storage.h"
#include "talvo_lib/transcribe.h"

namespace talvo_lib {

namespace fs = std::filesystem;
using logging::field;
using std::chrono::system_clock;

KeptRecordings KEPT_RECORDINGS;

namespace {

// regex_match must match the whole name, so a file with this prefix no longer counts as a
// recording and later listings skip it.
constexpr const char* kUnreadablePrefix = "unreadable-";

// ---- the file's form: RIFF/WAVE, IEEE float format (3), with its "fact" chunk ----------------------

constexpr std::uint16_t kFloatFormat = 3;
constexpr std::uint32_t kFormatChunkLength = 18;  // the float format's, with an empty extension
// 12 bytes for the RIFF id, size and WAVE, 8 + 18 for fmt, 8 + 4 for fact and 8 for the data
// chunk's head: 12 + 26 + 12 + 8 = 58.
constexpr std::size_t kHeaderLength = 58;

// Appends the low `bytes` bytes of value, least significant first: 0x1234 with 2 gives 0x34 then
// 0x12.
void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint32_t get_le(const std::string& in, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= std::uint32_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

// ---- names -----------------------------------------------------------------------------------------

const std::regex& recording_name() {
  // The seven groups are year, month, day, hour, minute, second and millisecond, in the order
  // name_for writes them; the regex is built once, on first use.
  static const std::regex name(R"(dictation-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})-(\d{3})\.wav)");
  return name;
}

// Formats a stamp in milliseconds since the epoch as UTC; every field has a fixed width, so
// sorting names as text sorts them by time.
std::string name_for(std::int64_t stamp_ms) {
  const std::time_t seconds = static_cast<std::time_t>(stamp_ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  char name[96];
  std::snprintf(name, sizeof name, "dictation-%s-%03d.wav", text, static_cast<int>(stamp_ms % 1000));
  return name;
}

// Reverses name_for; a name that does not match, or whose date does not exist such as a 31st of
// April, gives nullopt.
std::optional<system_clock::time_point> time_of(const std::string& name) {
  std::smatch parts;
  if (!std::regex_match(name, parts, recording_name())) return std::nullopt;
  auto number = [&](int i) { return std::stoi(parts[i].str()); };
  using namespace std::chrono;
  const year_month_day date{year(number(1)), month(static_cast<unsigned>(number(2))),
                            day(static_cast<unsigned>(number(3)))};
  if (!date.ok()) return std::nullopt;
  return sys_days(date) + hours(number(4)) + minutes(number(5)) + seconds(number(6)) + milliseconds(number(7));
}

std::int64_t milliseconds_of(system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

talvo::Result<fs::path> recordings_folder() {
  return storage::app_data_subdir("recordings", "Failed to create the recordings folder: ");
}

// The recordings in `folder`, oldest first (their names sort by time).
std::vector<KeptRecordings::Recording> recordings_in(const fs::path& folder) {
  // A folder that cannot be opened, or an error part way through, ends the scan with what was
  // found so far.
  std::vector<KeptRecordings::Recording> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (auto stopped_at = time_of(name)) found.push_back({it->path(), *stopped_at});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
  return found;
}

// A removal or rename is on the disk once its folder is.
talvo::Status sync_folder_of(const fs::path& file) {
  talvo::UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return talvo::err(talvo::errno_text(errno));
  return talvo::sync_folder(folder.get());
}

}  // namespace

// Writes the 58-byte header, then each sample's bits: 16000 samples give 64000 data bytes and a
// RIFF size of 50 + 64000 = 64050. The sizes are 32-bit, and keep limits the sample count before
// calling.
std::string encode_recording(const std::vector<float>& samples) {
  const auto data_length = static_cast<std::uint32_t>(samples.size() * 4);
  std::string wav;
  wav.reserve(kHeaderLength + data_length);
  wav += "RIFF";
  put_le(wav, static_cast<std::uint32_t>(kHeaderLength - 8) + data_length, 4);
  wav += "WAVEfmt ";
  put_le(wav, kFormatChunkLength, 4);
  put_le(wav, kFloatFormat, 2);
  put_le(wav, 1, 2);  // one channel
  put_le(wav, KeptRecordings::kSampleRate, 4);
  put_le(wav, KeptRecordings::kSampleRate * 4, 4);  // bytes per second
  put_le(wav, 4, 2);                                // bytes per frame
  put_le(wav, 32, 2);                               // bits per sample
  put_le(wav, 0, 2);                                // no format extension
  wav += "fact";
  put_le(wav, 4, 4);
  put_le(wav, static_cast<std::uint32_t>(samples.size()), 4);
  wav += "data";
  put_le(wav, data_length, 4);
  for (float sample : samples) put_le(wav, std::bit_cast<std::uint32_t>(sample), 4);
  return wav;
}

// Accepts any RIFF/WAVE whose fmt chunk gives float format, one channel, the kept sample rate and
// 32 bits, at offsets 0, 2, 4 and 14 of its body; other chunks are stepped over and the first data
// chunk is returned.
talvo::Result<std::vector<float>> decode_recording(const std::string& bytes) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return talvo::err("not a WAV file");
  bool format_seen = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint64_t length = get_le(bytes, at + 4, 4);
    const std::size_t body = at + 8;
    // Compares the length with the bytes left instead of adding it to the offset, so a huge length
    // cannot wrap around and pass.
    if (length > bytes.size() - body) return talvo::err("the chunk \"" + id + "\" runs past the end of the file");
    if (id == "fmt ") {
      if (length < 16 || get_le(bytes, body, 2) != kFloatFormat || get_le(bytes, body + 2, 2) != 1 ||
          get_le(bytes, body + 4, 4) != KeptRecordings::kSampleRate || get_le(bytes, body + 14, 2) != 32)
        return talvo::err("not 16 kHz mono 32-bit float");
      format_seen = true;
    } else if (id == "data") {
      if (!format_seen) return talvo::err("sound data before its format");
      if (length == 0 || length % 4 != 0) return talvo::err("sound data of " + std::to_string(length) + " bytes");
      std::vector<float> samples(length / 4);
      for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::bit_cast<float>(get_le(bytes, body + 4 * i, 4));
      return samples;
    }
    // A 5-byte chunk at offset 12 puts the next one at 12 + 8 + 5 + 1 = 26; a missing pad byte at
    // the end only ends the loop.
    at = body + length + (length % 2);  // chunks are padded to an even length
  }
  return talvo::err("no sound data");
}

bool later_start_may_transcribe(const std::string& error) { return error != transcribe::kNoSpeechDetected; }

KeptRecordings::KeptRecordings() : KeptRecordings(&recordings_folder) {}
KeptRecordings::KeptRecordings(Locate locate) : locate_(std::move(locate)) {}

// Fails without writing when the resampled audio is too long, the folder cannot be found or the
// write fails, and logs each failure. The returned time is the stamp used in the name, which can
// lie after stopped_at.
talvo::Result<KeptRecordings::Recording> KeptRecordings::keep(const std::vector<float>& samples,
                                                              std::uint32_t sample_rate,
                                                              system_clock::time_point stopped_at) {
  const std::vector<float> resampled = transcribe::resample_to_16k(samples, sample_rate);
  if (resampled.size() > kMaxFileBytes / 4) {
    TALVO_WARN("The recording is too long to keep on disk; the dictation goes on in memory",
               field("samples", resampled.size()));
    return talvo::err("Longer than a kept recording holds");
  }
  const std::string bytes = encode_recording(resampled);
  std::lock_guard lock(mutex_);
  auto folder = locate_();
  if (!folder) {
    TALVO_WARN("Could not keep the recording on disk; the dictation goes on in memory", field("error", folder.error()));
    return talvo::err(folder.error());
  }
  // Names follow the order of the stops, and never name a file that is there already.
  std::int64_t stamp = std::max(milliseconds_of(stopped_at), last_stamp_ + 1);
  std::error_code error;
  while (fs::exists(fs::symlink_status(*folder / name_for(stamp), error))) ++stamp;
  const fs::path file = *folder / name_for(stamp);
  if (auto written = storage::replace_file(file, bytes); !written) {
    TALVO_WARN("Could not keep the recording on disk; the dictation goes on in memory", field("error", written.error()));
    return talvo::err(written.error());
  }
  last_stamp_ = stamp;
  written_here_.insert(file.filename().string());

  auto kept = recordings_in(*folder);
  // Counts the new file too: were kMaxKept 3, five files would lose the two oldest, whichever run
  // wrote them; a failed unlink is ignored.
  for (std::size_t i = 0; i + kMaxKept < kept.size(); ++i) {
    TALVO_WARN("More recordings wait than are kept; the oldest is removed", field("file", kept[i].file.string()),
               field("kept", kMaxKept));
    ::unlink(kept[i].file.c_str());
  }
  return Recording{file, system_clock::time_point(std::chrono::milliseconds(stamp))};
}

std::vector<KeptRecordings::Recording> KeptRecordings::left_by_earlier_runs() const {
  std::lock_guard lock(mutex_);
  auto folder = locate_();
  if (!folder) return {};
  auto found = recordings_in(*folder);
  std::erase_if(found, [&](const Recording& r) { return written_here_.contains(r.file.filename().string()); });
  return found;
}

talvo::Result<std::vector<float>> KeptRecordings::read(const Recording& recording) const {
  TALVO_TRY(bytes, talvo::read_regular_file(recording.file, kMaxFileBytes));
  return decode_recording(bytes);
}

// A file that is already gone counts as removed and the folder is still synced; any other unlink
// failure is logged and leaves the file.
void KeptRecordings::discard(const Recording& recording) {
  if (::unlink(recording.file.c_str()) != 0 && errno != ENOENT) {
    TALVO_WARN("Could not remove a recording whose dictation is kept", field("file", recording.file.string()),
               field("error", talvo::errno_text(errno)));
    return;
  }
  // Once the result is kept, a recording that a power cut brings back would be a second dictation.
  if (auto synced = sync_folder_of(recording.file); !synced)
    TALVO_WARN("Could not flush the recordings folder", field("error", synced.error()));
}

// Renames within the same folder and returns the rename's failure, while a failed folder sync is
// ignored.
talvo::Result<fs::path> KeptRecordings::set_aside(const Recording& recording) {
  const fs::path aside = recording.file.parent_path() / (kUnreadablePrefix + recording.file.filename().string());
  if (::rename(recording.file.c_str(), aside.c_str()) != 0) return talvo::err(talvo::errno_text(errno));
  (void)sync_folder_of(aside);
  return aside;
}

}  // namespace talvo_lib
