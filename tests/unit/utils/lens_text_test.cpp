#include "utils/lens_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

// Each tidied text is one the library's clean-up leaves alone, so tidying it again changes
// nothing.
TEST(LensText, tidies_only_texts_with_marks_or_outer_blanks_and_is_stable) {
  struct Case {
    std::string text;
    std::string tidy;
  };
  const Case cases[] = {
      {"\"Alpha, 50mm\"", "Alpha 50mm"},
      {"GR LENS    ", "GR LENS"},
      {" A     B", "A  B"},         // five blanks halved twice
      {"A    B ", "A B"},           // four blanks become one
      {"A   B", "A   B"},           // an inner run alone is kept
      {"                   ", ""},  // blanks only
      {",", ""},
      {"\tLens\t", "\tLens\t"},  // only U+0020 is a blank here
      {" \u00A0Summilux\u00A0 ", "\u00A0Summilux\u00A0"},
      {"\xFF\xC3 ", "\xFF\xC3"},  // bytes that are not UTF-8 pass as they are
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tidy_lens_text(c.text), c.tidy);
    EXPECT_EQ(tidy_lens_text(c.tidy), c.tidy);
  }
}

}  // namespace
}  // namespace vorn
