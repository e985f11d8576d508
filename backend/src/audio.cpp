#define TALVO_LOG_TARGET "talvo_lib::audio"
#include "talvo_lib/audio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <list>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <talvo_platform/audio_input.h>

#include "talvo_lib/logging.h"

namespace talvo_lib::audio {

using logging::field;

SharedRecorder AUDIO_RECORDER;

// What the recorder shares with its capture callbacks. No operation holds two of the three
// mutexes at once.
struct AudioRecorder::State {
  std::mutex recording_mutex;
  bool is_recording = false;
  // Set when the current session's stream failed: its capture has ended (the text for the stop).
  std::optional<std::string> lost_input;

  std::mutex samples_mutex;
  std::vector<float> samples;
  // From a start until the stop takes the samples. A block that passed the flag check just before
  // a stop but lands after the take is dropped, not left behind for a later stop.
  bool accepting_samples = false;

  std::atomic<std::uint64_t> session_counter{0};

  std::mutex rate_mutex;
  std::uint32_t sample_rate = 44100;
};

namespace {

constexpr auto kStopSettle = std::chrono::milliseconds(50);
constexpr std::size_t kLevelWindow = 512;

float to_float(std::int16_t s) { return static_cast<float>(s) / 32768.0f; }
float to_float(std::uint16_t u) { return (static_cast<float>(u) - 32768.0f) / 32768.0f; }
float to_float(float f) { return f; }

// What one session's callbacks know of it.
struct Session {
  std::shared_ptr<AudioRecorder::State> state;
  std::uint64_t id = 0;
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 0;
  AudioRecorder::Clock clock;
  std::chrono::steady_clock::time_point started;
  std::string device;  // the input device's name, for the error of a lost device
  std::shared_ptr<std::atomic<bool>> delivered;  // set by every block of the stream
};

// The data callback of one session. Runs on the sound system's thread: no logging, no file
// work, no allocation except the buffer's own growth.
template <class Sample>
talvo_platform::InputDataCallback capture_callback(Session session) {
  return [session = std::move(session)](const void* data, std::size_t count) {
    session.delivered->store(true);
    const auto& state = session.state;
    const std::uint16_t channels = session.channels;
    if (state->session_counter.load() != session.id) return;  // a block of a finished session
    {
      std::lock_guard lock(state->recording_mutex);
      if (!state->is_recording || state->lost_input) return;
    }
    // A device cannot deliver more than its rate allows in the time since the start (plus the
    // block at hand): anything beyond is a sound system repeating a stale buffer, not audio.
    const double elapsed = std::chrono::duration<double>(session.clock() - session.started).count();
    const double producible = elapsed * session.sample_rate;
    const auto* block = static_cast<const Sample*>(data);
    std::lock_guard lock(state->samples_mutex);
    auto& samples = state->samples;
    if (!state->accepting_samples || static_cast<double>(samples.size()) > producible) return;
    if (channels <= 1) {
      for (std::size_t i = 0; i < count; ++i) samples.push_back(to_float(block[i]));
      return;
    }
    // Down-mix each frame to its mean; a short last frame is still divided by the channel count.
    const float divisor = static_cast<float>(channels);
    for (std::size_t frame = 0; frame < count; frame += channels) {
      float sum = -0.0f;
      const std::size_t end = std::min(count, frame + channels);
      for (std::size_t i = frame; i < end; ++i) sum += to_float(block[i]);
      samples.push_back(sum / divisor);
    }
  };
}

// The capture streams of the process that are still closing. Closing waits for the stream's
// pending read, so a stalled source holds a close until it delivers again; a start meanwhile
// would only add another stalled stream (with its threads and its connection to the sound server)
// per press, until the server refuses every client of the session. Never destroyed: a close may
// still end while the process exits.
struct ClosingStream {
  std::chrono::steady_clock::time_point stalled_at;  // counts as stalled from then on
};

struct ClosingStreams {
  std::mutex mutex;
  std::condition_variable changed;
  std::list<ClosingStream> streams;
};

ClosingStreams& closing_streams() {
  static auto* closing = new ClosingStreams;
  return *closing;
}

// A fresh stream's first block may take a second or two (the server settles its latency first),
// and closing it waits for that block; a stream that has delivered closes within a block's time.
// A closing stream counts as stalled once it has gone this long without delivering since it was
// opened, or this long since its close began.
constexpr auto kStalledAfter = std::chrono::seconds(3);
// Closes of fresh streams overlap when the hotkey is tapped quickly; beyond this many the source
// is taken for stalled as well, well before the sound server runs out of connections.
constexpr std::size_t kMaxClosing = 8;
// A close that ends just now is given this long before a start is refused.
constexpr auto kCloseSettle = std::chrono::milliseconds(100);

// True when no capture stream of the process has stalled while closing.
bool microphone_responding() {
  auto& closing = closing_streams();
  std::unique_lock lock(closing.mutex);
  return closing.changed.wait_for(lock, kCloseSettle, [&] {
    const auto now = std::chrono::steady_clock::now();
    return closing.streams.size() < kMaxClosing &&
           std::none_of(closing.streams.begin(), closing.streams.end(),
                        [now](const ClosingStream& stream) { return now >= stream.stalled_at; });
  });
}

// Closes a finished session's stream on a thread of its own. Closing waits for the stream's
// pending read, which lasts until the source delivers: a stalled source (a suspended node, a
// stuck USB or Bluetooth device) would otherwise hold the caller, and with it the recorder's
// lock and the main thread, for as long as the stall lasts. The stream's callbacks keep their
// own references to the recorder's state, so they may outlive the recorder harmlessly.
void close_apart(std::unique_ptr<talvo_platform::InputStream> stream, ClosingStream about) {
  if (!stream) return;
  auto& closing = closing_streams();
  std::list<ClosingStream>::iterator entry;
  {
    std::lock_guard lock(closing.mutex);
    entry = closing.streams.insert(closing.streams.end(), about);
  }
  auto closed = [&closing, entry] {
    {
      std::lock_guard lock(closing.mutex);
      closing.streams.erase(entry);
    }
    closing.changed.notify_all();
  };
  try {
    std::thread([stream = std::move(stream), closed]() mutable {
      stream.reset();
      closed();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread to spare: the stream has been closed here instead, however long that took.
    TALVO_WARN("Closed the audio stream without a thread of its own", field("error", std::string(e.what())));
    closed();
  }
}

std::string decimals(double value, int places) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return text;
}

// x * 32767 in 32-bit float, truncated toward zero and saturated to the 16-bit range.
std::int16_t to_pcm16(float x) {
  const float scaled = x * 32767.0f;
  if (std::isnan(scaled)) return 0;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(scaled);  // conversion truncates toward zero
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xff));
}

void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

AudioRecorder::AudioRecorder() : AudioRecorder(nullptr) {}

AudioRecorder::AudioRecorder(std::shared_ptr<talvo_platform::AudioHost> host, Clock clock)
    : host_(std::move(host)), clock_(std::move(clock)), state_(std::make_shared<State>()) {}

AudioRecorder::~AudioRecorder() { close_stream(); }

void AudioRecorder::close_stream() {
  if (!stream_) return;
  // A stream that never delivered has been waiting for its source since it was opened.
  const auto now = clock_();
  const auto waiting_since = stream_delivered_->load() ? now : stream_opened_;
  close_apart(std::move(stream_), {std::chrono::steady_clock::now() + (kStalledAfter - (now - waiting_since))});
}

talvo::Status AudioRecorder::start_recording() {
  const std::uint64_t session = state_->session_counter.fetch_add(1) + 1;
  TALVO_INFO("Starting new recording session", field("session_id", session));
  close_stream();  // the previous session's stream; it delivers nothing more

  {
    std::lock_guard lock(state_->recording_mutex);
    state_->lost_input.reset();
  }
  // Also the failed starts: the next stop hands over nothing, not an earlier recording.
  auto empty_buffer = [this](bool accepting) {
    std::lock_guard lock(state_->samples_mutex);
    state_->samples.clear();
    state_->accepting_samples = accepting;
  };
  auto set_recording = [this](bool value) {
    std::lock_guard lock(state_->recording_mutex);
    state_->is_recording = value;
  };

  // At most one stalled stream per process: none is opened beside it.
  if (!microphone_responding()) {
    TALVO_WARN("Not opening the microphone: an earlier capture stream is still closing");
    empty_buffer(false);
    set_recording(false);  // the previous session's stream is closed: nothing records
    return talvo::err(kMicrophoneNotResponding);
  }

  auto host = host_ ? host_ : talvo_platform::default_audio_host();
  auto device = host->default_input_device();
  if (!device) {
    empty_buffer(false);
    return talvo::err(kNoInputDevice);
  }
  auto name = device->name();
  const std::string device_name = name ? *name : std::string("Unknown");
  TALVO_INFO("Using input device", field("device", device_name));

  auto config = device->default_input_config();
  if (!config) {
    empty_buffer(false);
    return talvo::err("Failed to get default input config: " + config.error());
  }
  {
    std::lock_guard lock(state_->rate_mutex);
    state_->sample_rate = config->sample_rate;
  }
  TALVO_DEBUG("Input config", logging::plain("config", talvo_platform::describe(*config)));
  TALVO_INFO("Device audio config", field("sample_rate", config->sample_rate), field("channels", config->channels));

  empty_buffer(true);
  set_recording(true);

  const Session callbacks_session{state_,  session, config->channels,
                                  config->sample_rate, clock_, clock_(),
                                  device_name, std::make_shared<std::atomic<bool>>(false)};
  talvo_platform::InputDataCallback on_data;
  switch (config->format) {
    case talvo_platform::SampleFormat::I16:
      on_data = capture_callback<std::int16_t>(callbacks_session);
      break;
    case talvo_platform::SampleFormat::U16:
      on_data = capture_callback<std::uint16_t>(callbacks_session);
      break;
    case talvo_platform::SampleFormat::F32:
      on_data = capture_callback<float>(callbacks_session);
      break;
    default:
      set_recording(false);
      return talvo::err("Unsupported sample format");
  }
  // A failure of the running stream ends this session's capture; the stop reports the lost device.
  // After the stop it concerns no recording: the next stop has nothing to report.
  auto on_error = [session = callbacks_session](const std::string& error) {
    TALVO_ERROR("Error occurred on audio stream", field("error", error));
    if (session.state->session_counter.load() != session.id) return;
    std::lock_guard lock(session.state->recording_mutex);
    if (session.state->is_recording && !session.state->lost_input)
      session.state->lost_input = lost_input_device(session.device);
  };

  auto stream = device->build_input_stream({config->channels, config->sample_rate}, config->format,
                                           std::move(on_data), on_error);
  if (!stream) {
    set_recording(false);
    return talvo::err("Failed to build input stream: " + stream.error());
  }
  if (auto played = (*stream)->play(); !played) {
    set_recording(false);
    return talvo::err("Failed to play stream: " + played.error());  // the stream closes as it goes
  }
  stream_ = std::move(*stream);
  stream_opened_ = callbacks_session.started;
  stream_delivered_ = callbacks_session.delivered;
  return {};
}

bool AudioRecorder::is_recording() const {
  std::lock_guard lock(state_->recording_mutex);
  return state_->is_recording;
}

std::uint32_t AudioRecorder::sample_rate() const {
  std::lock_guard lock(state_->rate_mutex);
  return state_->sample_rate;
}

std::size_t AudioRecorder::sample_count() const {
  std::lock_guard lock(state_->samples_mutex);
  return state_->samples.size();
}

std::uint64_t AudioRecorder::session_id() const { return state_->session_counter.load(); }

talvo::Result<std::vector<float>> AudioRecorder::end_and_take() {
  std::optional<std::string> lost_input;
  {
    std::lock_guard lock(state_->recording_mutex);
    state_->is_recording = false;
    lost_input = std::exchange(state_->lost_input, std::nullopt);
  }
  // A block that passed the flag check just before it was cleared may still be on its way.
  std::this_thread::sleep_for(kStopSettle);
  std::vector<float> taken;
  {
    std::lock_guard lock(state_->samples_mutex);
    taken = std::exchange(state_->samples, {});
    state_->accepting_samples = false;
  }
  close_stream();  // release the microphone; the samples are taken
  if (lost_input) return talvo::err(*lost_input);
  if (taken.empty()) return talvo::err(kNoAudioRecorded);
  return taken;
}

talvo::Result<std::vector<std::uint8_t>> AudioRecorder::stop_recording() {
  TALVO_TRY(samples, end_and_take());
  TALVO_DEBUG("stop_recording: Recorded samples", field("samples", samples.size()));
  return samples_to_wav(samples);
}

talvo::Result<RecordingWithSamples> AudioRecorder::stop_recording_with_samples() {
  TALVO_TRY(samples, end_and_take());
  TALVO_INFO("Recorded audio samples", field("samples", samples.size()));

  const std::uint32_t rate = sample_rate();
  const float duration = static_cast<float>(samples.size()) / static_cast<float>(rate);
  TALVO_INFO("Recording duration", logging::plain("duration_secs", decimals(duration, 2)));

  float peak = std::fabs(samples.front());
  for (float sample : samples) peak = std::max(peak, std::fabs(sample));
  TALVO_DEBUG("Audio max amplitude", logging::plain("max_amplitude", decimals(peak, 4)));

  if (peak < 0.001f) return talvo::err(kAudioTooQuiet);
  if (duration < 0.1f) return talvo::err(kRecordingTooShort);

  TALVO_TRY(wav, samples_to_wav(samples));
  return RecordingWithSamples{std::move(samples), std::move(wav), rate};
}

float AudioRecorder::get_current_level() const {
  std::lock_guard lock(state_->samples_mutex);
  const auto& samples = state_->samples;
  if (samples.empty()) return 0.0f;
  const std::size_t window = std::min(samples.size(), kLevelWindow);
  float sum = -0.0f;
  for (std::size_t i = samples.size() - window; i < samples.size(); ++i) sum += samples[i] * samples[i];
  const float mean = sum / static_cast<float>(window);
  return std::min(std::sqrt(mean) * 12.0f, 1.0f);
}

talvo::Result<std::vector<std::uint8_t>> AudioRecorder::samples_to_wav(const std::vector<float>& samples) const {
  const std::uint32_t rate = sample_rate();
  // The RIFF length fields are 32-bit: a recording of more than about 2^31 samples cannot be stored.
  constexpr std::uint64_t kMaxSamples = (std::numeric_limits<std::uint32_t>::max() - 36) / 2;
  if (samples.size() > kMaxSamples) return talvo::err("Failed to write sample: WAV data would exceed 4 GiB");
  if (rate > std::numeric_limits<std::uint32_t>::max() / 2)
    return talvo::err("Failed to create WAV writer: sample rate too high");

  const auto data_length = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> wav;
  wav.reserve(44 + data_length);
  put_tag(wav, "RIFF");
  put_u32(wav, 36 + data_length);
  put_tag(wav, "WAVE");
  put_tag(wav, "fmt ");
  put_u32(wav, 16);        // format chunk length
  put_u16(wav, 1);         // integer PCM
  put_u16(wav, 1);         // one channel
  put_u32(wav, rate);
  put_u32(wav, rate * 2);  // bytes per second
  put_u16(wav, 2);         // bytes per frame
  put_u16(wav, 16);        // bits per sample
  put_tag(wav, "data");
  put_u32(wav, data_length);
  for (float sample : samples) put_u16(wav, static_cast<std::uint16_t>(to_pcm16(sample)));
  return wav;
}

bool SharedRecorder::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

}  // namespace talvo_lib::audio
