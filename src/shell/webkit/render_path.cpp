/*
 * Finds out which GL renderer EGL offers and turns that into an acceleration choice. The probe
 * opens a display, makes a GLES 2 context without a surface, reads the renderer's name and tears
 * everything down again. The name, or its absence, then decides whether the requested policy
 * stands.
 */
#include "shell/webkit/render_path.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <array>
#include <cstring>

#include "utils/ascii_text.h"

namespace vorn {

namespace {

// The display the probe draws on: Mesa's surfaceless platform, which the web process uses
// where it has no GPU device of its own, else the default display.
EGLDisplay open_display() {
  // Client extensions are asked for without a display; null means this EGL cannot answer that
  // query.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client != nullptr && std::strstr(client, "EGL_MESA_platform_surfaceless") != nullptr) {
    const auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display != nullptr) {
      EGLDisplay display =
          get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
    }
  }
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
  return EGL_NO_DISPLAY;
}

std::optional<std::string> renderer_of(EGLDisplay display) {
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
  // A surface type of 0 lifts the default demand for window support, which a surfaceless display
  // may be unable to meet.
  const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, 0,
                                      EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (!eglChooseConfig(display, config_attributes, &config, 1, &configs) || configs == 0) {
    return std::nullopt;
  }
  const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
  if (context == EGL_NO_CONTEXT) return std::nullopt;
  std::optional<std::string> renderer;
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) {
      // Copied now, since the text belongs to the context destroyed below.
      renderer = text;
    }
    // A context destroyed while still current would live on until released, so it is released
    // first.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display, context);
  return renderer;
}

}  // namespace

std::optional<std::string> probe_gl_renderer() {
  EGLDisplay display = open_display();
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  std::optional<std::string> renderer = renderer_of(display);
  eglTerminate(display);
  return renderer;
}

bool is_software_gl_renderer(std::string_view renderer) {
  // Lowercased once, so "SwiftShader" is found by its lower-case name.
  const std::string lower = ascii_lower(renderer);
  constexpr std::array<std::string_view, 5> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                         "swiftshader", "software"};
  for (const std::string_view name : kSoftware) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

HardwareAcceleration window_acceleration(HardwareAcceleration requested,
                                         const std::optional<std::string>& renderer) {
  // A missing name counts as software: even a request for kAlways then becomes kNever.
  if (!renderer || is_software_gl_renderer(*renderer)) return HardwareAcceleration::kNever;
  return requested;
}

}  // namespace vorn
