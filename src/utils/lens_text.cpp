#include "utils/lens_text.h"

namespace vorn {
namespace {

// Each pair of blanks made one, without overlap: three blanks become two.
std::string halve_blank_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
  }
  return out;
}

// The texts the library's clean-up selects (database.cpp's untidy-lens condition, which an
// index of its rows shares).
bool is_untidy_lens_text(std::string_view text) {
  return text.find_first_of("\",") != std::string_view::npos ||
         (!text.empty() && (text.front() == ' ' || text.back() == ' '));
}

}  // namespace

std::string tidy_lens_text(std::string_view text) {
  if (!is_untidy_lens_text(text)) return std::string(text);
  std::string marks_gone;
  marks_gone.reserve(text.size());
  for (const char c : text) {
    if (c != '"') marks_gone += c == ',' ? ' ' : c;
  }
  const std::string halved = halve_blank_runs(halve_blank_runs(marks_gone));
  const size_t first = halved.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return halved.substr(first, halved.find_last_not_of(' ') - first + 1);
}

}  // namespace vorn
