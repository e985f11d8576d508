/*
 * Encodes and decodes the hand-over as a header line followed by length-prefixed records.
 * encode_handover writes the links first, then the startup id and quit only when set;
 * decode_handover accepts the records in any order but refuses the whole message on any malformed
 * or unknown one. handover_too_large encodes to measure the real size and words its error around
 * the links' share.
 */
#include "handover.h"

#include <charconv>

namespace talvo_shell {

namespace {

constexpr std::string_view kHeader = "TALVO-HANDOVER/1\n";
constexpr std::string_view kLink = "link";
constexpr std::string_view kStartupId = "startup-id";
constexpr std::string_view kQuit = "quit";

void append_record(std::string& message, std::string_view name, std::string_view value) {
  message.append(name).append(" ").append(std::to_string(value.size())).append(":").append(value).append("\n");
}

// Reads one record from the front of `rest`, or none when the bytes there are not one.
std::optional<std::pair<std::string_view, std::string_view>> take_record(std::string_view& rest) {
  const size_t space = rest.find(' ');
  const size_t colon = rest.find(':');
  // At least one digit must sit between the space and the colon: "quit 0:" passes, "quit :" does
  // not.
  if (space == std::string_view::npos || colon == std::string_view::npos || colon < space + 2) return std::nullopt;
  std::string_view name = rest.substr(0, space);
  std::string_view digits = rest.substr(space + 1, colon - space - 1);
  // Nine digits keep the length below 10^9, so length + 1 cannot overflow; refusing a leading zero
  // gives each length one spelling.
  if (digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  size_t length = 0;
  auto [end, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (fault != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const size_t value_at = colon + 1;
  // The value and its newline must fit, with the newline exactly at the declared end: for "quit
  // 0:\n", value_at is 7, length 0, and rest[7] must be the newline.
  if (rest.size() - value_at < length + 1 || rest[value_at + length] != '\n') return std::nullopt;
  std::string_view value = rest.substr(value_at, length);
  rest.remove_prefix(value_at + length + 1);
  return std::pair(name, value);
}

}  // namespace

std::string encode_handover(const Handover& handover) {
  std::string message(kHeader);
  for (const auto& link : handover.links) append_record(message, kLink, link);
  if (!handover.startup_id.empty()) append_record(message, kStartupId, handover.startup_id);
  if (handover.quit) append_record(message, kQuit, "");
  return message;
}

std::optional<std::string> handover_too_large(const Handover& handover) {
  const size_t size = encode_handover(handover).size();
  if (size <= kMaxHandoverBytes) return std::nullopt;
  size_t links = 0;
  for (const auto& link : handover.links) links += link.size();
  if (links == 0)
    return "The hand-over to the running Talvo is too large: " + std::to_string(size) + " bytes, the limit is " +
           std::to_string(kMaxHandoverBytes) + " bytes";
  // What the records' framing and the startup id take leaves the rest for the links.
  const size_t framing = size - links;
  // E.g. a 70050-byte message with 70000 bytes in its one link leaves 50 bytes of framing and a
  // limit of 65486; it is 0 when the framing alone exceeds the maximum.
  const size_t limit = framing < kMaxHandoverBytes ? kMaxHandoverBytes - framing : 0;
  const bool one = handover.links.size() == 1;
  return std::string(one ? "The link is" : "The links are") + " too long to hand over to the running Talvo: " +
         std::to_string(links) + " bytes" + (one ? "" : " together") + ", the limit is " + std::to_string(limit) +
         " bytes";
}

std::optional<Handover> decode_handover(std::string_view message) {
  if (!message.starts_with(kHeader)) return std::nullopt;
  message.remove_prefix(kHeader.size());
  Handover handover;
  while (!message.empty()) {
    auto record = take_record(message);
    if (!record) return std::nullopt;
    auto [name, value] = *record;
    // Repeated links keep message order; a repeated startup-id keeps the last value.
    if (name == kLink) handover.links.emplace_back(value);
    else if (name == kStartupId) handover.startup_id = value;
    else if (name == kQuit && value.empty()) handover.quit = true;
    else return std::nullopt;
  }
  return handover;
}

}  // namespace talvo_shell
