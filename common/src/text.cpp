#include <talvo/text.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace talvo {
namespace {

unsigned char byte_at(std::string_view text, std::size_t at) {
  return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
}

// The length of a white-space character that ends exactly at the end of `text`, or 0. No
// white-space character is longer than 3 bytes, and none contains another one's first byte, so
// looking back at most 3 bytes finds it.
std::size_t white_space_before_end(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (white_space_length(text, text.size() - length) == length) return length;
  }
  return 0;
}

// The well-formed UTF-8 sequence at `at` (Unicode's table of well-formed byte sequences): its
// length, or, when the bytes there start none, the length of the ill-formed part to replace.
struct Utf8Sequence {
  std::size_t length;
  bool valid;
};

Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at) {
  const unsigned char lead = byte_at(bytes, at);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char second_low = 0x80, second_high = 0xBF;  // the first continuation byte's range
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  else return {1, false};
  if (lead == 0xE0) second_low = 0xA0;        // overlong below U+0800
  else if (lead == 0xED) second_high = 0x9F;  // surrogates U+D800..U+DFFF
  else if (lead == 0xF0) second_low = 0x90;   // overlong below U+10000
  else if (lead == 0xF4) second_high = 0x8F;  // past U+10FFFF
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return {i, false};
    const unsigned char next = byte_at(bytes, at + i);
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    if (next < low || next > high) return {i, false};
  }
  return {length, true};
}

// GNU's strerror_r returns the text (perhaps a static one); the POSIX one fills the buffer.
[[maybe_unused]] const char* strerror_text(const char* text, const char*) { return text; }
[[maybe_unused]] const char* strerror_text(int, const char* buffer) { return buffer; }

}  // namespace

std::string_view trim(std::string_view text, std::string_view characters) {
  const std::size_t begin = text.find_first_not_of(characters);
  if (begin == std::string_view::npos) return text.substr(text.size());
  return text.substr(begin, text.find_last_not_of(characters) + 1 - begin);
}

std::size_t white_space_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const unsigned char first = byte_at(text, at);
  if (first == ' ' || (first >= '\t' && first <= '\r')) return 1;
  const unsigned char second = byte_at(text, at + 1);
  const unsigned char third = byte_at(text, at + 2);
  if (first == 0xC2 && (second == 0x85 || second == 0xA0)) return 2;  // U+0085, U+00A0
  if (first == 0xE1 && second == 0x9A && third == 0x80) return 3;      // U+1680
  if (first == 0xE2 && second == 0x80 &&
      ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (first == 0xE2 && second == 0x81 && third == 0x9F) return 3;  // U+205F
  if (first == 0xE3 && second == 0x80 && third == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trim_white_space_start(std::string_view text) {
  while (std::size_t length = white_space_length(text)) text.remove_prefix(length);
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  while (std::size_t length = white_space_before_end(text)) text.remove_suffix(length);
  return text;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(bytes, at);
    if (!sequence.valid) return at;
    at += sequence.length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !first_invalid_utf8(bytes); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(bytes, at);
    if (sequence.valid) out.append(bytes.substr(at, sequence.length));
    else out.append("\xEF\xBF\xBD");
    at += sequence.length;
  }
  return out;
}

std::string fixed_decimals(double value, int decimals) {
  // Room for every finite double (at most 309 digits before the point) and 17 after it.
  std::array<char, 352> text;
  decimals = std::clamp(decimals, 0, 17);
  auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
  return std::string(text.data(), written.ptr);
}

std::string errno_text(int code) {
  char buffer[256] = "";
  return strerror_text(strerror_r(code, buffer, sizeof buffer), buffer);
}

}  // namespace talvo
