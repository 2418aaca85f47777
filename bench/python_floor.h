// Floors measured by Python's sqlite3 module: /usr/bin/python3 (the interpreter Debian's
// python3 packages belong to) runs a script on a library file and prints the milliseconds of
// the part the script times itself.
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace vorn {

// REQUIRES: `script` holds no single quote; it reads the library's path from sys.argv[1] and
// prints one number. NaN when Python cannot run or prints none.
inline double python_sqlite_ms(const std::string& script, const std::filesystem::path& file) {
  const std::string command = "/usr/bin/python3 -c 'import sqlite3, sys, time\n" + script + "' '" +
                              file.string() + "' 2>/dev/null";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return std::nan("");
  double ms = std::nan("");
  if (std::fscanf(child, "%lf", &ms) != 1) ms = std::nan("");
  ::pclose(child);
  return ms;
}

}  // namespace vorn
