// Writes a language model of random weights as a GGUF file in llama.cpp's "llama" architecture,
// which llama.cpp loads and runs like a trained model. Tests and the benchmark make their models
// with it, since no model can be downloaded here.
//
// The vocabulary is small (byte tokens, printable ASCII, a few words) and holds every special marker
// the chat templates use, at ids that match the stop lists where they can: <pad> 0, <eos> 1,
// <bos> 2, <start_of_turn> 106, <end_of_turn> 107. Text then costs about one token per character;
// `word_texts` adds whole-word tokens for the words of given texts, so that those texts cost about
// as many tokens as with a trained vocabulary. The weights are random except for a planted
// chain: after a prompt that ends in a line feed or "[/INST]" the model says the `reply` tokens in
// order and then repeats the last one for ever. So a rewrite's answer is known in advance:
//
//   reply {"Hello", "world.", "<end_of_turn>"}   ->  " Hello world." then stops for "gemma-2-2b"
//   reply {"<end_of_turn>"}                       ->  stops at once for "gemma-2-2b"
//   reply {"x"}                                   ->  " x x x …" until the token limit
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <talvo/result.h>

namespace talvo_tools {

struct GgufModelSpec {
  std::uint32_t n_vocab = 512;  // at least the built-in vocabulary; the rest is filled with unused tokens
  std::uint32_t n_embd = 64;
  std::uint32_t n_layer = 2;
  std::uint32_t n_head = 4;
  std::uint32_t n_head_kv = 2;
  std::uint32_t head_dim = 16;
  std::uint32_t n_ff = 128;
  std::uint32_t n_ctx_train = 8192;
  // false: 32-bit floats. true: the matrices in 5-bit K-quants and the output layer in 6-bit, as a
  // published "Q5_K_M" file stores them (rows must then be a multiple of 256 wide).
  bool quantized = false;
  // Words (written with a leading space) or special markers such as "<end_of_turn>", each at most
  // once; the model says them in this order after the prompt and then repeats the last.
  std::vector<std::string> reply = {"Hello", "world.", "<end_of_turn>", "<eos>", "<bos>"};
  // false: nothing is planted, and the answer is whatever the random weights make of the whole
  // prompt, so that any change to how the prompt was computed shows in the answer.
  bool plant_reply = true;
  // Texts whose words become one token each, as in a trained sentencepiece vocabulary: every run of
  // letters and digits with and without the leading space marker "▁", and a punctuation sign after a
  // space as "▁(". Special markers in them are skipped. Empty: the small vocabulary alone.
  std::vector<std::string> word_texts;
};

// "tiny" (default): a model of a few hundred kilobytes that runs in milliseconds per token.
// "gemma-2b": the dimensions of the default catalog model (2304 wide, 26 layers, 256000 tokens,
// 8 query and 4 key/value heads of 256, 9216 feed-forward) in 5-bit quantisation, about 2.3 GB.
std::optional<GgufModelSpec> gguf_spec_named(std::string_view name);

// Writes the file (replacing it). The same spec and seed give the same bytes.
// Returns the number of bytes written, or the reason it failed.
talvo::Result<std::uint64_t> write_gguf_model(const std::filesystem::path& path, const GgufModelSpec& spec,
                                              std::uint64_t seed = 1);

}  // namespace talvo_tools
