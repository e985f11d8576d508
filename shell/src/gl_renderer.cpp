/*
 * Decides whether a GL_RENDERER name belongs to a software rasterizer by lowering its case and
 * looking for a known name inside it.
 */
#include "gl_renderer.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace talvo_shell {

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Matches by substring, so "llvmpipe (LLVM 15.0.6, 256 bits)" counts as software.
  constexpr std::array<std::string_view, 4> kSoftware{"llvmpipe", "softpipe", "software rasterizer", "swiftshader"};
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace talvo_shell
