// Which OpenGL renderer the system offers, and whether it draws on the processor. Without a graphics
// card (virtual machines, many remote sessions, some driver set-ups) Mesa renders OpenGL in software.
// WebKit then composites the page through that software OpenGL, where a backdrop blur over the
// animated background is redone on the processor every frame; the bridge tells the pages, which then
// leave that blur out (BRIDGE.md, `softwareRendering`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvo_shell {

// When set, names the renderer in place of the probe's answer, read once as the windows are made:
// tests give either answer on any machine.
inline constexpr const char* kGlRendererVariable = "TALVO_GL_RENDERER";

// True for the renderer names (GL_RENDERER) of software rasterizers: Mesa's llvmpipe, softpipe and
// "Software Rasterizer", and SwiftShader; case does not matter. Any thread.
bool is_software_renderer(std::string_view renderer);

// The renderer of an OpenGL ES context on the default EGL display, e.g.
// "llvmpipe (LLVM 15.0.6, 256 bits)"; nothing when EGL offers no context. It initialises and
// terminates that display, so it runs before WebKit uses EGL. Main thread (egl.gl_renderer.cpp).
std::optional<std::string> probe_gl_renderer();

}  // namespace talvo_shell
