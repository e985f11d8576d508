// Microphone input through RtAudio's PulseAudio back end (which PipeWire desktops serve as well).
#include "talvo_platform/audio_input.h"

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <mutex>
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

// The format the device is best read in: 32-bit float when the server offers it, else 16-bit.
SampleFormat preferred_format(RtAudioFormat native) {
  if (native & RTAUDIO_FLOAT32) return SampleFormat::F32;
  if (native & RTAUDIO_SINT16) return SampleFormat::I16;
  if (native & RTAUDIO_SINT32) return SampleFormat::I32;
  return SampleFormat::Other;
}

class RtInputStream;

// RtAudio's error callback carries no user data. The data callback records on its own thread
// which stream it serves, so an error raised on that thread reaches the right stream; an error
// raised before any block arrived goes to every open stream.
thread_local RtInputStream* stream_of_this_thread = nullptr;
std::mutex open_streams_mutex;
std::set<RtInputStream*> open_streams;

class RtInputStream final : public InputStream {
 public:
  RtInputStream(std::unique_ptr<RtAudio> audio, InputDataCallback on_data, StreamErrorCallback on_error)
      : audio_(std::move(audio)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {
    std::lock_guard lock(open_streams_mutex);
    open_streams.insert(this);
  }

  ~RtInputStream() override {
    try {
      if (audio_->isStreamOpen()) audio_->closeStream();  // joins the callback thread
    } catch (const RtAudioError&) {
      // Closing a stream that failed is as good as closed.
    }
    std::lock_guard lock(open_streams_mutex);
    open_streams.erase(this);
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
  static int on_block(void*, void* input, unsigned int frames, double, RtAudioStreamStatus, void* self_ptr) {
    auto* self = static_cast<RtInputStream*>(self_ptr);
    stream_of_this_thread = self;
    if (input) self->on_data_(input, static_cast<std::size_t>(frames) * self->channels_);
    return 0;  // keep running
  }

  static void on_stream_error(RtAudioError::Type type, const std::string& text) {
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
    if (stream_of_this_thread) {
      stream_of_this_thread->on_error_(text);
      return;
    }
    std::lock_guard lock(open_streams_mutex);
    for (auto* stream : open_streams) stream->on_error_(text);
  }

  std::unique_ptr<RtAudio> audio_;
  InputDataCallback on_data_;
  StreamErrorCallback on_error_;
  unsigned int channels_ = 0;
};

class RtInputDevice final : public InputDevice {
 public:
  RtInputDevice(unsigned int id, RtAudio::DeviceInfo info) : id_(id), info_(std::move(info)) {}

  talvo::Result<std::string> name() const override {
    if (info_.name.empty()) return talvo::err("device has no name");
    return info_.name;
  }

  talvo::Result<InputConfig> default_input_config() const override {
    if (!info_.probed) return talvo::err("the device could not be probed");
    InputConfig config;
    config.channels = static_cast<std::uint16_t>(std::min(info_.inputChannels, 65535u));
    config.sample_rate = info_.preferredSampleRate;
    if (config.sample_rate == 0 && !info_.sampleRates.empty()) config.sample_rate = info_.sampleRates.back();
    if (config.sample_rate == 0) return talvo::err("the device reports no sample rate");
    config.format = preferred_format(info_.nativeFormats);
    return config;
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
  unsigned int id_;
  RtAudio::DeviceInfo info_;
};

class RtAudioHost final : public AudioHost {
 public:
  std::unique_ptr<InputDevice> default_input_device() override {
    try {
      RtAudio audio(RtAudio::LINUX_PULSE);
      audio.showWarnings(false);
      if (audio.getDeviceCount() == 0) return nullptr;  // no server, or nothing to record from
      unsigned int id = audio.getDefaultInputDevice();
      RtAudio::DeviceInfo info = audio.getDeviceInfo(id);
      if (info.inputChannels == 0) return nullptr;
      return std::make_unique<RtInputDevice>(id, std::move(info));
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
