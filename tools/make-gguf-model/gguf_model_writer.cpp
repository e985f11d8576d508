/*
 * Writes a llama-architecture GGUF model whose weights are random except for a planted chain of
 * tokens. build_vocabulary fixes the token list and ids. plant_chain then looks those ids up to
 * give each chain token an embedding dimension and each reply token's output row the dimensions it
 * reacts to. plan_tensors turns spec and chain into one deterministic row filler per tensor.
 * write_gguf_model writes the gguf header first, since that fixes every tensor's offset, then
 * encodes and writes the tensors one at a time in plan order, with zero padding between them.
 */
#include "gguf_model_writer.h"

#include <ggml.h>
#include <gguf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace talvo_tools {
namespace {

// Token types as llama.cpp reads them from "tokenizer.ggml.token_type".
enum TokenType : std::int32_t { kNormal = 1, kUnknown = 2, kControl = 3, kByte = 6 };

// Every marker of the chat templates, and the answer-end markers the clean-up knows.
constexpr const char* kMarkers[] = {
    "<|system|>",     "<|end|>",       "<|user|>",          "<|assistant|>",     "<|endoftext|>",
    "<|im_start|>",   "<|im_end|>",    "<|begin_of_text|>", "<|start_header_id|>", "<|end_header_id|>",
    "<|eot_id|>",     "[INST]",        "[/INST]",
};

constexpr const char* kSpace = "\xE2\x96\x81";  // sentencepiece's "▁", a space in pieces

// Worked through with width 64: RMS norm turns a row that is zero except 1000 in one place into
// about sqrt(64) = 8 there. The output row reads that place with 60 / 8 = 7.5, giving a logit of
// about 60. This holds as long as what the layers add in other dimensions stays small beside 1000.
constexpr float kEmbeddingPeak = 1000.0f;  // a chain token's embedding: this in its own dimension
constexpr float kChosenLogit = 60.0f;       // the logit of the token the chain calls for
constexpr float kWeightScale = 0.02f;       // spread of the random weights
constexpr float kUnplantedAnswerGain = 6.0f;  // logits of about 1 when nothing is planted

// Parallel arrays indexed by token id. ids maps a text to the id it was first added at, since
// emplace never overwrites an entry.
struct Vocabulary {
  std::vector<std::string> texts;
  std::vector<float> scores;
  std::vector<std::int32_t> types;
  std::map<std::string, std::int32_t> ids;

  void add(std::string text, std::int32_t type) {
    ids.emplace(text, static_cast<std::int32_t>(texts.size()));
    // Normal tokens score minus their id, so earlier tokens rank higher: id 5 scores -5 and id 300
    // scores -300. Control, unknown and byte tokens score 0.
    scores.push_back(type == kNormal ? -static_cast<float>(texts.size()) : 0.0f);
    texts.push_back(std::move(text));
    types.push_back(type);
  }
};

// UTF-8 continuation bytes have the form 10xxxxxx, so a piece may not be cut just before one.
bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The piece that stands for `word` in the vocabulary: a marker as is, a word after "▁" (the
// sentencepiece space).
std::string reply_piece(const std::string& word, const Vocabulary& vocab) {
  // "<end_of_turn>" stays itself because it is a control token. "Hello" becomes "▁Hello", and so
  // does any word that is at most a normal token, such as "a".
  if (vocab.ids.count(word) && vocab.types[vocab.ids.at(word)] == kControl) return word;
  return kSpace + word;
}

// Bytes of 0x80 and above count as letters, so multi-byte UTF-8 characters stay inside a word.
bool is_word_byte(unsigned char byte) { return std::isalnum(byte) || byte >= 0x80; }

// Adds `piece` and each shorter beginning of it that ends on a character boundary: llama.cpp's
// sentencepiece tokenizer makes a token only by merging two neighbours whose joined text is a
// token too, so a word is reachable from its letters only through its beginnings.
void add_with_beginnings(Vocabulary& vocab, const std::string& piece) {
  for (std::size_t end = 1; end <= piece.size(); ++end) {
    // Example: "▁ab" is the three bytes of "▁" followed by "a" and "b". Ends 1 and 2 fall inside
    // "▁" and are skipped, so "▁", "▁a" and "▁ab" are added unless already present.
    if (end < piece.size() && is_continuation_byte(static_cast<unsigned char>(piece[end]))) continue;
    if (std::string beginning = piece.substr(0, end); !vocab.ids.count(beginning)) vocab.add(std::move(beginning), kNormal);
  }
}

// The whole-word pieces of `text` (GgufModelSpec::word_texts).
void add_word_pieces(Vocabulary& vocab, std::string text) {
  // A marker is a token of its own before any merge, so its letters are no word.
  for (std::size_t id = 0; id < vocab.texts.size(); ++id) {
    if (vocab.types[id] != kControl) continue;
    // Each marker is replaced by a line feed. That counts as whitespace below and clears
    // after_space, so no word is built from a marker's letters or joined across one.
    for (std::size_t at; (at = text.find(vocab.texts[id])) != std::string::npos;) text.replace(at, vocab.texts[id].size(), "\n");
  }
  // True only right after a plain space, not after a line feed or tab, because "▁" marks only
  // spaces.
  bool after_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (std::isspace(byte)) {
      after_space = byte == ' ';
      ++i;
      continue;
    }
    // A non-word byte, punctuation or an ASCII control byte, forms a segment of one byte.
    std::size_t end = i + 1;
    if (is_word_byte(byte)) {
      while (end < text.size() && is_word_byte(static_cast<unsigned char>(text[end]))) ++end;
    }
    const std::string segment = text.substr(i, end - i);
    // A word may follow a space or not ("(um", a line's first word); a sign keeps its own token
    // and joins only a space before it.
    if (is_word_byte(byte)) add_with_beginnings(vocab, segment);
    // For "a (um" this adds "a" and "▁a", then "▁(" because a space came right before it, then
    // "um" and "▁um", since after_space was reset at "(".
    if (is_word_byte(byte) || after_space) add_with_beginnings(vocab, kSpace + segment);
    // Reset so that only the segment directly after a space gets the "▁" form of a sign.
    after_space = false;
    i = end;
  }
}

// Ids are fixed by the order of adding. Ids 0 to 3 are <pad> <eos> <bos> <unk>, 4 is "▁", 5 to 98
// are the printable ASCII characters and 99 to 102 are four words. Fillers take ids up to 105,
// then 106 and 107 are the turn markers, 108 to 120 are kMarkers and 121 to 376 are the byte
// tokens. The default reply adds two pieces, making 379 tokens before any word_texts.
talvo::Result<Vocabulary> build_vocabulary(const GgufModelSpec& spec) {
  Vocabulary vocab;
  vocab.add("<pad>", kControl);
  vocab.add("<eos>", kControl);
  vocab.add("<bos>", kControl);
  vocab.add("<unk>", kUnknown);
  vocab.add(kSpace, kNormal);
  for (char c = 0x21; c < 0x7F; ++c) vocab.add(std::string(1, c), kNormal);
  for (const char* word : {"the", "a", "and", "to"}) vocab.add(kSpace + std::string(word), kNormal);
  while (vocab.texts.size() < 106) vocab.add("<unused" + std::to_string(vocab.texts.size()) + ">", kNormal);
  vocab.add("<start_of_turn>", kControl);  // 106
  vocab.add("<end_of_turn>", kControl);    // 107
  for (const char* marker : kMarkers) vocab.add(marker, kControl);
  for (int byte = 0; byte < 256; ++byte) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", byte);
    vocab.add(name, kByte);
  }
  for (const std::string& word : spec.reply) {
    // Each reply word must become a single piece, so an empty word or one holding a space is
    // rejected before anything is added.
    if (word.empty() || word.find(' ') != std::string::npos) return talvo::err("reply word '" + word + "' is empty or holds a space");
    const std::string piece = reply_piece(word, vocab);
    // A word that is already a piece keeps its id: "the" maps to "▁the", which is id 99. Repeats
    // within the reply are rejected later, by plant_chain.
    if (!vocab.ids.count(piece)) vocab.add(piece, kNormal);
  }
  // Word pieces come after the reply pieces, so reply ids never depend on word_texts.
  for (const std::string& text : spec.word_texts) add_word_pieces(vocab, text);
  if (vocab.texts.size() > spec.n_vocab) {
    return talvo::err("n_vocab " + std::to_string(spec.n_vocab) + " is below the built-in vocabulary of " +
                      std::to_string(vocab.texts.size()) + " tokens");
  }
  while (vocab.texts.size() < spec.n_vocab) vocab.add("<unused" + std::to_string(vocab.texts.size()) + ">", kNormal);
  return vocab;
}

// The planted chain: the tokens that end every prompt share dimension 0; reply token i owns
// dimension i + 1. A token's successor reads its dimension in the output layer.
struct Chain {
  std::map<std::int32_t, std::uint32_t> dimension_of;        // chain token -> its embedding dimension
  std::map<std::int32_t, std::vector<std::uint32_t>> reads;  // output row -> dimensions it answers
  // Without a planted reply: tokens the model never says (zero output rows), so that its answer is
  // readable text, and the gain of the other rows, so that it picks among few likely tokens.
  std::set<std::int32_t> unsaid;
  // Multiplies the random output rows. It is 1 when a reply is planted and kUnplantedAnswerGain
  // otherwise.
  float answer_gain = 1.0f;
};

talvo::Result<Chain> plant_chain(const GgufModelSpec& spec, const Vocabulary& vocab) {
  if (!spec.plant_reply) {
    Chain unplanted;
    for (std::size_t id = 0; id < vocab.texts.size(); ++id) {
      // Byte tokens and "<unused" fillers get zero output rows, so their logit is always exactly
      // 0.
      if (vocab.types[id] == kByte || vocab.texts[id].starts_with("<unused")) unplanted.unsaid.insert(static_cast<std::int32_t>(id));
    }
    unplanted.answer_gain = kUnplantedAnswerGain;
    return unplanted;
  }
  if (spec.reply.empty()) return talvo::err("the reply needs at least one token");
  // Dimensions 0 through reply.size() are taken, and the chain may use at most half the width.
  // Width 64 therefore allows a reply of up to 31 tokens.
  if (spec.reply.size() + 1 > spec.n_embd / 2) return talvo::err("the reply is too long for this width");
  Chain chain;
  chain.dimension_of[vocab.ids.at("<0x0A>")] = 0;
  // Both prompt endings share dimension 0, so either one makes the first reply token's row fire.
  chain.dimension_of[vocab.ids.at("[/INST]")] = 0;
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < spec.reply.size(); ++i) {
    const std::int32_t id = vocab.ids.at(reply_piece(spec.reply[i], vocab));
    // This also rejects the reply word "[/INST]", since that token already holds dimension 0.
    if (chain.dimension_of.count(id)) return talvo::err("reply token '" + spec.reply[i] + "' appears twice");
    const auto dimension = static_cast<std::uint32_t>(i + 1);
    chain.dimension_of[id] = dimension;
    // The output row of reply token i reads the dimension of the token before it, or dimension 0
    // for the first token, so it is chosen right after that token.
    chain.reads[id].push_back(previous);
    previous = dimension;
  }
  // The last token also reads its own dimension, so it follows itself. For reply {"x"}, "▁x" reads
  // {0, 1}.
  chain.reads[vocab.ids.at(reply_piece(spec.reply.back(), vocab))].push_back(previous);  // repeats for ever
  return chain;
}

// ---- tensor contents ------------------------------------------------------------------------

std::uint64_t mix(std::uint64_t x) {  // splitmix64
  // splitmix64 steps: nearby inputs such as seed and seed + 1 give unrelated outputs.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

void fill_random(float* row, std::int64_t width, std::uint64_t seed) {
  std::uint64_t state = mix(seed);
  for (std::int64_t i = 0; i < width; ++i) {
    // The top 24 bits become a float exactly. A uniform on [-a, a] has deviation a / sqrt(3), so a
    // = 0.02 × 1.7320508 ≈ 0.0346 gives a deviation of 0.02.
    state = mix(state);
    // uniform in [-1, 1) scaled to the spread of a normal of deviation kWeightScale
    row[i] = (static_cast<float>(state >> 40) / static_cast<float>(1ull << 24) * 2.0f - 1.0f) * kWeightScale * 1.7320508f;
  }
}

// Writes row `row` (of `width` values) of one tensor.
using RowFiller = std::function<void(std::int64_t row, float* values, std::int64_t width)>;

// One tensor to write: its shape, its storage type and a filler that can produce any row on
// demand, so rows can be made in any order and on any thread.
struct TensorPlan {
  std::string name;
  std::int64_t width;  // ne0
  std::int64_t rows;   // ne1 (1 for vectors)
  ggml_type type;
  RowFiller fill;
};

RowFiller random_rows(std::uint64_t seed) {
  return [seed](std::int64_t row, float* values, std::int64_t width) {
    // The row index is XORed into the tensor's mixed seed and mixed again in fill_random, so each
    // row depends only on the tensor seed and its index, whichever thread fills it.
    fill_random(values, width, mix(seed) ^ static_cast<std::uint64_t>(row));
  };
}

RowFiller ones() {
  // Norm weights of 1 leave RMS-normalised values unscaled, which the chain's logit arithmetic
  // relies on for output_norm.
  return [](std::int64_t, float* values, std::int64_t width) { std::fill(values, values + width, 1.0f); };
}

std::vector<TensorPlan> plan_tensors(const GgufModelSpec& spec, const Chain& chain, std::uint64_t seed) {
  // Norm vectors stay F32 in both modes; only the matrices and the output layer change type.
  const ggml_type matrix = spec.quantized ? GGML_TYPE_Q5_K : GGML_TYPE_F32;
  const ggml_type output = spec.quantized ? GGML_TYPE_Q6_K : GGML_TYPE_F32;
  const std::int64_t embd = spec.n_embd, q_width = spec.n_head * spec.head_dim, kv_width = spec.n_head_kv * spec.head_dim;
  std::set<std::int64_t> chain_dimensions;
  for (const auto& [token, dimension] : chain.dimension_of) chain_dimensions.insert(dimension);
  // Each tensor takes the next ++tensor_seed in push order, so inserting or reordering a tensor
  // changes the weights of every later one.
  std::uint64_t tensor_seed = seed * 1000003;

  std::vector<TensorPlan> plans;
  plans.push_back({"token_embd.weight", embd, spec.n_vocab, matrix,
                   [chain, base = random_rows(++tensor_seed)](std::int64_t row, float* values, std::int64_t width) {
                     // The row is the token id. A chain token's embedding is zero except
                     // kEmbeddingPeak in its dimension; every other token keeps random values,
                     // including small ones in the chain dimensions.
                     auto found = chain.dimension_of.find(static_cast<std::int32_t>(row));
                     if (found == chain.dimension_of.end()) return base(row, values, width);
                     std::fill(values, values + width, 0.0f);
                     // found->second is at most reply.size(), which stays below the width because
                     // plant_chain limits it to half.
                     values[found->second] = kEmbeddingPeak;
                   }});
  plans.push_back({"output_norm.weight", embd, 1, GGML_TYPE_F32, ones()});
  // Width 64 gives 7.5 and width 2304 gives 1.25. Multiplied by the normalised peak of about
  // sqrt(width), either gives about kChosenLogit.
  const float read_weight = kChosenLogit / std::sqrt(static_cast<float>(embd));
  plans.push_back({"output.weight", embd, spec.n_vocab, output,
                   [chain, chain_dimensions, read_weight, base = random_rows(++tensor_seed)](
                       std::int64_t row, float* values, std::int64_t width) {
                     auto found = chain.reads.find(static_cast<std::int32_t>(row));
                     // A chain row reads only chain dimensions. At a chain token only that token's
                     // dimension is non-zero among them, since the layers add nothing there. So
                     // the rows reading it get about 60 and the other chain rows get 0.
                     if (found != chain.reads.end()) {
                       std::fill(values, values + width, 0.0f);
                       for (std::uint32_t dimension : found->second) values[dimension] = read_weight;
                       return;
                     }
                     // A zero row makes that token's logit exactly 0, whatever the hidden state.
                     if (chain.unsaid.count(static_cast<std::int32_t>(row))) return std::fill(values, values + width, 0.0f);
                     base(row, values, width);
                     for (std::int64_t i = 0; i < width; ++i) values[i] *= chain.answer_gain;
                     // Ordinary rows ignore the chain dimensions, so the large peak cannot give
                     // them a competing logit. With no reply planted the set is empty.
                     for (std::int64_t dimension : chain_dimensions) values[dimension] = 0.0f;
                   }});
  // The layers never write into the chain's dimensions, so the chain survives them exactly.
  auto keep_chain_clear = [chain_dimensions](RowFiller base) -> RowFiller {
    return [chain_dimensions, base](std::int64_t row, float* values, std::int64_t width) {
      // In attn_output and ffn_down each row is one output dimension of the residual stream, so a
      // zero row adds exactly nothing to a chain dimension.
      if (chain_dimensions.count(row)) return std::fill(values, values + width, 0.0f);
      base(row, values, width);
    };
  };
  for (std::uint32_t layer = 0; layer < spec.n_layer; ++layer) {
    const std::string prefix = "blk." + std::to_string(layer) + ".";
    plans.push_back({prefix + "attn_norm.weight", embd, 1, GGML_TYPE_F32, ones()});
    plans.push_back({prefix + "attn_q.weight", embd, q_width, matrix, random_rows(++tensor_seed)});
    plans.push_back({prefix + "attn_k.weight", embd, kv_width, matrix, random_rows(++tensor_seed)});
    plans.push_back({prefix + "attn_v.weight", embd, kv_width, matrix, random_rows(++tensor_seed)});
    plans.push_back({prefix + "attn_output.weight", q_width, embd, matrix, keep_chain_clear(random_rows(++tensor_seed))});
    plans.push_back({prefix + "ffn_norm.weight", embd, 1, GGML_TYPE_F32, ones()});
    plans.push_back({prefix + "ffn_gate.weight", embd, spec.n_ff, matrix, random_rows(++tensor_seed)});
    plans.push_back({prefix + "ffn_up.weight", embd, spec.n_ff, matrix, random_rows(++tensor_seed)});
    plans.push_back({prefix + "ffn_down.weight", spec.n_ff, embd, matrix, keep_chain_clear(random_rows(++tensor_seed))});
  }
  return plans;
}

// The tensor's bytes in its type, made on every core (rows are independent).
std::vector<std::uint8_t> encode(const TensorPlan& plan) {
  // For quantized types a row is whole blocks, so the width must be a multiple of 256, which
  // write_gguf_model checks.
  const std::size_t row_bytes = ggml_row_size(plan.type, plan.width);
  std::vector<std::uint8_t> bytes(row_bytes * static_cast<std::size_t>(plan.rows));
  // hardware_concurrency may return 0; clamping keeps the count between 1 and 16 workers.
  const std::int64_t workers = std::clamp<std::int64_t>(std::thread::hardware_concurrency(), 1, 16);
  // Rounded up: 256000 rows over 16 workers gives 16000 each. The min below cuts the last range to
  // plan.rows.
  const std::int64_t per_worker = (plan.rows + workers - 1) / workers;
  // The scratch buffer holds 64 rows; for width 2304 that is 147456 floats per thread.
  constexpr std::int64_t kRowsPerStep = 64;
  // Initialised once, on this thread, before the workers start.
  if (plan.type != GGML_TYPE_F32) ggml_quantize_init(plan.type);
  std::vector<std::thread> threads;
  for (std::int64_t w = 0; w < workers; ++w) {
    const std::int64_t first = w * per_worker, last = std::min(plan.rows, first + per_worker);
    // With fewer rows than workers, such as a 1-row norm vector, only the first worker gets a
    // range.
    if (first >= last) break;
    // Workers write disjoint ranges of bytes and only read plan, so they share both by reference
    // without locking. The joins below must finish before either goes out of scope.
    threads.emplace_back([&, first, last] {
      std::vector<float> values(static_cast<std::size_t>(plan.width * kRowsPerStep));
      for (std::int64_t start = first; start < last; start += kRowsPerStep) {
        const std::int64_t count = std::min(kRowsPerStep, last - start);
        for (std::int64_t r = 0; r < count; ++r) plan.fill(start + r, values.data() + r * plan.width, plan.width);
        std::uint8_t* out = bytes.data() + static_cast<std::size_t>(start) * row_bytes;
        if (plan.type == GGML_TYPE_F32) {
          // For F32, row_bytes is width × 4, so this copies exactly the count rows just filled.
          std::copy_n(reinterpret_cast<const std::uint8_t*>(values.data()), count * row_bytes, out);
        } else {
          // Each call encodes whole rows from `values`; the destination is addressed by row.
          ggml_quantize_chunk(plan.type, values.data(), out, 0, count, plan.width, nullptr);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return bytes;
}

// Deleters for unique_ptr, so the contexts and the file are released on every return path, error
// returns included.
struct GgufFree {
  void operator()(gguf_context* context) const { gguf_free(context); }
};
struct GgmlFree {
  void operator()(ggml_context* context) const { ggml_free(context); }
};
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void set_metadata(gguf_context* gguf, const GgufModelSpec& spec, const Vocabulary& vocab) {
  gguf_set_val_str(gguf, "general.architecture", "llama");
  gguf_set_val_str(gguf, "general.name", "talvo random-weight test model");
  gguf_set_val_u32(gguf, "general.file_type", spec.quantized ? 17 /* Q5_K_M */ : 0 /* F32 */);
  gguf_set_val_u32(gguf, "llama.vocab_size", spec.n_vocab);
  gguf_set_val_u32(gguf, "llama.context_length", spec.n_ctx_train);
  gguf_set_val_u32(gguf, "llama.embedding_length", spec.n_embd);
  gguf_set_val_u32(gguf, "llama.block_count", spec.n_layer);
  gguf_set_val_u32(gguf, "llama.feed_forward_length", spec.n_ff);
  gguf_set_val_u32(gguf, "llama.attention.head_count", spec.n_head);
  gguf_set_val_u32(gguf, "llama.attention.head_count_kv", spec.n_head_kv);
  gguf_set_val_u32(gguf, "llama.attention.key_length", spec.head_dim);
  gguf_set_val_u32(gguf, "llama.attention.value_length", spec.head_dim);
  gguf_set_val_u32(gguf, "llama.rope.dimension_count", spec.head_dim);
  gguf_set_val_f32(gguf, "llama.rope.freq_base", 10000.0f);
  gguf_set_val_f32(gguf, "llama.attention.layer_norm_rms_epsilon", 1e-6f);

  // Selects llama.cpp's sentencepiece-style tokenizer, which uses the scores set below.
  gguf_set_val_str(gguf, "tokenizer.ggml.model", "llama");
  std::vector<const char*> texts;
  for (const auto& text : vocab.texts) texts.push_back(text.c_str());
  // texts holds pointers into vocab.texts, which must stay alive and unchanged during this call.
  gguf_set_arr_str(gguf, "tokenizer.ggml.tokens", texts.data(), texts.size());
  gguf_set_arr_data(gguf, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocab.scores.data(), vocab.scores.size());
  gguf_set_arr_data(gguf, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(), vocab.types.size());
  // These ids match the first four tokens added in build_vocabulary; changing that order means
  // changing them here.
  gguf_set_val_u32(gguf, "tokenizer.ggml.padding_token_id", 0);
  gguf_set_val_u32(gguf, "tokenizer.ggml.eos_token_id", 1);
  gguf_set_val_u32(gguf, "tokenizer.ggml.bos_token_id", 2);
  gguf_set_val_u32(gguf, "tokenizer.ggml.unknown_token_id", 3);
  // Every prompt then starts with <bos>, id 2.
  gguf_set_val_bool(gguf, "tokenizer.ggml.add_bos_token", true);
  gguf_set_val_bool(gguf, "tokenizer.ggml.add_eos_token", false);
  // No "▁" is put before the first word, which is why add_word_pieces also adds words without it.
  gguf_set_val_bool(gguf, "tokenizer.ggml.add_space_prefix", false);
}

}  // namespace

std::optional<GgufModelSpec> gguf_spec_named(std::string_view name) {
  // "tiny" is the header's defaults: 64 wide, 2 layers, 512 tokens, F32.
  if (name == "tiny") return GgufModelSpec{};
  if (name == "gemma-2b") {
    GgufModelSpec spec;
    spec.n_vocab = 256000;
    spec.n_embd = 2304;
    spec.n_layer = 26;
    spec.n_head = 8;
    spec.n_head_kv = 4;
    spec.head_dim = 256;
    spec.n_ff = 9216;
    // All gemma-2b widths are multiples of 256 (2304, 9216 and 8 × 256), as quantized output
    // requires.
    spec.quantized = true;
    return spec;
  }
  // Unknown names give no spec; the command-line tools answer that with their usage text.
  return std::nullopt;
}

talvo::Result<std::uint64_t> write_gguf_model(const std::filesystem::path& path, const GgufModelSpec& spec,
                                              std::uint64_t seed) {
  // For example, the tiny widths 64 and 128 fail here, so quantized output needs dimensions like
  // gemma-2b's.
  if (spec.quantized && (spec.n_embd % 256 || spec.n_ff % 256 || (spec.n_head * spec.head_dim) % 256)) {
    return talvo::err("quantized models need widths that are multiples of 256");
  }
  TALVO_TRY(vocab, build_vocabulary(spec));
  // The chain needs the finished vocabulary's ids, so it is planted second.
  TALVO_TRY(chain, plant_chain(spec, vocab));
  const std::vector<TensorPlan> plans = plan_tensors(spec, chain, seed);

  // Tensor descriptions only; the bytes are made and written one tensor at a time.
  ggml_init_params params{ggml_tensor_overhead() * (plans.size() + 1), nullptr, /*no_alloc=*/true};
  std::unique_ptr<ggml_context, GgmlFree> descriptions(ggml_init(params));
  std::unique_ptr<gguf_context, GgufFree> gguf(gguf_init_empty());
  if (!descriptions || !gguf) return talvo::err("out of memory");
  set_metadata(gguf.get(), spec, vocab);
  for (const TensorPlan& plan : plans) {
    ggml_tensor* tensor = plan.rows == 1 ? ggml_new_tensor_1d(descriptions.get(), plan.type, plan.width)
                                         : ggml_new_tensor_2d(descriptions.get(), plan.type, plan.width, plan.rows);
    ggml_set_name(tensor, plan.name.c_str());
    // gguf assigns data offsets in the order tensors are added, so tensor i here is plans[i]
    // below.
    gguf_add_tensor(gguf.get(), tensor);
  }

  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
  if (!file) return talvo::err("cannot create " + path.string());
  // only_meta writes the header, the metadata and the tensor descriptions, with no tensor data.
  if (!gguf_write_to_file_ptr(gguf.get(), file.get(), /*only_meta=*/true)) return talvo::err("cannot write the header");
  // written tracks the file position, so the gap to each tensor's offset can be filled.
  std::uint64_t written = gguf_get_meta_size(gguf.get());
  const std::uint64_t data_start = written;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    // gguf gives offsets relative to the data section, which starts right after the meta part.
    const std::uint64_t offset = data_start + gguf_get_tensor_offset(gguf.get(), static_cast<std::int64_t>(i));
    // Zero bytes fill the gap from the end of the previous tensor to this tensor's aligned offset.
    const std::vector<std::uint8_t> padding(offset - written, 0);
    // One tensor is encoded at a time, so memory holds at most the largest tensor's bytes rather
    // than the whole model.
    const std::vector<std::uint8_t> bytes = encode(plans[i]);
    if (std::fwrite(padding.data(), 1, padding.size(), file.get()) != padding.size() ||
        std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
      return talvo::err("cannot write " + path.string());
    }
    written = offset + bytes.size();
  }
  // Rounds written up to the alignment: with alignment 32, 1000 becomes 1024.
  const std::uint64_t end = (written + gguf_get_alignment(gguf.get()) - 1) / gguf_get_alignment(gguf.get()) * gguf_get_alignment(gguf.get());
  const std::vector<std::uint8_t> tail(end - written, 0);
  if (std::fwrite(tail.data(), 1, tail.size(), file.get()) != tail.size() || std::fflush(file.get()) != 0) {
    return talvo::err("cannot write " + path.string());
  }
  // end is the total file size, which callers get as the number of bytes written.
  return end;
}

}  // namespace talvo_tools
