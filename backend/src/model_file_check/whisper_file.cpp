// The walk of a speech model in whisper.cpp's binary format (all numbers little-endian):
//   magic 0x67676d6c; eleven int32 hyper-parameters ending with the weight type;
//   the mel filter bank: int32 n_mel (= n_mels), int32 n_fft (= 201), n_mel * n_fft floats;
//   the vocabulary: int32 count, then per token a uint32 length and its bytes;
//   tensors to the end of the file: int32 n_dims, int32 name length, int32 element type,
//   n_dims int32 extents, the name, the data.
#include <ggml.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "model_file_check/file_walker.h"
#include "talvo_lib/model_file_check.h"

namespace talvo_lib::model_file_check {
namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;

// The largest values of the published models (large: 1,280 wide, 20 heads, 32 layers, 128 mel
// bands, 51,866 tokens); every value must be at least 1.
struct Bound {
  const char* name;
  std::int32_t most;
};
constexpr Bound kHyperParameters[] = {
    {"n_vocab", 51866},     {"n_audio_ctx", 1500}, {"n_audio_state", 1280}, {"n_audio_head", 20},
    {"n_audio_layer", 32},  {"n_text_ctx", 448},   {"n_text_state", 1280},  {"n_text_head", 20},
    {"n_text_layer", 32},   {"n_mels", 128},
};
constexpr std::size_t kVocabIndex = 0;
constexpr std::size_t kAudioState = 2, kAudioHeads = 3, kTextState = 6, kTextHeads = 7, kMels = 9;
// whisper.cpp's feature extraction: 201 frequency bins (a 400-sample window) per mel band.
constexpr std::int32_t kMelBins = 201;

// The weight types of whisper.cpp's models and its quantiser (ggml aborts the whole process on a
// type it cannot map, so any other value must be refused before the load).
constexpr int kWeightTypes[] = {
    GGML_FTYPE_ALL_F32,     GGML_FTYPE_MOSTLY_F16,  GGML_FTYPE_MOSTLY_Q4_0, GGML_FTYPE_MOSTLY_Q4_1,
    GGML_FTYPE_MOSTLY_Q5_0, GGML_FTYPE_MOSTLY_Q5_1, GGML_FTYPE_MOSTLY_Q8_0, GGML_FTYPE_MOSTLY_Q2_K,
    GGML_FTYPE_MOSTLY_Q3_K, GGML_FTYPE_MOSTLY_Q4_K, GGML_FTYPE_MOSTLY_Q5_K, GGML_FTYPE_MOSTLY_Q6_K,
};

// The element type of a tensor: one that ggml knows and still supports (a removed type has no block).
bool known_tensor_type(std::int32_t type) {
  return type >= 0 && type < GGML_TYPE_COUNT && ggml_blck_size(static_cast<ggml_type>(type)) > 0;
}

// What whisper.cpp assumes without checking: heads split a width evenly, the decoder's cross
// attention reads the encoder's output (one width for both), and the mel filter bank has one row
// per mel band of the encoder's input (more rows are written past the input's end).
struct Shape {
  std::int32_t n_vocab = 0;
  std::int32_t n_mels = 0;
};

talvo::Status check_consistency(const std::int32_t (&values)[std::size(kHyperParameters)]) {
  for (auto [state, heads] : {std::pair{kAudioState, kAudioHeads}, std::pair{kTextState, kTextHeads}}) {
    if (values[state] % values[heads] != 0) {
      return talvo::err(std::string(kHyperParameters[heads].name) + " " + std::to_string(values[heads]) +
                        " does not divide " + kHyperParameters[state].name + " " + std::to_string(values[state]));
    }
  }
  if (values[kAudioState] != values[kTextState]) {
    return talvo::err("n_audio_state " + std::to_string(values[kAudioState]) + " differs from n_text_state " +
                      std::to_string(values[kTextState]));
  }
  return {};
}

talvo::Status walk_hyper_parameters(FileWalker& file, Shape& shape) {
  TALVO_TRY(magic, file.read<std::uint32_t>("the magic number"));
  if (magic != kMagic) return talvo::err("not a whisper.cpp model (bad magic number)");
  std::int32_t values[std::size(kHyperParameters)];
  for (std::size_t i = 0; i < std::size(kHyperParameters); ++i) {
    const Bound& bound = kHyperParameters[i];
    TALVO_TRY(value, file.read<std::int32_t>(bound.name));
    if (value < 1 || value > bound.most) {
      return talvo::err(std::string(bound.name) + " is " + std::to_string(value) + ", outside 1 to " +
                        std::to_string(bound.most));
    }
    values[i] = value;
  }
  TALVO_RETURN_IF_ERROR(check_consistency(values));
  shape.n_vocab = values[kVocabIndex];
  shape.n_mels = values[kMels];
  TALVO_TRY(ftype, file.read<std::int32_t>("the weight type"));
  const int weight_type = ftype < 0 ? -1 : ftype % GGML_QNT_VERSION_FACTOR;
  if (std::find(std::begin(kWeightTypes), std::end(kWeightTypes), weight_type) == std::end(kWeightTypes))
    return talvo::err("unknown weight type " + std::to_string(ftype));
  return {};
}

talvo::Status walk_mel_filters(FileWalker& file, std::int32_t n_mels) {
  TALVO_TRY(n_mel, file.read<std::int32_t>("the mel band count"));
  TALVO_TRY(n_fft, file.read<std::int32_t>("the mel bin count"));
  if (n_mel != n_mels || n_fft != kMelBins) {
    return talvo::err("mel filter bank of " + std::to_string(n_mel) + " x " + std::to_string(n_fft) + ", not n_mels " +
                      std::to_string(n_mels) + " x " + std::to_string(kMelBins));
  }
  return file.skip(static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft) * 4, "the mel filter bank");
}

talvo::Status walk_vocabulary(FileWalker& file, std::int32_t n_vocab) {
  TALVO_TRY(count, file.read<std::int32_t>("the token count"));
  if (count < 0 || count > n_vocab) {
    return talvo::err("token count " + std::to_string(count) + ", outside 0 to n_vocab " + std::to_string(n_vocab));
  }
  for (std::int32_t i = 0; i < count; ++i) {
    TALVO_TRY(length, file.read<std::uint32_t>("a token's length"));
    TALVO_RETURN_IF_ERROR(file.skip(length, "a token's text"));
  }
  return {};
}

// One tensor's header and data; whisper.cpp counts elements in 32 bits.
talvo::Status walk_tensor(FileWalker& file) {
  TALVO_TRY(n_dims, file.read<std::int32_t>("a tensor's dimension count"));
  TALVO_TRY(name_length, file.read<std::int32_t>("a tensor's name length"));
  TALVO_TRY(type, file.read<std::int32_t>("a tensor's element type"));
  const std::uint64_t at = file.offset();
  if (n_dims < 1 || n_dims > 4) return talvo::err("tensor with " + std::to_string(n_dims) + " dimensions at byte " + std::to_string(at));
  if (name_length < 1) return talvo::err("tensor name length " + std::to_string(name_length) + " at byte " + std::to_string(at));
  if (!known_tensor_type(type)) return talvo::err("unknown tensor element type " + std::to_string(type) + " at byte " + std::to_string(at));
  std::int64_t elements = 1;
  std::int32_t first_extent = 1;
  for (std::int32_t i = 0; i < n_dims; ++i) {
    TALVO_TRY(extent, file.read<std::int32_t>("a tensor's extent"));
    if (i == 0) first_extent = extent;
    if (extent < 1) return talvo::err("tensor extent " + std::to_string(extent) + " at byte " + std::to_string(at));
    elements *= extent;
    if (elements > std::numeric_limits<std::int32_t>::max())
      return talvo::err("tensor of more than 2^31 elements at byte " + std::to_string(at));
  }
  TALVO_RETURN_IF_ERROR(file.skip(static_cast<std::uint64_t>(name_length), "a tensor's name"));
  const auto element_type = static_cast<ggml_type>(type);
  const std::int64_t block = ggml_blck_size(element_type);
  if (first_extent % block != 0) return talvo::err("tensor rows not whole blocks at byte " + std::to_string(at));
  const std::uint64_t bytes = static_cast<std::uint64_t>(elements / block) * ggml_type_size(element_type);
  return file.skip(bytes, "a tensor's data");
}

talvo::Status walk(FileWalker& file) {
  Shape shape;
  TALVO_RETURN_IF_ERROR(walk_hyper_parameters(file, shape));
  TALVO_RETURN_IF_ERROR(walk_mel_filters(file, shape.n_mels));
  TALVO_RETURN_IF_ERROR(walk_vocabulary(file, shape.n_vocab));
  if (file.remaining() == 0) return talvo::err("no tensors");
  while (file.remaining() > 0) TALVO_RETURN_IF_ERROR(walk_tensor(file));
  return {};
}

}  // namespace

talvo::Status check_whisper_file(const std::filesystem::path& path) {
  return walk_file(path, "Speech model file is damaged: ", walk);
}

}  // namespace talvo_lib::model_file_check
