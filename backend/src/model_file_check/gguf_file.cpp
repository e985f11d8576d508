// The walk of a GGUF file (little-endian): magic "GGUF", uint32 version (2 or 3), int64 tensor
// count, int64 key-value count; the key-value pairs (a string key, a uint32 value type, the value;
// strings are a uint64 length and the bytes, arrays a uint32 element type, a uint64 count and the
// elements); the tensor descriptions (string name, uint32 n_dims, n_dims int64 extents, int32
// element type, uint64 offset); then the data section, which starts at the next multiple of the
// alignment ("general.alignment", else 32) and holds every tensor's data at its offset.
#include <ggml.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "model_file_check/file_walker.h"
#include "talvo_lib/model_file_check.h"

namespace talvo_lib::model_file_check {
namespace {

constexpr std::uint32_t kMagic = 0x46554747;  // "GGUF"
constexpr std::uint32_t kDefaultAlignment = 32;
constexpr char kAlignmentKey[] = "general.alignment";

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

// One key-value pair; reads the alignment when this is its key.
talvo::Status walk_key_value(FileWalker& file, std::uint32_t& alignment) {
  TALVO_TRY(key_length, file.read<std::uint64_t>("a key's length"));
  char key[sizeof(kAlignmentKey)] = {};
  const bool may_be_alignment = key_length == std::strlen(kAlignmentKey);
  if (may_be_alignment) {
    TALVO_RETURN_IF_ERROR(file.read_bytes(key, key_length, "a key"));
  } else {
    TALVO_RETURN_IF_ERROR(file.skip(key_length, "a key"));
  }
  TALVO_TRY(type, file.read<std::uint32_t>("a value's type"));
  if (may_be_alignment && std::strcmp(key, kAlignmentKey) == 0 && type == kUint32) {
    TALVO_TRY(value, file.read<std::uint32_t>("the alignment"));
    if (value == 0 || (value & (value - 1)) != 0) return talvo::err("alignment " + std::to_string(value) + " is not a power of two");
    alignment = value;
    return {};
  }
  return skip_value(file, type);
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
  // Bytes = whole blocks times the block's size; any product beyond the file's size is damage.
  std::uint64_t bytes = static_cast<std::uint64_t>(extents[0]) / block * ggml_type_size(element_type);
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

  std::uint32_t alignment = kDefaultAlignment;
  for (std::int64_t i = 0; i < n_kv; ++i) TALVO_RETURN_IF_ERROR(walk_key_value(file, alignment));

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
