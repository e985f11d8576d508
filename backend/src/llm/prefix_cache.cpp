/*
 * Keeps decoded prompt beginnings in a list ordered most recently used first, looked up by exact
 * text. find moves a hit to the front; store puts an entry there and then trims from the back by
 * count and bytes; reusable_prefix_length tells whether a kept entry's tokens begin a prompt.
 */
#include "llm/prefix_cache.h"

#include <algorithm>

namespace talvo_lib::llm {

// A capacity of 0 becomes 1, so the trim loop never drops the entry just stored.
PrefixCache::PrefixCache(std::size_t capacity, std::size_t byte_capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), byte_capacity_(byte_capacity) {}

const PrefixCache::Entry* PrefixCache::find(const std::string& text) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.text == text; });
  if (found == entries_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, found);
  return &entries_.front();
}

void PrefixCache::store(Entry entry) {
  entries_.remove_if([&](const Entry& kept) {
    if (kept.text != entry.text) return false;
    bytes_ -= bytes_of(kept);
    return true;
  });
  const std::size_t size = bytes_of(entry);
  // The old entry with the same text was already removed above, so an oversized store leaves no
  // entry for that text.
  if (size > byte_capacity_) return;
  entries_.push_front(std::move(entry));
  bytes_ += size;
  while (entries_.size() > capacity_ || bytes_ > byte_capacity_) {
    bytes_ -= bytes_of(entries_.back());
    entries_.pop_back();
  }
}

std::size_t PrefixCache::bytes_of(const Entry& entry) {
  return entry.text.size() + entry.tokens.size() * sizeof(std::int32_t) + entry.state.size();
}

std::size_t reusable_prefix_length(const std::vector<std::int32_t>& prompt_tokens,
                                   const std::vector<std::int32_t>& prefix_tokens) {
  // The prefix must be strictly shorter: a 10-token prefix of a 10-token prompt gives 0, leaving
  // nothing to decode.
  if (prefix_tokens.empty() || prefix_tokens.size() >= prompt_tokens.size()) return 0;
  return std::equal(prefix_tokens.begin(), prefix_tokens.end(), prompt_tokens.begin()) ? prefix_tokens.size() : 0;
}

}  // namespace talvo_lib::llm
