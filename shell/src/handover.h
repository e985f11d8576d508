// What a later start of the program hands to the running instance over the instance socket, as one
// message. Every value is written with its length in front and read back as exactly those bytes, so
// nothing a link holds (a line break, "--quit", a NUL) can split the message or add a request:
//
//   TALVO-HANDOVER/1\n
//   link 16:talvo://settings\n
//   startup-id 17:launcher-1_TIME42\n
//   quit 0:\n
//
// Records may repeat ("link") and come in any order. A message is at most kMaxHandoverBytes long: a
// start checks before it connects, and the instance refuses a longer one from any sender.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo_shell {

struct Handover {
  std::vector<std::string> links;  // as given, in order; empty for a start without links
  std::string startup_id;          // the launcher's startup notification id, empty without one
  bool quit = false;               // the start asked the running instance to quit
};

constexpr std::size_t kMaxHandoverBytes = 64 * 1024;

std::string encode_handover(const Handover& handover);
// None when `handover` fits in one message; otherwise what the start tells its user: the size of its
// links and the most that this hand-over can carry of them ("The link is too long ...: 70000 bytes,
// the limit is 65507 bytes").
std::optional<std::string> handover_too_large(const Handover& handover);
// The hand-over that `message` encodes, or none when it is not exactly such a message.
std::optional<Handover> decode_handover(std::string_view message);

}  // namespace talvo_shell
