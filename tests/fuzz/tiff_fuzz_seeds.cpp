// Writes the seed corpus of tiff_fuzz: small TIFF files in the layouts its decoder handles.
#include "exif_fixtures.h"
#include "hostile_images.h"
#include "image_seeds.h"

// Hands write_image_seeds the picture list and a callback for the crafted files, and returns its
// result as the exit code; the callback does not use the path it is given.
int main(int argc, char** argv) {
  using vorn::fuzz::picture_seed;
  return vorn::fuzz::write_image_seeds(
      argc, argv, "TIFF",
      {
          picture_seed("rgb"),
          picture_seed("grey", {"-colorspace", "Gray"}),
          picture_seed("cmyk", {"-colorspace", "CMYK"}),
          picture_seed("lzw", {"-compress", "LZW"}),
          picture_seed("deep", {"-depth", "16"}),
          picture_seed("palette", {"-colors", "8", "-type", "Palette"}),
          picture_seed("turned", {"-orient", "RightTop"}),
      },
      [](const std::filesystem::path&) {
        using namespace vorn::test;
        // The explicit length 8 keeps the zero that ends the lens name: built from the pointer
        // alone, the view would stop after the 7 characters of EF 50mm.
        return std::vector<vorn::fuzz::CraftedSeed>{
            {"shared-strips", shared_strip_tiff(300, 64, 64, 300)},
            {"deflate-claims", claiming_tiff(3'000, 2'000, 8, 2'000)},
            {"zstd-claims", claiming_tiff(3'000, 2'000, 50000, 200)},
            {"shared-fields", tiff_of_shared_values(2, 1'000, 15'000)},
            {"bigtiff-lens",
             lens_tiff(std::string_view("EF 50mm\0", 8), 50, 1, Order{false, true})},
        };
      });
}
