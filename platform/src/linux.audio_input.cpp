// Microphone input through RtAudio's PulseAudio back end (which PipeWire desktops serve as well).
#include "talvo_platform/audio_input.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace talvo_platform {
namespace {

// PulseAudio has no "default" block size that RtAudio accepts (0 makes every read fail), so the
// stream asks for this many frames per block: about 12 ms at 44.1 kHz.
constexpr unsigned int kFramesPerBlock = 512;

RtAudioFormat to_rtaudio(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return RTAUDIO_SINT16;
    case SampleFormat::F32: return RTAUDIO_FLOAT32;
    case SampleFormat::I32: return RTAUDIO_SINT32;
    default: return 0;  // RtAudio has no unsigned formats
  }
}

class RtInputStream;

// RtAudio's error callback carries no user data. The data callback records on its own thread
// which stream it serves, so an error raised on that thread reaches the right stream; an error
// raised before any block arrived goes to every open stream.
//
// A read that fails on the stream's thread (the source was unloaded, the server went away)
// reaches the error callback only as a warning, after which RtAudio keeps calling back with the
// last buffer as fast as it can. Such a failure therefore ends the stream: it is reported once,
// and the next call stops the stream without delivering anything.
thread_local RtInputStream* stream_of_this_thread = nullptr;

// The open streams, never destroyed: a stream may still be closing on a thread of its own while
// the process exits.
struct OpenStreams {
  std::mutex mutex;
  std::set<RtInputStream*> streams;
};
OpenStreams& open_streams() {
  static auto* open = new OpenStreams;
  return *open;
}

class RtInputStream final : public InputStream {
 public:
  RtInputStream(std::unique_ptr<RtAudio> audio, InputDataCallback on_data, StreamErrorCallback on_error)
      : audio_(std::move(audio)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {
    std::lock_guard lock(open_streams().mutex);
    open_streams().streams.insert(this);
  }

  ~RtInputStream() override {
    try {
      if (audio_->isStreamOpen()) audio_->closeStream();  // joins the callback thread
    } catch (const RtAudioError&) {
      // Closing a stream that failed is as good as closed.
    }
    std::lock_guard lock(open_streams().mutex);
    open_streams().streams.erase(this);
  }

  talvo::Status play() override {
    try {
      audio_->startStream();
      return {};
    } catch (const RtAudioError& e) {
      return talvo::err(e.getMessage());
    }
  }

  void open(unsigned int device_id, const StreamConfig& config, RtAudioFormat format, unsigned int channels) {
    RtAudio::StreamParameters input;
    input.deviceId = device_id;
    input.nChannels = channels;
    unsigned int frames = kFramesPerBlock;
    audio_->openStream(nullptr, &input, format, config.sample_rate, &frames, &RtInputStream::on_block, this, nullptr,
                       &RtInputStream::on_stream_error);
    channels_ = channels;
  }

 private:
  // RtAudio's return values: go on, or stop the stream at once.
  static constexpr int kContinue = 0;
  static constexpr int kAbort = 2;

  static int on_block(void*, void* input, unsigned int frames, double, RtAudioStreamStatus, void* self_ptr) {
    auto* self = static_cast<RtInputStream*>(self_ptr);
    stream_of_this_thread = self;
    if (self->failed_) return kAbort;
    // The PulseAudio back end calls back once before its first read, with a buffer of zeros.
    if (!std::exchange(self->past_first_call_, true)) return kContinue;
    if (input) self->on_data_(input, static_cast<std::size_t>(frames) * self->channels_);
    return kContinue;
  }

  static void on_stream_error(RtAudioError::Type type, const std::string& text) {
    if (RtInputStream* stream = stream_of_this_thread) {
      if (!std::exchange(stream->failed_, true)) stream->on_error_(text);
      return;
    }
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
    std::lock_guard lock(open_streams().mutex);
    for (auto* stream : open_streams().streams) stream->on_error_(text);
  }

  std::unique_ptr<RtAudio> audio_;
  InputDataCallback on_data_;
  StreamErrorCallback on_error_;
  unsigned int channels_ = 0;
  // Touched only on the stream's own thread.
  bool past_first_call_ = false;
  bool failed_ = false;
};

class RtInputDevice final : public InputDevice {
 public:
  RtInputDevice(unsigned int id, std::string name, InputConfig config)
      : id_(id), name_(std::move(name)), config_(config) {}

  talvo::Result<std::string> name() const override {
    if (name_.empty()) return talvo::err("the source has no description");
    return name_;
  }

  talvo::Result<InputConfig> default_input_config() const override {
    if (config_.sample_rate == 0) return talvo::err("the device reports no sample rate");
    return config_;
  }

  talvo::Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                                 InputDataCallback on_data,
                                                                 StreamErrorCallback on_error) override {
    RtAudioFormat rt_format = to_rtaudio(format);
    if (rt_format == 0) return talvo::err(std::string("sample format not supported: ") + sample_format_name(format));
    try {
      auto audio = std::make_unique<RtAudio>(RtAudio::LINUX_PULSE);
      audio->showWarnings(false);
      auto stream = std::make_unique<RtInputStream>(std::move(audio), std::move(on_data), std::move(on_error));
      stream->open(id_, config, rt_format, config.channels);
      return std::unique_ptr<InputStream>(std::move(stream));
    } catch (const RtAudioError& e) {
      return talvo::err(e.getMessage());
    }
  }

 private:
  unsigned int id_;    // in RtAudio's list
  std::string name_;   // the source's description
  InputConfig config_;  // the source's own format, as the server reports it
};

// The server's default source, asked afresh on every call. RtAudio lists the devices only once
// per process, so it alone cannot tell that the server has gone or its default has changed.
struct DefaultSource {
  std::string description;
  InputConfig config;
};

// A 16-bit source is read as it is; any other (24-bit, 32-bit, float, ...) as 32-bit float, which
// the server converts to without loss, so that no microphone is refused for its format.
SampleFormat read_format(pa_sample_format_t format) {
  return format == PA_SAMPLE_S16NE ? SampleFormat::I16 : SampleFormat::F32;
}

class PulseQuery {
 public:
  PulseQuery() : loop_(pa_mainloop_new()), context_(pa_context_new(pa_mainloop_get_api(loop_), "talvo")) {}
  ~PulseQuery() {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_mainloop_free(loop_);
  }

  std::optional<DefaultSource> default_source() {
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return std::nullopt;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop_, 1, nullptr) < 0) return std::nullopt;
    }
    std::string name;
    wait(pa_context_get_server_info(context_, &PulseQuery::on_server_info, &name));
    if (name.empty()) return std::nullopt;
    std::optional<DefaultSource> source;
    wait(pa_context_get_source_info_by_name(context_, name.c_str(), &PulseQuery::on_source_info, &source));
    return source;
  }

 private:
  void wait(pa_operation* operation) {
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
    }
    pa_operation_unref(operation);
  }

  static void on_server_info(pa_context*, const pa_server_info* info, void* name) {
    if (info && info->default_source_name) *static_cast<std::string*>(name) = info->default_source_name;
  }

  static void on_source_info(pa_context*, const pa_source_info* info, int end, void* result) {
    if (end || !info) return;
    auto& source = *static_cast<std::optional<DefaultSource>*>(result);
    source = DefaultSource{info->description ? info->description : "",
                           {info->sample_spec.channels, info->sample_spec.rate, read_format(info->sample_spec.format)}};
  }

  pa_mainloop* loop_;
  pa_context* context_;
};

class RtAudioHost final : public AudioHost {
 public:
  std::unique_ptr<InputDevice> default_input_device() override {
    auto source = PulseQuery().default_source();
    if (!source || source->config.channels == 0) return nullptr;  // no server, or nothing to record from
    try {
      RtAudio audio(RtAudio::LINUX_PULSE);
      audio.showWarnings(false);
      const unsigned int count = audio.getDeviceCount();
      if (count == 0) return nullptr;
      // RtAudio names its devices by the sources' descriptions.
      unsigned int id = audio.getDefaultInputDevice();
      for (unsigned int i = 0; i < count; ++i) {
        RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
        if (info.inputChannels > 0 && info.name == source->description) id = i;
      }
      const RtAudio::DeviceInfo info = audio.getDeviceInfo(id);
      if (info.inputChannels == 0) return nullptr;
      InputConfig config = source->config;
      config.channels = static_cast<std::uint16_t>(std::min<unsigned int>(config.channels, info.inputChannels));
      return std::make_unique<RtInputDevice>(id, source->description, config);
    } catch (const RtAudioError&) {
      return nullptr;
    }
  }
};

}  // namespace

const char* sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return "I16";
    case SampleFormat::U16: return "U16";
    case SampleFormat::F32: return "F32";
    case SampleFormat::I32: return "I32";
    case SampleFormat::Other: break;
  }
  return "Other";
}

std::string describe(const InputConfig& config) {
  return "InputConfig { channels: " + std::to_string(config.channels) +
         ", sample_rate: " + std::to_string(config.sample_rate) +
         ", sample_format: " + sample_format_name(config.format) + " }";
}

std::shared_ptr<AudioHost> default_audio_host() {
  static const auto host = std::make_shared<RtAudioHost>();
  return host;
}

}  // namespace talvo_platform
