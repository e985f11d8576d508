// The processor, as the kernel describes it.
#pragma once

#include <filesystem>
#include <optional>

namespace talvo_platform {

// The number of physical cores: logical processors that share a core (simultaneous multithreading)
// count once. Read from the kernel's CPU topology under `cpu_root`; none when it cannot be read.
std::optional<unsigned> physical_core_count(const std::filesystem::path& cpu_root = "/sys/devices/system/cpu");

}  // namespace talvo_platform
