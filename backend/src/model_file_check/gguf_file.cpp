// The walk of a GGUF file (little-endian): magic "GGUF", uint32 version (2 or 3), int64 tensor
// count, int64 key-value count; the key-value pairs (a string key, a uint32 value type, the value;
// strings are a uint64 length and the bytes, arrays a uint32 element type, a uint64 count and the
// elements); the tensor descriptions (string name, uint32 n_dims, n_dims int64 extents, int32
// element type, uint64 offset); then the data section, which starts at the next multiple of the
// alignment ("general.alignment", else 32) and holds every tensor's data at its offset. Beside the
// layout, the walk checks what llama.cpp asserts instead of failing the load: the vocabulary's
// texts (texts, at least one, none twice), the types of the per-token arrays, and the experts,
// layers and heads of the architecture.
#include <ggml.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model_file_check/file_walker.h"
#include "talvo_lib/model_file_check.h"

namespace talvo_lib::model_file_check {
namespace {

constexpr std::uint32_t kMagic = 0x46554747;  // "GGUF"
constexpr std::uint32_t kDefaultAlignment = 32;
constexpr std::string_view kAlignmentKey = "general.alignment";
constexpr std::string_view kArchitectureKey = "general.architecture";
constexpr std::string_view kTokensKey = "tokenizer.ggml.tokens";
constexpr std::string_view kScoresKey = "tokenizer.ggml.scores";
constexpr std::string_view kTokenTypesKey = "tokenizer.ggml.token_type";
// llama.cpp's bound on a model's experts.
constexpr std::uint64_t kMostExperts = 512;

enum ValueType : std::uint32_t {
  kUint8, kInt8, kUint16, kInt16, kUint32, kInt32, kFloat32, kBool, kString, kArray, kUint64, kInt64, kFloat64,
};

// The size of a value of fixed width; 0 for strings, arrays and unknown types.
std::uint64_t fixed_size(std::uint32_t type) {
  switch (type) {
    case kUint8: case kInt8: case kBool: return 1;
    case kUint16: case kInt16: return 2;
    case kUint32: case kInt32: case kFloat32: return 4;
    case kUint64: case kInt64: case kFloat64: return 8;
    default: return 0;
  }
}

talvo::Status skip_string(FileWalker& file, const char* what) {
  TALVO_TRY(length, file.read<std::uint64_t>(what));
  return file.skip(length, what);
}

talvo::Status skip_value(FileWalker& file, std::uint32_t type) {
  if (const std::uint64_t size = fixed_size(type)) return file.skip(size, "a value");
  if (type == kString) return skip_string(file, "a string value");
  if (type != kArray) return talvo::err("unknown value type " + std::to_string(type) + " at byte " + std::to_string(file.offset()));
  TALVO_TRY(element_type, file.read<std::uint32_t>("an array's element type"));
  TALVO_TRY(count, file.read<std::uint64_t>("an array's length"));
  if (const std::uint64_t size = fixed_size(element_type)) {
    if (count > file.remaining() / size) return file.require(std::numeric_limits<std::uint64_t>::max(), "an array");
    return file.skip(count * size, "an array");
  }
  if (element_type != kString) return talvo::err("array of value type " + std::to_string(element_type) + " at byte " + std::to_string(file.offset()));
  for (std::uint64_t i = 0; i < count; ++i) TALVO_RETURN_IF_ERROR(skip_string(file, "a string in an array"));
  return {};
}

// What the walk keeps of the key-value pairs: the alignment, the architecture, the whole numbers
// (hyper-parameters), and what it found of the vocabulary.
struct Metadata {
  std::uint32_t alignment = kDefaultAlignment;
  std::string architecture;
  std::map<std::string, std::uint64_t, std::less<>> numbers;
};

// Keys longer than this are no key the checks look at; they are passed over.
constexpr std::uint64_t kLongestKeyRead = 256;

talvo::Result<std::string> read_string(FileWalker& file, std::uint64_t length, const char* what) {
  std::string text(static_cast<std::size_t>(length), '\0');
  TALVO_RETURN_IF_ERROR(file.read_bytes(text.data(), length, what));
  return text;
}

// A whole number of any width and sign; none for other types (negative values read as none too).
talvo::Result<std::optional<std::uint64_t>> read_whole_number(FileWalker& file, std::uint32_t type) {
  switch (type) {
    case kUint8: { TALVO_TRY(v, file.read<std::uint8_t>("a value")); return std::optional<std::uint64_t>(v); }
    case kUint16: { TALVO_TRY(v, file.read<std::uint16_t>("a value")); return std::optional<std::uint64_t>(v); }
    case kUint32: { TALVO_TRY(v, file.read<std::uint32_t>("a value")); return std::optional<std::uint64_t>(v); }
    case kUint64: { TALVO_TRY(v, file.read<std::uint64_t>("a value")); return std::optional<std::uint64_t>(v); }
    case kInt8: { TALVO_TRY(v, file.read<std::int8_t>("a value")); return v < 0 ? std::nullopt : std::optional<std::uint64_t>(v); }
    case kInt16: { TALVO_TRY(v, file.read<std::int16_t>("a value")); return v < 0 ? std::nullopt : std::optional<std::uint64_t>(v); }
    case kInt32: { TALVO_TRY(v, file.read<std::int32_t>("a value")); return v < 0 ? std::nullopt : std::optional<std::uint64_t>(v); }
    case kInt64: { TALVO_TRY(v, file.read<std::int64_t>("a value")); return v < 0 ? std::nullopt : std::optional<std::uint64_t>(v); }
    default: return talvo::err("not a whole number");
  }
}

bool is_whole_number(std::uint32_t type) {
  return type == kUint8 || type == kInt8 || type == kUint16 || type == kInt16 || type == kUint32 || type == kInt32 ||
         type == kUint64 || type == kInt64;
}

// 64-bit FNV-1a of a string read in pieces, so that a long text needs no buffer of its length.
talvo::Result<std::uint64_t> hash_string(FileWalker& file, std::uint64_t length) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  char piece[256];
  while (length > 0) {
    const std::uint64_t count = std::min<std::uint64_t>(length, sizeof piece);
    TALVO_RETURN_IF_ERROR(file.read_bytes(piece, count, "a token's text"));
    for (std::uint64_t i = 0; i < count; ++i) hash = (hash ^ static_cast<unsigned char>(piece[i])) * 0x100000001b3ull;
    length -= count;
  }
  return hash;
}

// The vocabulary's token texts: llama.cpp reads them as strings and maps each text to one token,
// aborting on a second token of the same text; it names empty texts after their index, so those
// never clash. Texts are compared by a 64-bit hash (8 bytes a token, never more than the file).
talvo::Status walk_token_texts(FileWalker& file, const std::uint64_t at) {
  TALVO_TRY(element_type, file.read<std::uint32_t>("an array's element type"));
  TALVO_TRY(count, file.read<std::uint64_t>("an array's length"));
  if (element_type != kString)
    return talvo::err("the token texts at byte " + std::to_string(at) + " are values of type " + std::to_string(element_type) + ", not texts");
  if (count == 0) return talvo::err("the vocabulary at byte " + std::to_string(at) + " is empty");
  std::vector<std::uint64_t> hashes;
  for (std::uint64_t i = 0; i < count; ++i) {
    TALVO_TRY(length, file.read<std::uint64_t>("a token's length"));
    TALVO_RETURN_IF_ERROR(file.require(length, "a token's text"));
    if (length == 0) continue;
    TALVO_TRY(hash, hash_string(file, length));
    hashes.push_back(hash);
  }
  std::sort(hashes.begin(), hashes.end());
  if (std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end())
    return talvo::err("the vocabulary at byte " + std::to_string(at) + " holds a token text twice");
  return {};
}

// An array that llama.cpp reads as raw values of one type (per-token scores and types).
talvo::Status walk_typed_array(FileWalker& file, std::uint32_t wanted, const std::string& key, std::uint64_t at) {
  TALVO_TRY(element_type, file.read<std::uint32_t>("an array's element type"));
  if (element_type != wanted)
    return talvo::err(key + " at byte " + std::to_string(at) + " holds values of type " + std::to_string(element_type));
  TALVO_TRY(count, file.read<std::uint64_t>("an array's length"));
  if (count > file.remaining() / fixed_size(wanted)) return file.require(std::numeric_limits<std::uint64_t>::max(), "an array");
  return file.skip(count * fixed_size(wanted), "an array");
}

// One key-value pair; keeps what Metadata holds.
talvo::Status walk_key_value(FileWalker& file, Metadata& metadata) {
  const std::uint64_t at = file.offset();
  TALVO_TRY(key_length, file.read<std::uint64_t>("a key's length"));
  std::string key;
  if (key_length <= kLongestKeyRead) {
    TALVO_TRY(text, read_string(file, key_length, "a key"));
    key = std::move(text);
  } else {
    TALVO_RETURN_IF_ERROR(file.skip(key_length, "a key"));
  }
  TALVO_TRY(type, file.read<std::uint32_t>("a value's type"));
  if (key == kAlignmentKey && type == kUint32) {
    TALVO_TRY(value, file.read<std::uint32_t>("the alignment"));
    if (value == 0 || (value & (value - 1)) != 0) return talvo::err("alignment " + std::to_string(value) + " is not a power of two");
    metadata.alignment = value;
    return {};
  }
  if (key == kArchitectureKey && type == kString) {
    TALVO_TRY(length, file.read<std::uint64_t>("the architecture's length"));
    if (length > kLongestKeyRead) return file.skip(length, "the architecture");
    TALVO_TRY(text, read_string(file, length, "the architecture"));
    metadata.architecture = std::move(text);
    return {};
  }
  if (key == kTokensKey) {
    if (type != kArray) return talvo::err("the token texts at byte " + std::to_string(at) + " are no array");
    return walk_token_texts(file, at);
  }
  if ((key == kScoresKey || key == kTokenTypesKey) && type == kArray)
    return walk_typed_array(file, key == kScoresKey ? kFloat32 : kInt32, key, at);
  if (!key.empty() && is_whole_number(type)) {
    TALVO_TRY(number, read_whole_number(file, type));
    if (number) metadata.numbers[key] = *number;
    return {};
  }
  return skip_value(file, type);
}

// The hyper-parameters whose inconsistency llama.cpp asserts on (ending the process) instead of
// failing the load: experts, layers, and attention heads that share key/value heads.
talvo::Status check_hyper_parameters(const Metadata& metadata) {
  const std::string& arch = metadata.architecture;
  auto number = [&](const char* name) -> std::optional<std::uint64_t> {
    auto found = metadata.numbers.find(arch + "." + name);
    return found == metadata.numbers.end() ? std::nullopt : std::optional(found->second);
  };
  const std::uint64_t experts = number("expert_count").value_or(0);
  const std::uint64_t experts_used = number("expert_used_count").value_or(0);
  if (experts > kMostExperts) return talvo::err(std::to_string(experts) + " experts, more than " + std::to_string(kMostExperts));
  if (experts_used > experts)
    return talvo::err(std::to_string(experts_used) + " experts used of " + std::to_string(experts) + " experts");
  if (experts > 0 && experts_used == 0) return talvo::err(std::to_string(experts) + " experts, none of them used");
  if (auto layers = number("block_count"); layers && *layers == 0) return talvo::err("no layers");
  const auto heads = number("attention.head_count");
  const auto kv_heads = number("attention.head_count_kv");
  if (heads && kv_heads && *heads > 0 && *kv_heads > 0 && *heads % *kv_heads != 0) {
    return talvo::err(std::to_string(*kv_heads) + " key/value heads do not divide " + std::to_string(*heads) +
                      " attention heads");
  }
  return {};
}

struct TensorExtent {
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
};

talvo::Result<TensorExtent> walk_tensor_description(FileWalker& file) {
  TALVO_RETURN_IF_ERROR(skip_string(file, "a tensor's name"));
  const std::uint64_t at = file.offset();
  TALVO_TRY(n_dims, file.read<std::uint32_t>("a tensor's dimension count"));
  if (n_dims > GGML_MAX_DIMS) return talvo::err("tensor with " + std::to_string(n_dims) + " dimensions at byte " + std::to_string(at));
  std::int64_t extents[GGML_MAX_DIMS] = {1, 1, 1, 1};
  for (std::uint32_t i = 0; i < n_dims; ++i) {
    TALVO_TRY(extent, file.read<std::int64_t>("a tensor's extent"));
    if (extent < 0) return talvo::err("tensor extent " + std::to_string(extent) + " at byte " + std::to_string(at));
    extents[i] = extent;
  }
  TALVO_TRY(type, file.read<std::int32_t>("a tensor's element type"));
  if (type < 0 || type >= GGML_TYPE_COUNT || ggml_blck_size(static_cast<ggml_type>(type)) <= 0)
    return talvo::err("unknown tensor element type " + std::to_string(type) + " at byte " + std::to_string(at));
  const auto element_type = static_cast<ggml_type>(type);
  const auto block = static_cast<std::uint64_t>(ggml_blck_size(element_type));
  if (static_cast<std::uint64_t>(extents[0]) % block != 0) return talvo::err("tensor rows not whole blocks at byte " + std::to_string(at));
  // Bytes = whole blocks times the block's size times the other extents; every product is checked
  // against the file's size before it is formed, so none can wrap around 2^64.
  const std::uint64_t blocks = static_cast<std::uint64_t>(extents[0]) / block;
  const std::uint64_t block_bytes = ggml_type_size(element_type);
  if (blocks > file.size() / block_bytes) return talvo::err("tensor larger than the file at byte " + std::to_string(at));
  std::uint64_t bytes = blocks * block_bytes;
  for (std::uint32_t i = 1; i < GGML_MAX_DIMS; ++i) {
    const auto extent = static_cast<std::uint64_t>(extents[i]);
    if (extent != 0 && bytes > file.size() / extent) return talvo::err("tensor larger than the file at byte " + std::to_string(at));
    bytes *= extent;
  }
  TALVO_TRY(offset, file.read<std::uint64_t>("a tensor's data offset"));
  return TensorExtent{offset, bytes};
}

talvo::Status walk(FileWalker& file) {
  TALVO_TRY(magic, file.read<std::uint32_t>("the magic number"));
  if (magic != kMagic) return talvo::err("not a GGUF file (bad magic number)");
  TALVO_TRY(version, file.read<std::uint32_t>("the version"));
  if (version < 2 || version > 3) return talvo::err("unsupported GGUF version " + std::to_string(version));
  TALVO_TRY(n_tensors, file.read<std::int64_t>("the tensor count"));
  TALVO_TRY(n_kv, file.read<std::int64_t>("the key-value count"));
  if (n_tensors < 0 || n_kv < 0) return talvo::err("negative tensor or key-value count");

  Metadata metadata;
  for (std::int64_t i = 0; i < n_kv; ++i) TALVO_RETURN_IF_ERROR(walk_key_value(file, metadata));
  TALVO_RETURN_IF_ERROR(check_hyper_parameters(metadata));
  const std::uint32_t alignment = metadata.alignment;

  // The data section starts after the last description, so the largest end of any tensor's data
  // is kept and checked against it then.
  std::uint64_t data_end = 0;
  for (std::int64_t i = 0; i < n_tensors; ++i) {
    TALVO_TRY(tensor, walk_tensor_description(file));
    if (tensor.offset > file.size() || tensor.bytes > file.size() - tensor.offset)
      return talvo::err("tensor data at offset " + std::to_string(tensor.offset) + " runs past the end of the file");
    data_end = std::max(data_end, tensor.offset + tensor.bytes);
  }
  const std::uint64_t data_start = (file.offset() + alignment - 1) / alignment * alignment;
  if (data_start > file.size() || data_end > file.size() - data_start) {
    return talvo::err("the tensor data needs " + std::to_string(data_end) + " bytes from byte " +
                      std::to_string(data_start) + ", but the file ends at byte " + std::to_string(file.size()));
  }
  return {};
}

}  // namespace

talvo::Status check_gguf_file(const std::filesystem::path& path) {
  return walk_file(path, "Language model file is damaged: ", walk);
}

}  // namespace talvo_lib::model_file_check
