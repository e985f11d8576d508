// The decoded state of prompt beginnings that many rewrites share: the chat template and the
// instruction of one style, language and custom prompt. A rewrite whose prompt starts with a kept
// beginning copies its state into its own fresh context and decodes only the rest.
//
//   if (const PrefixCache::Entry* kept = cache.find(prefix_text)) restore(kept->state);
//   else cache.store({prefix_text, tokens, saved_state});
//
// Bounded: beyond `capacity` entries the least recently used one is dropped. Not thread safe: the
// cache belongs to the loaded model and is only used under LLM_MODEL.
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
  explicit PrefixCache(std::size_t capacity = kDefaultCapacity);

  // The entry kept for `text`, which becomes the most recently used; null when there is none.
  // The pointer stays valid until the next store.
  const Entry* find(const std::string& text);

  // Keeps `entry` (replacing one with the same text) as the most recently used.
  void store(Entry entry);

  std::size_t size() const { return entries_.size(); }

 private:
  std::size_t capacity_;
  std::list<Entry> entries_;  // most recently used first
};

// The number of the prompt's first tokens that the prefix's tokens stand for: all of them when they
// are the prompt's first tokens and something follows, else 0 (the text after the prefix merged
// with its last token, so the prefix is no token boundary of this prompt).
std::size_t reusable_prefix_length(const std::vector<std::int32_t>& prompt_tokens,
                                   const std::vector<std::int32_t>& prefix_tokens);

}  // namespace talvo_lib::llm
