// Writes the seed corpus of bmp_fuzz: small BMP files in the layouts its decoder handles.
#include "hostile_images.h"
#include "image_seeds.h"

// ImageMagick makes five small pictures, then two crafted run-length files are added that share
// one pixel stream and differ only in the size passed for them.
int main(int argc, char** argv) {
  using vorn::fuzz::picture_seed;
  return vorn::fuzz::write_image_seeds(
      argc, argv, "BMP",
      {
          picture_seed("rgb"),
          picture_seed("rgba", {"-alpha", "set"}),
          picture_seed("palette", {"-colors", "8", "-type", "Palette"}),
          picture_seed("grey", {"-colorspace", "Gray", "-type", "Grayscale"}),
          picture_seed("rle", {"-colors", "8", "-type", "Palette", "-compress", "RLE"}),
      },
      [](const std::filesystem::path&) {
        std::vector<uint8_t> runs;
        // Each group is a run of 255 pixels of index 1 and an end-of-line mark. The 200 groups
        // fill 255 by 200 exactly, while 14'100 by 14'100 claims 198,810,000 pixels from the same
        // 800 bytes.
        for (int i = 0; i < 200; ++i) runs.insert(runs.end(), {255, 1, 0, 0});
        return std::vector<vorn::fuzz::CraftedSeed>{
            {"rle-claims", vorn::test::rle_bmp(14'100, 14'100, runs)},
            {"rle-rows", vorn::test::rle_bmp(255, 200, runs)},
        };
      });
}
