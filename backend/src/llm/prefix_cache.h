// The decoded state of prompt beginnings that many rewrites share: the chat template and the
// instruction of one style, language and custom prompt. A rewrite whose prompt starts with a kept
// beginning copies its state into its own fresh context and decodes only the rest.
//
//   if (const PrefixCache::Entry* kept = cache.find(prefix_text)) restore(kept->state);
//   else cache.store({prefix_text, tokens, saved_state});
//
// Bounded by count and by bytes: beyond `capacity` entries or `byte_capacity` bytes in all, the
// least recently used entries are dropped, and an entry larger than `byte_capacity` is not kept.
// A state takes about 100 KB a token on a 2B model, and a custom prompt has no length limit. Not
// thread safe: the cache belongs to the loaded model and is only used under LLM_MODEL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace talvo_lib::llm {

class PrefixCache {
 public:
  struct Entry {
    std::string text;                  // the prompt's beginning, the key
    std::vector<std::int32_t> tokens;  // its tokens, as the whole prompt's first tokens
    std::vector<std::uint8_t> state;   // the sequence state after decoding them
  };

  static constexpr std::size_t kDefaultCapacity = 4;
  static constexpr std::size_t kDefaultByteCapacity = std::size_t{256} * 1024 * 1024;
  explicit PrefixCache(std::size_t capacity = kDefaultCapacity, std::size_t byte_capacity = kDefaultByteCapacity);

  // The entry kept for `text`, which becomes the most recently used; null when there is none.
  // The pointer stays valid until the next store.
  const Entry* find(const std::string& text);

  // Keeps `entry` (replacing one with the same text) as the most recently used, unless it alone is
  // larger than the byte capacity.
  void store(Entry entry);

  // What an entry counts against the byte capacity: its text, tokens and state.
  static std::size_t bytes_of(const Entry& entry);
  // Whether an entry whose state has `state_bytes` could be kept at all (its text and tokens aside).
  bool could_keep(std::size_t state_bytes) const { return state_bytes <= byte_capacity_; }

  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t capacity_;
  std::size_t byte_capacity_;
  std::size_t bytes_ = 0;     // of all entries
  std::list<Entry> entries_;  // most recently used first
};

// The number of the prompt's first tokens that the prefix's tokens stand for: all of them when they
// are the prompt's first tokens and something follows, else 0 (the text after the prefix merged
// with its last token, so the prefix is no token boundary of this prompt).
std::size_t reusable_prefix_length(const std::vector<std::int32_t>& prompt_tokens,
                                   const std::vector<std::int32_t>& prefix_tokens);

}  // namespace talvo_lib::llm
