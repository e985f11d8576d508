// Microphone input: the default input device of the system's sound server, its default
// configuration, and a capture stream that hands every captured block to a callback.
//
//   auto device = talvo_platform::default_audio_host()->default_input_device();
//   auto config = device->default_input_config();
//   auto stream = device->build_input_stream({config->channels, config->sample_rate}, config->format,
//                                            on_samples, on_error);
//   (*stream)->play();   // blocks arrive on the sound system's thread until the stream is destroyed
//
// The interfaces are abstract so that tests can stand in a device of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <talvo/result.h>

namespace talvo_platform {

// The formats a device may deliver. Only the first three are ones a recorder needs to accept;
// the others exist so that a device preferring them can say so.
enum class SampleFormat { I16, U16, F32, I32, Other };

const char* sample_format_name(SampleFormat format);

// A device's default input configuration.
struct InputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::Other;
};

// A readable description of a configuration, for logs.
std::string describe(const InputConfig& config);

// What a stream is opened with; the block size is the back end's default.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

// Called on the sound system's real-time thread with one block of interleaved samples of the
// stream's format (`sample_count` values, not frames). Must not block for long.
using InputDataCallback = std::function<void(const void* samples, std::size_t sample_count)>;
// Called on the sound system's thread when the running stream reports a failure (a failed read
// included). A failure of the running stream ends it: no block follows.
using StreamErrorCallback = std::function<void(const std::string& error)>;

// An open capture stream. Destroying it stops and closes the stream; after the destructor
// returns no callback of this stream runs any more. The destructor waits for a pending read,
// which lasts until the source delivers: for ever when the source has stalled (a suspended node,
// a stuck device). Owners that must not wait destroy it on a thread of its own.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivering blocks. Error: the library's text.
  virtual talvo::Status play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual talvo::Result<std::string> name() const = 0;
  virtual talvo::Result<InputConfig> default_input_config() const = 0;
  // Opens (but does not start) a stream in `format`. Error: the library's text.
  virtual talvo::Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                                         SampleFormat format,
                                                                         InputDataCallback on_data,
                                                                         StreamErrorCallback on_error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The system's default input device, or null when there is none (no sound server, or no source).
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

// The system's sound server (PulseAudio, or PipeWire through its PulseAudio interface). Its
// default input device is the server's default source, recorded by its name (unique, where
// descriptions may be alike). Thread safe; every call asks the server afresh.
std::shared_ptr<AudioHost> default_audio_host();

}  // namespace talvo_platform
