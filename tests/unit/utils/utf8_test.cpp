#include "utils/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

TEST(QuotedText, keeps_texts_up_to_the_limit_and_cuts_longer_ones_at_a_character) {
  const std::string at_limit(kQuotedTextLimit, 'a');
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // The limit falls in the second byte of the euro sign: the cut goes before it.
  const std::string straddling = std::string(kQuotedTextLimit - 1, 'a') + euro;
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", ""},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {at_limit, at_limit},
      {at_limit + "b", at_limit + "... (1025 bytes)"},
      {straddling, std::string(kQuotedTextLimit - 1, 'a') + "... (1026 bytes)"},
      {std::string(1 << 20, 'x'), std::string(kQuotedTextLimit, 'x') + "... (1048576 bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_text(c.text), c.shown) << c.text.size();
  }
}

}  // namespace
}  // namespace vorn
