// Which OpenGL renderer names count as software rendering, which the bridge reports to the pages.
#include <gtest/gtest.h>

#include "../src/gl_renderer.h"

namespace {

// Upper, lower and mixed case spellings of the same rasterizer appear here, so a case-sensitive
// match fails; trailing text such as "(LLVM 15.0.6, 256 bits)" shows that a name only has to
// contain the marker.
TEST(GlRenderer, RecognisesSoftwareRasterizersWhateverTheirCase) {
  for (const char* renderer : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer",
                               "Google SwiftShader", "SwiftShader Device (Subzero)", "LLVMPIPE"}) {
    EXPECT_TRUE(talvo_shell::is_software_renderer(renderer)) << renderer;
  }
}

TEST(GlRenderer, TakesGraphicsCardsAndVirtualGpusForHardware) {
  // The radeonsi name carries "LLVM 15.0.6", so that text alone must not count as software, and
  // the empty string is expected to be hardware.
  for (const char* renderer : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "AMD Radeon RX 6600 (radeonsi, navy_flounder, LLVM 15.0.6, DRM 3.49)",
                               "NVIDIA GeForce RTX 3060/PCIe/SSE2", "virgl (Intel(R) Xe Graphics)", "Apple GPU", ""}) {
    EXPECT_FALSE(talvo_shell::is_software_renderer(renderer)) << renderer;
  }
}

}  // namespace
