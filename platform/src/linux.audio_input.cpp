// Microphone input through PulseAudio (which PipeWire desktops serve as well): the server's default
// source, asked afresh at every start and opened by its name, which no other source shares (their
// descriptions may be alike: two identical headsets, two monitors of null sinks).
#include "talvo_platform/audio_input.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace talvo_platform {
namespace {

// Frames per block: about 12 ms at 44.1 kHz, so that the level follows the voice closely.
constexpr std::uint32_t kFramesPerBlock = 512;

pa_sample_format_t to_pulse(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    default: return PA_SAMPLE_INVALID;  // no unsigned 16-bit format in PulseAudio
  }
}

// A record stream on one source. Its reader thread hands every block to the data callback; a read
// that fails (the source was unloaded, the server went away) is reported once and ends the stream.
class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(pa_simple* connection, std::size_t block_bytes, std::size_t sample_bytes,
                   InputDataCallback on_data, StreamErrorCallback on_error)
      : connection_(connection),
        block_bytes_(block_bytes),
        sample_bytes_(sample_bytes),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  ~PulseInputStream() override {
    stopping_ = true;
    if (reader_.joinable()) reader_.join();  // waits for the pending read
    pa_simple_free(connection_);
  }

  talvo::Status play() override {
    if (reader_.joinable()) return talvo::err("the stream is running already");
    try {
      reader_ = std::thread([this] { read_blocks(); });
      return {};
    } catch (const std::system_error& e) {
      return talvo::err(e.what());
    }
  }

 private:
  void read_blocks() {
    std::vector<std::uint8_t> block(block_bytes_);
    while (!stopping_) {
      int error = 0;
      if (pa_simple_read(connection_, block.data(), block.size(), &error) < 0) {
        on_error_(std::string("reading from the source failed: ") + pa_strerror(error));
        return;
      }
      if (stopping_) return;
      on_data_(block.data(), block.size() / sample_bytes_);
    }
  }

  pa_simple* connection_;
  std::size_t block_bytes_;
  std::size_t sample_bytes_;
  InputDataCallback on_data_;
  StreamErrorCallback on_error_;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

// A source as the server reported it.
struct Source {
  std::string name;         // the server's own, unique
  std::string description;  // what the user sees; sources may share it
  InputConfig config;       // the source's own format
};

class PulseInputDevice final : public InputDevice {
 public:
  explicit PulseInputDevice(Source source) : source_(std::move(source)) {}

  talvo::Result<std::string> name() const override {
    if (source_.description.empty()) return talvo::err("the source has no description");
    return source_.description;
  }

  talvo::Result<InputConfig> default_input_config() const override {
    if (source_.config.sample_rate == 0) return talvo::err("the device reports no sample rate");
    return source_.config;
  }

  talvo::Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                                 InputDataCallback on_data,
                                                                 StreamErrorCallback on_error) override {
    const pa_sample_spec spec{to_pulse(format), config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (spec.format == PA_SAMPLE_INVALID)
      return talvo::err(std::string("sample format not supported: ") + sample_format_name(format));
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
      return talvo::err("stream configuration not supported: " + std::to_string(config.channels) + " channels at " +
                        std::to_string(config.sample_rate) + " Hz");
    const std::size_t frame_bytes = pa_frame_size(&spec);
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);  // the server's choice
    buffer.fragsize = static_cast<std::uint32_t>(kFramesPerBlock * frame_bytes);
    int error = 0;
    pa_simple* connection = pa_simple_new(nullptr, "Talvo", PA_STREAM_RECORD, source_.name.c_str(), "Microphone",
                                          &spec, nullptr, &buffer, &error);
    if (!connection) return talvo::err("cannot record from \"" + source_.name + "\": " + pa_strerror(error));
    return std::unique_ptr<InputStream>(std::make_unique<PulseInputStream>(
        connection, kFramesPerBlock * frame_bytes, pa_sample_size(&spec), std::move(on_data), std::move(on_error)));
  }

 private:
  Source source_;
};

// A 16-bit source is read as it is; any other (24-bit, 32-bit, float, ...) as 32-bit float, which
// the server converts to without loss, so that no microphone is refused for its format.
SampleFormat read_format(pa_sample_format_t format) {
  return format == PA_SAMPLE_S16NE ? SampleFormat::I16 : SampleFormat::F32;
}

// The server's default source, asked afresh on every call: it follows the server's default as it
// changes, and a source that has appeared since.
class PulseQuery {
 public:
  PulseQuery() : loop_(pa_mainloop_new()), context_(pa_context_new(pa_mainloop_get_api(loop_), "talvo")) {}
  ~PulseQuery() {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_mainloop_free(loop_);
  }

  std::optional<Source> default_source() {
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return std::nullopt;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop_, 1, nullptr) < 0) return std::nullopt;
    }
    std::string name;
    wait(pa_context_get_server_info(context_, &PulseQuery::on_server_info, &name));
    if (name.empty()) return std::nullopt;
    std::optional<Source> source;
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
    if (end || !info || !info->name) return;
    auto& source = *static_cast<std::optional<Source>*>(result);
    source = Source{info->name, info->description ? info->description : "",
                    {info->sample_spec.channels, info->sample_spec.rate, read_format(info->sample_spec.format)}};
  }

  pa_mainloop* loop_;
  pa_context* context_;
};

class PulseAudioHost final : public AudioHost {
 public:
  std::unique_ptr<InputDevice> default_input_device() override {
    auto source = PulseQuery().default_source();
    if (!source || source->config.channels == 0) return nullptr;  // no server, or nothing to record from
    return std::make_unique<PulseInputDevice>(std::move(*source));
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
  static const auto host = std::make_shared<PulseAudioHost>();
  return host;
}

}  // namespace talvo_platform
