#include "utils/ascii_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

TEST(AsciiText, folds_and_trims_only_ascii_bytes) {
  struct Case {
    std::string text;
    std::string lower;
    std::string trimmed;
  };
  const Case cases[] = {
      {"JPG", "jpg", "JPG"},
      {"HTTPS://Example.ORG", "https://example.org", "HTTPS://Example.ORG"},
      {" \t\n\r\f\vAb\v ", " \t\n\r\f\vab\v ", "Ab"},
      // "É" and a no-break space stay as they are: a fold or trim of their bytes would break
      // the UTF-8 sequence.
      {"\u00C9t\u00E9", "\u00C9t\u00E9", "\u00C9t\u00E9"},
      {"\u00A0A\u00A0", "\u00A0a\u00A0", "\u00A0A\u00A0"},
      {"@[`{", "@[`{", "@[`{"},  // the neighbours of A-Z and a-z
      {"", "", ""},
      {"  ", "  ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ascii_lower(c.text), c.lower);
    EXPECT_EQ(trim_ascii_blanks(c.text), c.trimmed);
  }
  EXPECT_EQ(ascii_lower('Z'), 'z');
  EXPECT_EQ(ascii_lower('\xC3'), '\xC3');
}

}  // namespace
}  // namespace vorn
