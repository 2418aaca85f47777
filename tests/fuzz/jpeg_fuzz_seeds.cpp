// Writes the seed corpus of jpeg_fuzz: small JPEG files in the layouts its decoder handles.
#include "hostile_images.h"
#include "image_seeds.h"

// ImageMagick makes five small pictures, and two crafted files are then derived from the bytes of
// those just written.
int main(int argc, char** argv) {
  using vorn::fuzz::picture_seed;
  return vorn::fuzz::write_image_seeds(
      argc, argv, "JPEG",
      {
          picture_seed("rgb", {"-quality", "80"}),
          picture_seed("grey", {"-colorspace", "Gray"}),
          picture_seed("progressive", {"-interlace", "Plane"}),
          picture_seed("cmyk", {"-colorspace", "CMYK"}),
          picture_seed("subsampled", {"-sampling-factor", "2x2"}),
      },
      [](const std::filesystem::path& folder) {
        using namespace vorn::test;
        // The callback runs only after each convert has succeeded, so the pictures exist by now.
        // The names must match the seeds above: read_file gives empty bytes for a file it cannot
        // open.
        const std::vector<uint8_t> progressive = vorn::fuzz::read_file(folder / "progressive");
        // A tiny picture lengthened by a comment, then made to claim 14'000 by 14'000, or
        // 196,000,000 pixels.
        std::vector<uint8_t> padded = with_jpeg_comment(vorn::fuzz::read_file(folder / "rgb"), 2'000);
        patch_jpeg_size(padded, 14'000, 14'000);
        return std::vector<vorn::fuzz::CraftedSeed>{
            {"many-scans", with_repeated_scan(progressive, 80)},
            {"padded-claims", padded},
        };
      });
}
