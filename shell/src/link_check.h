// The check every link passes before the application looks at it: a link is handed on whole or
// not at all, and only as text that the pages, the log and JSON can carry as it is.
//
//   if (auto refused = link_refusal(link)) log(Warn, *refused);   // "Refused a link of 31 bytes: ..."
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvo_shell {

// None for a link of valid UTF-8 without control characters (C0, DEL, C1); otherwise the log line
// that says why it is refused. The line names the link's length in bytes, never its contents, which
// may carry session tokens.
std::optional<std::string> link_refusal(std::string_view link);

}  // namespace talvo_shell
