// Writes the seed corpus of bridge_fuzz into the folder given as the only argument: messages
// as the page's transport posts them, and the hostile ones the bridge must refuse cheaply.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds a table of named JSON messages in memory, then writes each to its own file. All but the
// tokenless one begin with this prefix, whose token has to stay equal to kToken in bridge_fuzz for
// a message to get as far as its command. The prefix leaves the object open, so whatever is
// appended must close it.
const std::string kPrefix = "{\"token\":\"0123456789abcdef0123456789abcdef\",";

// The body is JSON text inside a JSON string, parsed a second time by parse_call_body. Nothing is
// escaped here, so body_literal must arrive as a complete string literal with its own quotes.
std::string invoke(const std::string& name, const std::string& body_literal) {
  return kPrefix + "\"id\":1,\"kind\":\"invoke\",\"cmd\":\"" + name +
         "\",\"body\":" + body_literal + "}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bridge_fuzz_seeds FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  // The brackets balance, so depth is the only oddity. In deep-message they nest in the message
  // itself; in deep-body they sit inside the string, and only the second parse meets them.
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"photos", invoke("get_photos", R"("{\"folderId\":3}")")},
      {"ratings", invoke("set_rating_files", R"("{\"fileIds\":[1,2,3],\"rating\":4}")")},
      {"tags", invoke("add_tags_to_files", R"("{\"fileIds\":[1],\"tags\":[\"a\",\"b\"]}")")},
      {"scope-object",
       invoke("find_duplicates", R"("{\"scope\":{\"folder_id\":1,\"path\":\"/p\"}}")")},
      {"scope-array", invoke("find_duplicates", R"("{\"scope\":[1,\"/p\"]}")")},
      {"logs", invoke("get_logs", R"("{\"limit\":18446744073709551615}")")},
      {"threshold", invoke("add_custom_tag", R"("{\"name\":\"x\",\"threshold\":0.5}")")},
      {"shell", kPrefix + R"("id":2,"kind":"shell","facility":"dialog","op":"open",)"
                          R"("args":{"directory":true}})"},
      {"deep-message", kPrefix + "\"id\":3,\"kind\":\"invoke\",\"cmd\":\"x\",\"a\":" + deep + "}"},
      {"deep-body", invoke("get_photos", "\"{\\\"a\\\":" + deep + "}\"")},
      {"no-token", "{\"a\":" + deep + "}"},
      {"wide-body", invoke(
                        "get_photos", "\"{" +
                                          [] {
                                            std::string members;
                                            // Quotes carry a backslash because the members land
                                            // inside a string literal: the text starts
                                            // \"k0\":0,\"k1\":0 and the first member takes no
                                            // comma.
                                            for (int i = 0; i < 2000; ++i)
                                              members += (i ? ",\\\"k" : "\\\"k") +
                                                         std::to_string(i) + "\\\":0";
                                            return members;
                                          }() +
                                          "}\"")},
  };
  for (const auto& [name, bytes] : seeds) {
    // The temporary stream is flushed and closed at the end of the statement. Names must be
    // unique, as a repeated one would overwrite the earlier file.
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  return 0;
}
