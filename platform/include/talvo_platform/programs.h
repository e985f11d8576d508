// Starting another program of the desktop (a settings program, a sound mixer) and leaving it to run
// on its own.
#pragma once

#include <string>
#include <vector>

#include <talvo/result.h>

namespace talvo_platform {

// Starts `command_line` (the program, found on the search path, then its arguments) and returns once
// it has started, without waiting for it; the program is not this process's child to wait for. An
// error "not installed" when the program is not on the search path, else the system's reason why
// it could not be started. Any thread.
talvo::Status start_program(const std::vector<std::string>& command_line);

}  // namespace talvo_platform
