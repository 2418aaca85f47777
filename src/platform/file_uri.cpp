/*
 * Percent-encodes paths byte by byte and makes them absolute, without checking that the file
 * exists. file_uri adds no slash of its own, so a relative path goes through absolute_path first.
 */
#include "platform/file_uri.h"

#include <system_error>

namespace vorn {

namespace {

bool is_kept(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
         byte == '/';
}

}  // namespace

std::string file_uri(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Three characters per byte is the worst case, so the loop never reallocates.
  uri.reserve(uri.size() + absolute_path.size() * 3);
  for (const char c : absolute_path) {
    // A negative char would index kHex out of range; as unsigned, 0xE9 splits into 14 and 9,
    // giving "%E9".
    const auto byte = static_cast<unsigned char>(c);
    if (is_kept(byte)) {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[byte >> 4]);
      uri.push_back(kHex[byte & 0x0f]);
    }
  }
  return uri;
}

Result<std::filesystem::path> absolute_path(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return make_error("the path holds a NUL byte");
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return make_error(error.message());
  return absolute;
}

}  // namespace vorn
