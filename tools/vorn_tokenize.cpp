// vorn-tokenize TOKENIZER_JSON: encodes each line of standard input (its line feed removed,
// nothing else trimmed) with special tokens added, and prints the ids as a JSON array on one
// line. These are the ids before the text encoder keeps its first 64.
// Exit status: 0 on success, 1 when the definition cannot be loaded or a line cannot be
// encoded (the error goes to standard error and no further lines are read), 2 on bad usage.
#include <cstdio>
#include <iostream>
#include <string>

#include "ai/tokenizer/tokenizer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vorn-tokenize TOKENIZER_JSON < lines\n");
    return 2;
  }
  auto tokenizer = vorn::Tokenizer::from_file(argv[1]);
  if (!tokenizer) {
    std::fprintf(stderr, "vorn-tokenize: %s\n", tokenizer.error().c_str());
    return 1;
  }
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  for (size_t number = 1; std::getline(std::cin, line); ++number) {
    auto ids = tokenizer->encode(line, true);
    if (!ids) {
      std::cout.flush();
      std::fprintf(stderr, "vorn-tokenize: line %zu: %s\n", number, ids.error().c_str());
      return 1;
    }
    out.clear();
    out.push_back('[');
    for (size_t i = 0; i < ids->size(); ++i) {
      if (i > 0) out.push_back(',');
      out.append(std::to_string((*ids)[i]));
    }
    out.append("]\n");
    std::cout << out;
  }
  std::cout.flush();
  return 0;
}
