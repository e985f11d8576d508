// Model files that are well-formed yet inconsistent, each made from a generated model by changing
// one field: files on which whisper.cpp or llama.cpp end their process (an assertion, an
// out-of-bounds write) instead of failing the load.
#pragma once

#include <ggml.h>
#include <gguf.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/data_home.h"

namespace talvo_test {

struct ModelVariant {
  const char* name;
  std::function<std::string(const std::string&)> make;  // from the intact model's bytes
  bool walk_refuses;  // false: only loading it (in a child process) shows the fault
};

template <class T>
std::string with_value_at(std::string bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  return bytes;
}

// whisper.cpp's header (int32 each): n_audio_state at byte 12, n_audio_head at 16, n_text_state at
// 28, the mel filter bank's band count at 48. Valid for every generated speech model.
inline std::vector<ModelVariant> speech_model_variants() {
  return {
      {"audio heads that do not divide the width", [](const std::string& m) { return with_value_at<std::int32_t>(m, 16, 3); }, true},
      {"decoder narrower than the encoder", [](const std::string& m) { return with_value_at<std::int32_t>(m, 28, 8); }, true},
      {"mel filter bank of fewer bands than the input", [](const std::string& m) { return with_value_at<std::int32_t>(m, 48, 79); }, true},
  };
}

// The GGUF file `bytes` with its key-value pairs changed by `edit`: the new header, then the
// original data section (the tensors' offsets within it stay).
inline std::string edited_gguf(const std::string& bytes, const std::function<void(gguf_context*)>& edit) {
  DataHome scratch;
  const std::filesystem::path in = scratch.root() / "in.gguf";
  const std::filesystem::path out = scratch.root() / "out.gguf";
  write_file(in, bytes);
  std::unique_ptr<gguf_context, void (*)(gguf_context*)> gguf(
      gguf_init_from_file(in.c_str(), {/*no_alloc=*/true, nullptr}), &gguf_free);
  if (!gguf) throw std::runtime_error("cannot read the generated GGUF model");
  const std::size_t data_offset = gguf_get_data_offset(gguf.get());
  edit(gguf.get());
  if (!gguf_write_to_file(gguf.get(), out.c_str(), /*only_meta=*/true)) throw std::runtime_error("cannot write the edited GGUF model");
  return read_file(out) + bytes.substr(data_offset);
}

// The vocabulary's texts, changed by `change`, written back.
inline std::string with_token_texts(const std::string& bytes, const std::function<void(std::vector<std::string>&)>& change) {
  return edited_gguf(bytes, [&](gguf_context* gguf) {
    const std::int64_t key = gguf_find_key(gguf, "tokenizer.ggml.tokens");
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < gguf_get_arr_n(gguf, key); ++i) texts.emplace_back(gguf_get_arr_str(gguf, key, i));
    change(texts);
    std::vector<const char*> pointers;
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    gguf_set_arr_str(gguf, "tokenizer.ggml.tokens", pointers.data(), pointers.size());
  });
}

// The element type of the tensor named `name` in its description: the name's bytes, uint32 n_dims,
// n_dims int64 extents, then the int32 type.
inline std::string with_tensor_type(std::string bytes, const std::string& name, std::int32_t type) {
  const std::size_t at = bytes.find(name);
  if (at == std::string::npos) throw std::runtime_error("no tensor " + name);
  std::uint32_t n_dims = 0;
  std::memcpy(&n_dims, bytes.data() + at + name.size(), sizeof n_dims);
  return with_value_at<std::int32_t>(std::move(bytes), at + name.size() + 4 + 8 * n_dims, type);
}

// Made from the generated "tiny" language model (llama architecture, two layers).
inline std::vector<ModelVariant> language_model_variants() {
  return {
      {"experts used without experts",
       [](const std::string& m) { return edited_gguf(m, [](gguf_context* g) { gguf_set_val_u32(g, "llama.expert_used_count", 2); }); },
       true},
      {"more experts used than there are",
       [](const std::string& m) {
         return edited_gguf(m, [](gguf_context* g) {
           gguf_set_val_u32(g, "llama.expert_count", 2);
           gguf_set_val_u32(g, "llama.expert_used_count", 4);
         });
       },
       true},
      {"no layers",
       [](const std::string& m) { return edited_gguf(m, [](gguf_context* g) { gguf_set_val_u32(g, "llama.block_count", 0); }); },
       true},
      {"a token text given twice",
       [](const std::string& m) { return with_token_texts(m, [](std::vector<std::string>& texts) { texts[40] = texts[41]; }); },
       true},
      {"an empty vocabulary",
       [](const std::string& m) { return with_token_texts(m, [](std::vector<std::string>& texts) { texts.clear(); }); }, true},
      {"token texts that are numbers",
       [](const std::string& m) {
         return edited_gguf(m, [](gguf_context* g) {
           const std::vector<std::int32_t> numbers(gguf_get_arr_n(g, gguf_find_key(g, "tokenizer.ggml.tokens")), 7);
           gguf_set_arr_data(g, "tokenizer.ggml.tokens", GGUF_TYPE_INT32, numbers.data(), numbers.size());
         });
       },
       true},
      // Loads cleanly (same size as the floats it replaces); the first decode multiplies float
      // activations by integer weights, which ggml's CPU backend does not do: it aborts.
      {"a norm weight of 32-bit integers",
       [](const std::string& m) { return with_tensor_type(m, "blk.0.attn_norm.weight", GGML_TYPE_I32); }, false},
  };
}

}  // namespace talvo_test
