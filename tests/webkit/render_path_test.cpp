/*
 * Checks the choice of the web view's acceleration policy from the GL renderer's name and the
 * requested policy. A software renderer, or none, overrides every request with kNever; otherwise
 * the request stands.
 */
#include "shell/webkit/render_path.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(RenderPathTest, turns_acceleration_off_where_gl_is_drawn_by_the_cpu) {
  using enum HardwareAcceleration;
  // GL renderer (none: no context could be made) and hw_decode's choice -> the window's policy.
  struct Case {
    std::optional<std::string> renderer;
    HardwareAcceleration requested;
    HardwareAcceleration expected;
  };
  // The names are matched on the software renderer they mention, wherever it stands in the text.
  // "LLVM" alone is no sign of one: the radeonsi entry carries it too and keeps its kDefault,
  // while "llvmpipe" turns acceleration off.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", kDefault, kNever},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", kAlways, kNever},
      {"softpipe", kDefault, kNever},
      {"Mesa X11 swrast", kDefault, kNever},
      {"Google SwiftShader", kAlways, kNever},
      {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)", kDefault,
       kNever},
      {"Microsoft Basic Render Driver (software)", kDefault, kNever},
      {std::nullopt, kDefault, kNever},
      {std::nullopt, kAlways, kNever},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", kDefault, kDefault},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", kAlways, kAlways},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", kNever, kNever},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", kDefault, kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.renderer.value_or("none"));
    EXPECT_EQ(window_acceleration(c.requested, c.renderer), c.expected);
  }
}

}  // namespace
}  // namespace vorn
