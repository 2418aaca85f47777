/*
 * Checks where the model list and the mirror bases come from: the built-in table, or an override
 * that gives bases and, optionally, a JSON file of rows. Both kinds of source end in
 * model_address, which moves a row's url from the base it was written on to the mirror being
 * tried. The parser and the override are also given input they must refuse, and most refusals are
 * compared by their full text, including the index of the offending row.
 */
#include "ai/model_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Only the form matters, 64 hexadecimal digits; no content is hashed in these tests.
const std::string kDigest(64, 'a');

// The arguments are inserted as raw JSON, so strings must bring their own quotes. That lets a case
// pass a malformed value such as -1 as the size.
std::string row(const std::string& name, const std::string& size, const std::string& sha256,
                const std::string& url) {
  return R"({"name":)" + name + R"(,"size":)" + size + R"(,"sha256":)" + sha256 + R"(,"url":)" +
         url + "}";
}

TEST(ModelSource, default_is_the_built_table_on_the_built_bases) {
  const ModelSource source = default_model_source();
  ASSERT_EQ(source.files.size(), MODEL_FILES.size());
  EXPECT_EQ(source.files[1].name, "text_model_int8.onnx");
  EXPECT_EQ(source.mirrors[1], MODEL_MIRRORS[1]);
  EXPECT_FALSE(source.allow_loopback_http);
  for (const ModelFile& file : source.files) {
    // For the default source, the general function must agree with the one tied to the built
    // table.
    EXPECT_EQ(model_address(source, file, MODEL_MIRRORS[1]),
              model_file_address(file, MODEL_MIRRORS[1]));
  }
}

TEST(ModelSource, a_base_whose_host_ends_in_invalid_is_a_placeholder) {
  // The host is taken after any user information and before the port and path, and its last label
  // is compared whole, ignoring case and a trailing dot. So "mirror.invalid.:" forms count, while
  // "notinvalid", a match in the path, or "invalid" in the middle of the host does not.
  const struct {
    const char* base;
    bool placeholder;
  } cases[] = {
      {"https://models-mirror.invalid/hf-models", true},
      {"https://MIRROR.Invalid", true},
      {"https://mirror.invalid./hf-models", true},
      {"https://mirror.invalid:8443/hf-models", true},
      {"https://user@mirror.invalid/x", true},
      {"https://invalid", true},
      {"https://hf-mirror.com", false},
      {"https://mirror.invalid.example.org/hf-models", false},
      {"https://example.org/mirror.invalid", false},
      {"https://notinvalid", false},
      {"http://127.0.0.1:9/a", false},
      {"https://[::1]:8443/x", false},
      {"mirror.invalid", false},  // no scheme: no host to tell
  };
  for (const auto& c : cases) EXPECT_EQ(is_placeholder_base(c.base), c.placeholder) << c.base;
}

TEST(ModelSource, address_swaps_the_leading_base_and_keeps_other_urls) {
  // The third value is the base that the files' urls are written on; it is kept apart from the
  // list of mirrors because the two can differ.
  ModelSource source{
      {}, {"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"}, "http://127.0.0.1:9/a", true};
  const ModelFile on_base{"m.onnx", "http://127.0.0.1:9/a/repo/m.onnx", "", 1};
  // Contains "/a/" further along but does not begin with the base, so it must come back unchanged.
  const ModelFile elsewhere{"m.onnx", "https://other.example.org/a/m.onnx", "", 1};
  EXPECT_EQ(model_address(source, on_base, "http://127.0.0.1:9/b"),
            "http://127.0.0.1:9/b/repo/m.onnx");
  EXPECT_EQ(model_address(source, elsewhere, "http://127.0.0.1:9/b"),
            "https://other.example.org/a/m.onnx");
}

TEST(ModelSource, parses_model_files_rows_in_order) {
  // The second row shows the lower limits that are accepted: a size of 0 and an empty digest.
  const std::string text =
      "[" + row(R"("a.onnx")", "12", "\"" + kDigest + "\"", R"("http://127.0.0.1:5/m/a.onnx")") +
      "," + row(R"("b.json")", "0", R"("")", R"("https://h.example/b")") + "]";
  const Result<std::vector<ModelFile>> files = parse_model_files_json(text);
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].name, "a.onnx");
  EXPECT_EQ((*files)[0].size, 12u);
  EXPECT_EQ((*files)[0].sha256, kDigest);
  EXPECT_EQ((*files)[1].url, "https://h.example/b");
  EXPECT_EQ((*files)[1].sha256, "");
}

TEST(ModelSource, refuses_rows_that_could_leave_the_folder_or_the_allowed_hosts) {
  const std::string good_url = R"("https://h.example/a")";
  const std::string digest = "\"" + kDigest + "\"";
  struct Case {
    std::string text;
    std::string error;
  };
  // The limits are hit by one step. 1e400 follows the JSON grammar but overflows a double. The
  // 49th "[" is one level too deep, hence byte 49. 1'048'576 spaces plus "[]" make 1'048'578
  // bytes, and the size error wins over the one for an empty array. Rows are counted from 0, so
  // the last case, whose first row is good, names row 1.
  const Case cases[] = {
      {"not json", "model files: not JSON"},
      {"[1e400]", "model files: not JSON"},
      {std::string(49, '[') + std::string(49, ']'),
       "model files: the list is nested deeper than 48 levels (at byte 49)"},
      {std::string(1 << 20, ' ') + "[]", "model files: the list is larger than 1048576 bytes"},
      {"[]", "model files: not a non-empty array"},
      {"[" + row(R"("../escape")", "1", digest, good_url) + "]",
       "model file 0: \"name\" must be a plain file name"},
      {"[" + row(R"("sub/a.onnx")", "1", digest, good_url) + "]",
       "model file 0: \"name\" must be a plain file name"},
      {"[" + row(R"("a")", "-1", digest, good_url) + "]",
       "model file 0: \"size\" must be an unsigned number"},
      {"[" + row(R"("a")", "1", R"("abc")", good_url) + "]",
       "model file 0: \"sha256\" must be 64 hexadecimal digits or empty"},
      {"[" + row(R"("a")", "1", digest, R"("http://h.example/a")") + "]",
       "model file 0: \"url\" must be an https (or loopback http) address"},
      {"[" + row(R"("a")", "1", digest, good_url) + ",5]", "model file 1: not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<std::vector<ModelFile>> files = parse_model_files_json(c.text);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), c.error);
  }
}

TEST(ModelSource, override_replaces_bases_and_files_and_allows_loopback) {
  const fs::path dir = test::unique_temp_dir("model-source");
  const std::vector<std::string> bases = {"http://127.0.0.1:7/m0", "http://127.0.0.1:7/m1",
                                          "https://hub.example.org"};

  // Bases only: the built files, rebased from the built first base.
  const ModelSource rebased = model_source_override(std::nullopt, bases).value();
  // An override permits loopback http, which the default source does not.
  EXPECT_TRUE(rebased.allow_loopback_http);
  EXPECT_EQ(rebased.mirrors, bases);
  // The built urls start with the built first base, not with bases[0]. The source has to remember
  // that base, or the prefix would not match and the url would stay on the built host.
  EXPECT_TRUE(model_address(rebased, rebased.files[0], bases[1]).starts_with(bases[1] + "/"));

  // Files too: their urls are written with the first given base.
  const fs::path list = dir / "files.json";
  // The temporary stream closes at the end of the statement, so the list is complete before the
  // override reads it.
  std::ofstream(list) << "[" + row(R"("a.onnx")", "3", R"("")", "\"" + bases[0] + "/x/a.onnx\"") +
                             "]";
  const ModelSource replaced = model_source_override(list, bases).value();
  ASSERT_EQ(replaced.files.size(), 1u);
  EXPECT_EQ(model_address(replaced, replaced.files[0], bases[2]), bases[2] + "/x/a.onnx");

  // The first is plain http to a host that is not loopback. The second ends in "/", which would
  // double the slash when a path starting with "/" is appended.
  for (const std::string& bad :
       {std::string("http://hub.example.org"), std::string("http://127.0.0.1:7/m0/")}) {
    const Result<ModelSource> refused = model_source_override(std::nullopt, {bad});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "mirror " + bad + " must be an https (or loopback http) base without a trailing /");
  }
  // A list that cannot be read is an error; it does not fall back to the built table.
  EXPECT_FALSE(model_source_override(dir / "absent.json", {}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn
