#include "utils/path_key.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <system_error>

#include "utils/utf8.h"

namespace vorn {
namespace {

void remove_trailing_slashes(std::string& key) {
  const size_t last = key.find_last_not_of('/');
  key.resize(last == std::string::npos ? 0 : last + 1);
}

// A lexical join: nothing is resolved. When the current directory cannot be read the path
// stays relative.
std::string join_to_current_dir(std::string_view relative) {
  std::error_code error;
  const std::filesystem::path current_dir = std::filesystem::current_path(error);
  if (error) return std::string(relative);
  std::string joined = current_dir.native();
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += relative;
  return joined;
}

// --- Windows rules -------------------------------------------------------------------------

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

enum class PrefixKind { kNone, kDisk, kVerbatimDisk, kVerbatimUnc, kVerbatim, kDevice, kUnc };

struct Prefix {
  PrefixKind kind = PrefixKind::kNone;
  size_t length = 0;
};

// End of the component starting at `pos`. Verbatim paths take "/" literally, so only "\"
// separates their components.
size_t component_end(std::u16string_view p, size_t pos, bool verbatim) {
  while (pos < p.size() && !(p[pos] == u'\\' || (!verbatim && p[pos] == u'/'))) ++pos;
  return pos;
}

Prefix parse_prefix(std::u16string_view p) {
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    if (p.substr(0, 4) == u"\\\\?\\") {
      if (p.substr(4, 4) == u"UNC\\") {
        const size_t server_end = component_end(p, 8, true);
        const size_t share_end =
            server_end < p.size() ? component_end(p, server_end + 1, true) : server_end;
        return {PrefixKind::kVerbatimUnc, share_end};
      }
      // Only an exact drive counts: "\\?\C:x" is not the drive-relative "C:x".
      if (p.size() >= 6 && is_ascii_letter(p[4]) && p[5] == u':' &&
          (p.size() == 6 || p[6] == u'\\')) {
        return {PrefixKind::kVerbatimDisk, 6};
      }
      return {PrefixKind::kVerbatim, component_end(p, 4, true)};
    }
    if (p.size() >= 4 && p[2] == u'.' && is_separator(p[3])) {
      return {PrefixKind::kDevice, component_end(p, 4, false)};
    }
    const size_t server_end = component_end(p, 2, false);
    if (server_end > 2 && server_end < p.size()) {
      const size_t share_end = component_end(p, server_end + 1, false);
      if (share_end > server_end + 1) return {PrefixKind::kUnc, share_end};
    }
    return {};
  }
  if (p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == u':') return {PrefixKind::kDisk, 2};
  return {};
}

std::u16string make_absolute_windows(std::u16string_view path, std::u16string_view current_dir) {
  const Prefix prefix = parse_prefix(path);
  const bool has_root_separator = path.size() > prefix.length && is_separator(path[prefix.length]);
  // A drive needs its root separator to be absolute; every other prefix implies a root. A
  // drive without a root ("C:photos") names its own drive, so it replaces the directory too.
  if (prefix.kind != PrefixKind::kNone) return std::u16string(path);
  if (has_root_separator) {
    std::u16string joined(current_dir.substr(0, parse_prefix(current_dir).length));
    joined += path;
    return joined;
  }
  std::u16string joined(current_dir);
  if (!joined.empty() && !is_separator(joined.back())) joined += u'\\';
  joined += path;
  return joined;
}

bool is_well_formed_utf16(std::u16string_view s) {
  for (size_t i = 0; i < s.size();) {
    UChar32 c;
    U16_NEXT(s.data(), i, s.size(), c);
    if (U_IS_SURROGATE(c)) return false;
  }
  return true;
}

bool is_valid_plain_name(std::u16string_view name) {
  constexpr std::u16string_view kForbidden = u"\"*/:<>?\\|";
  if (name.empty() || name.size() > 255) return false;
  for (const char16_t c : name) {
    if (c < 0x20 || kForbidden.find(c) != std::u16string_view::npos) return false;
  }
  return name.back() != u' ' && name.back() != u'.';
}

bool is_reserved_device_name(std::u16string_view name) {
  const size_t dot = name.rfind(u'.');
  std::u16string_view stem =
      (dot == std::u16string_view::npos || dot == 0) ? name : name.substr(0, dot);
  // The system ignores trailing dots and spaces, so "con .txt" is CON.
  const size_t last = stem.find_last_not_of(u". ");
  stem = last == std::u16string_view::npos ? std::u16string_view() : stem.substr(0, last + 1);
  if (stem.size() < 3 || stem.size() > 4) return false;
  std::array<char, 4> upper{};
  for (size_t i = 0; i < stem.size(); ++i) {
    const char16_t c = stem[i];
    if (c > 0x7F) return false;
    upper[i] = static_cast<char>(c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c);
  }
  const std::string_view s(upper.data(), stem.size());
  if (s == "AUX" || s == "NUL" || s == "PRN" || s == "CON") return true;
  return s.size() == 4 && (s.substr(0, 3) == "COM" || s.substr(0, 3) == "LPT") && s[3] >= '1' &&
         s[3] <= '9';
}

// The "\\?\" prefix turns off the system's own path parsing; dropping it is only safe when the
// plain form would be parsed back to exactly the same file.
bool verbatim_prefix_removable(std::u16string_view p) {
  if (parse_prefix(p).kind != PrefixKind::kVerbatimDisk) return false;
  if (p.size() > 260 || !is_well_formed_utf16(p)) return false;
  // After "\\?\C:" the text is empty or starts with the root "\".
  for (size_t pos = 6; pos < p.size();) {
    const size_t start = pos + 1;
    const size_t end = component_end(p, start, true);
    const std::u16string_view name = p.substr(start, end - start);
    pos = end;
    if (name.empty()) continue;  // a doubled or trailing "\" makes no component
    if (name == u"." || name == u"..") return false;
    if (!is_valid_plain_name(name) || is_reserved_device_name(name)) return false;
  }
  return true;
}

// Unpaired surrogates become U+FFFD and "\" becomes "/": both are neither cased nor
// case-ignorable, so doing this before lower-casing leaves the final-sigma context unchanged.
std::u16string sanitize_and_unify_separators(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    UChar32 c;
    U16_NEXT(s.data(), i, s.size(), c);
    if (U_IS_SURROGATE(c)) {
      out += u'\uFFFD';
    } else if (c == u'\\') {
      out += u'/';
    } else {
      out.append(s.substr(at, i - at));
    }
  }
  return out;
}

// Full mapping in the root locale (""): a null locale would mean the process's default, and a
// Turkish default would turn "I" into dotless "ı".
std::u16string to_lower_full(const std::u16string& s) {
  std::u16string lower(s.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), s.data(),
                                static_cast<int32_t>(s.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {  // some capitals lower-case to two code points
    lower.resize(static_cast<size_t>(length));
    status = U_ZERO_ERROR;
    length =
        u_strToLower(lower.data(), length, s.data(), static_cast<int32_t>(s.size()), "", &status);
  }
  if (U_FAILURE(status)) return s;  // only on allocation failure inside ICU
  lower.resize(static_cast<size_t>(length));
  return lower;
}

// REQUIRES: `s` is well-formed UTF-16.
std::string utf16_to_utf8(std::u16string_view s) {
  std::string out(s.size() * 3, '\0');  // one UTF-16 unit never needs more than three bytes
  size_t j = 0;
  for (size_t i = 0; i < s.size();) {
    UChar32 c;
    U16_NEXT(s.data(), i, s.size(), c);
    U8_APPEND_UNSAFE(out.data(), j, c);
  }
  out.resize(j);
  return out;
}

}  // namespace

std::string path_to_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

std::string normalize_path(const std::filesystem::path& path) {
  return normalize_path_text(path.native());
}

std::string normalize_path_text(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::string key = absolute ? to_valid_utf8(path) : to_valid_utf8(join_to_current_dir(path));
  if (!key.empty() && key.find_first_not_of('/') == std::string::npos) return std::string(1, '/');
  remove_trailing_slashes(key);
  return key;
}

std::string normalize_path_windows(std::u16string_view path, std::u16string_view current_dir) {
  const std::u16string absolute = make_absolute_windows(path, current_dir);
  std::u16string_view view = absolute;
  if (verbatim_prefix_removable(view)) view.remove_prefix(4);
  std::string key = utf16_to_utf8(to_lower_full(sanitize_and_unify_separators(view)));
  remove_trailing_slashes(key);
  return key;
}

}  // namespace vorn
