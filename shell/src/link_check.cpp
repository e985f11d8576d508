#include "link_check.h"

#include <talvo/text.h>

namespace talvo_shell {

namespace {

// In valid UTF-8: the C0 controls and DEL as single bytes, the C1 controls U+0080 to U+009F as
// 0xC2 0x80 to 0xC2 0x9F.
bool holds_control_characters(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> link_refusal(std::string_view link) {
  std::string reason;
  if (!talvo::is_valid_utf8(link)) reason = "it is not valid UTF-8";
  else if (holds_control_characters(link)) reason = "it holds control characters";
  else return std::nullopt;
  return "Refused a link of " + std::to_string(link.size()) + " bytes: " + reason;
}

}  // namespace talvo_shell
