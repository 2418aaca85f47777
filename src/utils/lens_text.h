// The form a lens text is kept in. Readers of older builds stored texts with quotes, commas and
// padding, which the library tidies when it opens; the EXIF reader tidies what it reads by the
// same function, so that a text stored at import is one the next start leaves as it is.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

// `text` as the library keeps it. A text that holds a double quote or a comma, or begins or
// ends with a blank (U+0020), loses its double quotes, has each comma made
// a blank, each pair of blanks made one (left to right, twice over), and the blanks at both
// ends dropped; so "\"Alpha, 50mm\"" becomes "Alpha 50mm", and a run of five inner blanks
// becomes two. Any other text is kept as it is, inner runs of blanks too. Bytes other than
// these two marks and the blank pass unchanged, so UTF-8 stays whole.
std::string tidy_lens_text(std::string_view text);

}  // namespace vorn
