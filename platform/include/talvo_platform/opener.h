// Handing an address to the desktop's default handler for its scheme (GIO's default application
// for the address, which follows the desktop's MIME and URL-scheme associations).
#pragma once

#include <string>

#include <talvo/result.h>

namespace talvo_platform {

// Starts the default handler of `address` and returns once it has been started, without waiting
// for it to finish. An error with the desktop's text when no handler is registered or it cannot
// be started. Any thread.
talvo::Status open_with_default_handler(const std::string& address);

}  // namespace talvo_platform
