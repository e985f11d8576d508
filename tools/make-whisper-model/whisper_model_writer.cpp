#include "whisper_model_writer.h"

#include <ggml.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace talvo_tools {
namespace {

// The layout, as whisper.cpp's loader reads it (all numbers little-endian):
//   magic "ggml" (0x67676d6c), eleven int32 dimensions ending with the float type,
//   the mel filter bank (int32 n_mel, int32 n_fft, n_mel * n_fft floats),
//   the vocabulary (int32 count, then per token a uint32 length and its bytes),
//   then tensors until the end of the file: int32 n_dims, int32 name length, int32 element type,
//   n_dims int32 extents (innermost first), the name, the raw data.
constexpr std::uint32_t kMagic = 0x67676d6c;
constexpr std::int32_t kTypeF32 = 0;
constexpr std::int32_t kTypeF16 = 1;
// Tokens stored in the file; whisper.cpp names the special tokens above these itself.
constexpr std::int32_t kStoredTokens = 50257;
constexpr int kMelFftBins = 201;  // 1 + 400 / 2

// A small, fast generator; weights need no statistical quality, only repeatability.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  float uniform() { return static_cast<float>(next() >> 40) / static_cast<float>(1ull << 24); }  // [0, 1)
  // Roughly normal with the given spread (sum of four uniforms).
  float normal(float spread) {
    float sum = uniform() + uniform() + uniform() + uniform() - 2.0f;
    return sum * spread * 1.7320508f;
  }

 private:
  std::uint64_t state_;
};

class ModelFile {
 public:
  ModelFile(const std::filesystem::path& path, Random& random, bool f16)
      : out_(path, std::ios::binary | std::ios::trunc), random_(random), f16_(f16) {}

  bool ok() const { return static_cast<bool>(out_); }
  std::uint64_t written() { return static_cast<std::uint64_t>(out_.tellp()); }

  template <class T>
  void put(T value) {
    out_.write(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void put_bytes(const std::string& bytes) { out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }
  void put_floats(const std::vector<float>& values) {
    out_.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
  }

  // A weight matrix: stored in 16-bit floats when the model is, small random values.
  void matrix(const std::string& name, std::vector<std::int32_t> extents) { tensor(name, extents, f16_, 0.0f, 0.05f); }
  // Vectors and embeddings stay 32-bit, as whisper.cpp expects.
  void vector(const std::string& name, std::vector<std::int32_t> extents, float centre, float spread) {
    tensor(name, extents, false, centre, spread);
  }

 private:
  void tensor(const std::string& name, const std::vector<std::int32_t>& extents, bool half, float centre,
              float spread) {
    put<std::int32_t>(static_cast<std::int32_t>(extents.size()));
    put<std::int32_t>(static_cast<std::int32_t>(name.size()));
    put<std::int32_t>(half ? kTypeF16 : kTypeF32);
    std::int64_t count = 1;
    for (auto extent : extents) {
      put<std::int32_t>(extent);
      count *= extent;
    }
    put_bytes(name);
    std::vector<float> values(static_cast<std::size_t>(count));
    for (auto& value : values) value = centre + random_.normal(spread);
    if (!half) {
      put_floats(values);
      return;
    }
    std::vector<ggml_fp16_t> halves(values.size());
    ggml_fp32_to_fp16_row(values.data(), halves.data(), count);
    out_.write(reinterpret_cast<const char*>(halves.data()), static_cast<std::streamsize>(halves.size() * 2));
  }

  std::ofstream out_;
  Random& random_;
  bool f16_;
};

// Stand-ins for the real vocabulary: the printable ASCII characters (whisper.cpp needs " " and
// falls back to single characters when it tokenizes a prompt), then pronounceable syllables, so
// that what the model says is readable.
std::string token_text(std::int32_t id) {
  if (id >= 32 && id < 127) return std::string(1, static_cast<char>(id));
  static const char* const syllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "vo", "ri",
                                          "pa", "de", "gu", "zo", "be", "fi", "ho", "ju"};
  std::string text = (id % 3 == 0) ? "" : " ";
  do {
    text += syllables[id % 16];
    id /= 16;
  } while (id > 0);
  return text;
}

// The weights of one attention block: query, key (without bias), value and output.
void attention(ModelFile& file, const std::string& prefix, std::int32_t state) {
  file.matrix(prefix + ".query.weight", {state, state});
  file.vector(prefix + ".query.bias", {state}, 0.0f, 0.02f);
  file.matrix(prefix + ".key.weight", {state, state});
  file.matrix(prefix + ".value.weight", {state, state});
  file.vector(prefix + ".value.bias", {state}, 0.0f, 0.02f);
  file.matrix(prefix + ".out.weight", {state, state});
  file.vector(prefix + ".out.bias", {state}, 0.0f, 0.02f);
}

void layer_norm(ModelFile& file, const std::string& prefix, std::int32_t state) {
  file.vector(prefix + ".weight", {state}, 1.0f, 0.02f);
  file.vector(prefix + ".bias", {state}, 0.0f, 0.02f);
}

void feed_forward(ModelFile& file, const std::string& prefix, std::int32_t state) {
  layer_norm(file, prefix + ".mlp_ln", state);
  file.matrix(prefix + ".mlp.0.weight", {state, 4 * state});
  file.vector(prefix + ".mlp.0.bias", {4 * state}, 0.0f, 0.02f);
  file.matrix(prefix + ".mlp.2.weight", {4 * state, state});
  file.vector(prefix + ".mlp.2.bias", {state}, 0.0f, 0.02f);
}

// The weights every transformer block has: feed-forward and self-attention.
void transformer_block(ModelFile& file, const std::string& prefix, std::int32_t state) {
  feed_forward(file, prefix, state);
  layer_norm(file, prefix + ".attn_ln", state);
  attention(file, prefix + ".attn", state);
}

}  // namespace

std::optional<WhisperDims> whisper_dims_named(std::string_view name) {
  WhisperDims dims;
  if (name == "small") return dims;
  if (name == "base") {
    dims.n_audio_state = dims.n_text_state = 512;
    dims.n_audio_head = dims.n_text_head = 8;
    dims.n_audio_layer = dims.n_text_layer = 6;
    return dims;
  }
  return std::nullopt;
}

talvo::Result<std::uint64_t> write_whisper_model(const std::filesystem::path& path, const WhisperDims& dims,
                                                 std::uint64_t seed) {
  if (dims.n_audio_state != dims.n_text_state) return talvo::err("audio and text widths must be equal");
  if (dims.n_audio_state % dims.n_audio_head != 0 || dims.n_text_state % dims.n_text_head != 0)
    return talvo::err("the width must be a multiple of the number of heads");
  if (dims.n_vocab <= kStoredTokens) return talvo::err("the vocabulary must be larger than 50257 tokens");

  Random random(seed);
  ModelFile file(path, random, dims.f16);
  if (!file.ok()) return talvo::err("cannot create " + path.string());

  file.put(kMagic);
  for (std::int32_t value : {dims.n_vocab, dims.n_audio_ctx, dims.n_audio_state, dims.n_audio_head,
                             dims.n_audio_layer, dims.n_text_ctx, dims.n_text_state, dims.n_text_head,
                             dims.n_text_layer, dims.n_mels, dims.f16 ? kTypeF16 : kTypeF32}) {
    file.put(value);
  }

  // Mel filter bank: non-negative weights, like a real triangular bank.
  file.put<std::int32_t>(dims.n_mels);
  file.put<std::int32_t>(kMelFftBins);
  std::vector<float> filters(static_cast<std::size_t>(dims.n_mels) * kMelFftBins);
  for (auto& weight : filters) weight = random.uniform() * 0.02f;
  file.put_floats(filters);

  file.put<std::int32_t>(kStoredTokens);
  for (std::int32_t id = 0; id < kStoredTokens; ++id) {
    std::string text = token_text(id);
    file.put<std::uint32_t>(static_cast<std::uint32_t>(text.size()));
    file.put_bytes(text);
  }

  const std::int32_t audio = dims.n_audio_state;
  file.vector("encoder.positional_embedding", {audio, dims.n_audio_ctx}, 0.0f, 0.05f);
  file.matrix("encoder.conv1.weight", {3, dims.n_mels, audio});
  file.vector("encoder.conv1.bias", {1, audio}, 0.0f, 0.02f);
  file.matrix("encoder.conv2.weight", {3, audio, audio});
  file.vector("encoder.conv2.bias", {1, audio}, 0.0f, 0.02f);
  layer_norm(file, "encoder.ln_post", audio);
  for (std::int32_t i = 0; i < dims.n_audio_layer; ++i) {
    transformer_block(file, "encoder.blocks." + std::to_string(i), audio);
  }

  const std::int32_t text = dims.n_text_state;
  file.vector("decoder.positional_embedding", {text, dims.n_text_ctx}, 0.0f, 0.05f);
  file.matrix("decoder.token_embedding.weight", {text, dims.n_vocab});
  layer_norm(file, "decoder.ln", text);
  for (std::int32_t i = 0; i < dims.n_text_layer; ++i) {
    const std::string block = "decoder.blocks." + std::to_string(i);
    transformer_block(file, block, text);
    layer_norm(file, block + ".cross_attn_ln", text);
    attention(file, block + ".cross_attn", text);
  }

  if (!file.ok()) return talvo::err("cannot write " + path.string());
  return file.written();
}

}  // namespace talvo_tools
