// The desktop background settings schema, compiled into a folder of the test's own, for
// wallpaper tests that must not depend on the schemas the machine has installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vorn::test {

// Writes the schema (both picture keys) into `dir` and compiles it there.
inline void compile_background_schema(const std::filesystem::path& dir) {
  std::ofstream(dir / "background.gschema.xml") << R"(<schemalist>
  <schema id="org.gnome.desktop.background" path="/org/gnome/desktop/background/">
    <key name="picture-uri" type="s"><default>''</default></key>
    <key name="picture-uri-dark" type="s"><default>''</default></key>
  </schema>
</schemalist>
)";
  const std::string compile = "glib-compile-schemas '" + dir.string() + "'";
  ASSERT_EQ(std::system(compile.c_str()), 0) << compile;
}

// The first bytes of a PNG file: enough for the wallpaper's image check.
inline const std::string kPngHead = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

}  // namespace vorn::test
