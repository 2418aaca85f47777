// Which rendering path the web view takes on this machine. WebKit composites the page and
// rasterises its tiles with OpenGL; where that GL is drawn by the CPU (Mesa's llvmpipe under a
// virtual display, a machine without a GPU driver) the compositor and the GPU raster workers
// crash the web process while a long grid of images scrolls, so the page is drawn without GL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "main/shell.h"

namespace vorn {

// The GL renderer the machine's EGL gives a new context (what the web process would draw
// with), e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"; nothing when no context can be made.
// REQUIRES: the GTK main thread (EGL may reach the display).
std::optional<std::string> probe_gl_renderer();

// True for renderers that draw on the CPU: llvmpipe, softpipe, swrast, SwiftShader, and any
// that names itself a software renderer, in any case.
bool is_software_gl_renderer(std::string_view renderer);

// The policy the window runs with: the hw_decode choice, except NEVER where the GL renderer
// draws on the CPU or no GL context can be made at all.
HardwareAcceleration window_acceleration(HardwareAcceleration requested,
                                         const std::optional<std::string>& renderer);

}  // namespace vorn
