/*
 * Checks that an encoder wrapped by library_image_encoder receives photos beneath a registered
 * library folder and that other paths end in an error before it is called. A recording encoder
 * notes the bytes it could read, so the test sees both the returned result and what reached the
 * encoder. The folder swap has to come after the first successful reads, since the same path is
 * tried before and after it.
 */
#include "library/photo_reading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_engine.h"
#include "file_fixtures.h"
#include "swapped_folder.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// What the photo's bytes were when the wrapped encoder read them, one entry per call.
struct ReadingEncoder {
  // Holding contents instead of paths reveals which file was really opened, whatever path the
  // wrapper hands over.
  std::vector<std::string> read;
  // The returned function captures `this`, so this object must outlive it.
  ImageEncoder encoder() {
    return [this](Engine&, const fs::path& path) -> Result<std::vector<float>> {
      read.push_back(test::read_file(path));
      return std::vector<float>{1.0f};
    };
  }
};

TEST(LibraryImageEncoder, reads_each_photo_only_beneath_a_library_folder) {
  test::TempLibrary library;
  const test::SwappedFolder folders(library.dir() / "photos");
  ASSERT_TRUE(library.db().insert_folder(folders.library.string()));
  // Each file's text tells its origin: "outside" in the recorded list would mean a read beyond the
  // library folder.
  test::write_file(folders.library / "a.jpg", "photo a");
  test::write_file(folders.inside("b.jpg"), "photo b");
  test::write_file(folders.stand_in("b.jpg"), "outside");
  test::write_file(library.dir() / "elsewhere.jpg", "outside");
  ReadingEncoder reading;
  const ImageEncoder encode = library_image_encoder(library.shared_db(), reading.encoder());
  Engine engine = test::fake_engine();
  const auto embed = [&](const fs::path& path) {
    Result<std::vector<float>> embedding = encode(engine, path);
    return embedding ? std::string("embedded") : embedding.error();
  };

  EXPECT_EQ(embed(folders.library / "a.jpg"), "embedded");
  EXPECT_EQ(embed(folders.inside("b.jpg")), "embedded");
  folders.swap();
  const std::string swapped = folders.inside("b.jpg").string();
  EXPECT_EQ(embed(swapped), "AI error: open " + swapped + ": a folder on the path is a link");
  const std::string outside = (library.dir() / "elsewhere.jpg").string();
  EXPECT_EQ(embed(outside),
            "AI error: open " + outside + ": the path does not lie inside its library folder");
  // The explicit length of 3 keeps the NUL, the dot and the x; without it the literal would end at
  // its first byte and add nothing.
  const std::string with_nul = (folders.library / "a.jpg").string() + std::string("\0.x", 3);
  EXPECT_EQ(embed(with_nul), "AI error: open " + with_nul + ": the path holds a NUL byte");

  // Only the two photos read before the swap reached the encoder.
  EXPECT_THAT(reading.read, ElementsAre("photo a", "photo b"));
}

}  // namespace
}  // namespace vorn
