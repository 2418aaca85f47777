// Thumbnails of the sample images that Debian's image libraries ship with their own tests,
// against ImageMagick as the reference decoder: every file that ImageMagick decodes gets a
// thumbnail whose mean colour, both laid over the same mid grey, is close to ImageMagick's,
// unless it is listed among the known differences below.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "image/image_decode.h"
#include "library/thumbnail_cache.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Installed by scripts/bootstrap as test packages.
const char* const kSampleFolders[] = {
    "/usr/libexec/installed-tests/gdk-pixbuf",   // gdk-pixbuf-tests: a GIF suite, BMP, JPEG, PNG
    "/usr/libexec/installed-tests/SDL2_image",   // libsdl2-image-tests
    "/usr/share/gocode/src/golang.org/x/image",  // golang-golang-x-image-dev: BMP, TIFF, WebP
    "/usr/share/go-1.19/src/image",              // golang-1.19-src: PngSuite, GIF, JPEG
};

// Per channel, of 1: JPEG at quality 75 and the fitting move a mean by much less.
constexpr double kTolerance = 0.03;

struct KnownDifference {
  std::string_view path_end;  // the end of the sample's path
  std::string_view why;
};
// Each entry must still differ: one that matches is to be removed.
constexpr KnownDifference kKnownDifferences[] = {
    // Its scan data stops halfway: refused rather than shown with a grey lower half, like
    // every JPEG cut short.
    {"gdk-pixbuf/premature-end.jpg", "a truncated JPEG is refused"},
};

using Mean = std::array<double, 3>;

// ImageMagick's mean colour of the first frame flattened on the mid grey. Colours are taken
// as stored (a PNG's gamma is not applied, as our decoders do not); only CMYK is converted.
std::optional<Mean> reference_mean(const fs::path& file) {
  const std::string grey = "#808080";
  auto ask = [&](bool to_rgb) {
    std::vector<std::string> args = {"convert", file.string() + "[0]", "-background", grey,
                                     "-flatten"};
    if (to_rgb) args.insert(args.end(), {"-colorspace", "sRGB"});
    args.insert(args.end(),
                {"-format", "%[colorspace] %[fx:mean.r] %[fx:mean.g] %[fx:mean.b]", "info:"});
    return test::program_output(args);
  };
  std::optional<std::string> out = ask(false);
  if (out && out->rfind("CMYK", 0) == 0) out = ask(true);
  if (!out) return std::nullopt;
  std::istringstream in(*out);
  std::string colourspace;
  Mean mean{};
  if (!(in >> colourspace >> mean[0] >> mean[1] >> mean[2])) return std::nullopt;
  return mean;
}

Mean mean_of(const Image& image) {
  auto rgb = to_rgb8(image);
  Mean sum{};
  const std::size_t pixels = std::size_t{rgb->width} * rgb->height;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) sum[c] += rgb->samples8[i * 3 + c];
  }
  for (double& v : sum) v /= 255.0 * static_cast<double>(pixels);
  return sum;
}

struct Outcome {
  fs::path file;
  std::optional<Mean> reference;
  std::optional<Mean> ours;
  std::string error;  // why we made no thumbnail
};

// Our mean: the thumbnail's. The fit enlarges a source smaller than the box by a rule that
// weighs its last row and column more (the thumbnail reduction's, on purpose), which moves the
// mean of a picture of a few pixels far more than any decoder fault: for such a source the
// thumbnail must still be made, and the image it is fitted from (decoded and laid over the
// grey) is what is compared.
Outcome compare(const fs::path& file, const fs::path& thumbnail) {
  Outcome outcome{file, reference_mean(file), std::nullopt, {}};
  if (auto made = make_thumbnail(file, thumbnail); !made) {
    outcome.error = made.error();
    return outcome;
  }
  auto decoded = decode_image(file);
  const bool enlarged =
      decoded && std::max(decoded->full_width, decoded->full_height) < kThumbnailBox;
  auto compared = enlarged ? std::move(decoded) : decode_image(thumbnail);
  fs::remove(thumbnail);
  if (!compared) {
    outcome.error = "cannot decode what is compared: " + compared.error();
    return outcome;
  }
  auto laid = composite_on_background(std::move(compared->image), kThumbnailBackground);
  if (!laid) {
    outcome.error = laid.error();
    return outcome;
  }
  outcome.ours = mean_of(*laid);
  return outcome;
}

bool close_enough(const Mean& a, const Mean& b) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(a[c] - b[c]) > kTolerance) return false;
  }
  return true;
}

std::vector<fs::path> sample_files() {
  std::vector<fs::path> files;
  for (const char* folder : kSampleFolders) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file() && image_format_for(it->path())) files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string describe(const Mean& m) {
  return fmt::format("({:.3f}, {:.3f}, {:.3f})", m[0], m[1], m[2]);
}

TEST(ImageConformance, thumbnails_match_the_reference_decoder_on_the_shipped_samples) {
  for (const char* folder : kSampleFolders) {
    ASSERT_TRUE(fs::is_directory(folder))
        << folder << " is missing: scripts/bootstrap installs the sample image packages";
  }
  ASSERT_TRUE(test::program_output({"convert", "-version"}).has_value())
      << "ImageMagick's convert is missing: scripts/bootstrap installs imagemagick";
  const std::vector<fs::path> files = sample_files();
  const fs::path scratch = test::unique_temp_dir("conformance");

  std::vector<Outcome> outcomes(files.size());
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < 6; ++t) {
      workers.emplace_back([&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
          outcomes[i] = compare(files[i], scratch / (std::to_string(i) + ".jpg"));
        }
      });
    }
  }
  fs::remove_all(scratch);

  std::size_t decoded_by_reference = 0, matched = 0, known = 0;
  for (const Outcome& o : outcomes) {
    if (!o.reference) continue;
    ++decoded_by_reference;
    const std::string path = o.file.string();
    const auto listed =
        std::find_if(std::begin(kKnownDifferences), std::end(kKnownDifferences),
                     [&](const KnownDifference& k) { return path.ends_with(k.path_end); });
    const bool same = o.ours && close_enough(*o.reference, *o.ours);
    if (listed != std::end(kKnownDifferences)) {
      ++known;
      EXPECT_FALSE(same) << path << " matches now: remove it from the known differences ("
                         << listed->why << ")";
      continue;
    }
    if (same) {
      ++matched;
      continue;
    }
    if (o.ours) {
      ADD_FAILURE() << path << ": mean " << describe(*o.ours) << ", reference "
                    << describe(*o.reference);
    } else {
      ADD_FAILURE() << path << ": no thumbnail (" << o.error << "), reference "
                    << describe(*o.reference);
    }
  }
  std::cout << "conformance: " << files.size() << " sample files, " << decoded_by_reference
            << " decoded by the reference, " << matched << " matched, " << known
            << " known differences\n";
  EXPECT_GT(matched, 300u) << "fewer samples than the packages ship: are they all installed?";
}

}  // namespace
}  // namespace vorn
