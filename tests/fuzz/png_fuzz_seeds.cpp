// Writes the seed corpus of png_fuzz: small PNG files in the layouts its decoder handles.
#include "hostile_images.h"
#include "image_seeds.h"

// Passes the command line, the format name, the picture list and a callback to write_image_seeds
// and returns its result as the exit code; the callback builds the crafted files in memory and
// ignores the path it is given.
int main(int argc, char** argv) {
  using vorn::fuzz::picture_seed;
  return vorn::fuzz::write_image_seeds(
      argc, argv, "PNG",
      {
          picture_seed("rgb"),
          picture_seed("rgba", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "50%"}),
          picture_seed("grey", {"-colorspace", "Gray"}),
          picture_seed("palette", {"-colors", "8", "-type", "Palette"}),
          picture_seed("deep", {"-depth", "16"}),
          picture_seed("interlaced", {"-interlace", "PNG"}),
      },
      [](const std::filesystem::path&) {
        using namespace vorn::test;
        std::vector<uint8_t> claims = png_file(1, 1, 8, 0, {});
        // 0x7fffffff, or 2147483647, is the largest length a PNG chunk may state.
        const std::vector<uint8_t> text = png_chunk("tEXt", {}, 0x7fffffff);
        // A chunk opens with a 4-byte length and a 4-byte type, so these 8 bytes end the file
        // right after a claim that no data follows.
        claims.insert(claims.end(), text.begin(), text.begin() + 8);
        // The first zero ends the keyword; the second names compression method 0, deflate.
        std::vector<uint8_t> ztxt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
        const std::vector<uint8_t> bomb = zlib_of_zeros(1 << 20);
        ztxt.insert(ztxt.end(), bomb.begin(), bomb.end());
        return std::vector<vorn::fuzz::CraftedSeed>{
            {"claims-text", claims},
            {"ztxt-bomb", png_with_chunk("zTXt", ztxt)},
            {"deep-claims", png_file(3'000, 3'000, 16, 6,
                                     {png_chunk("IDAT", zlib_of_zeros(1 << 20)),
                                      png_chunk("IEND", {})})},
            // 1-bit indices that expand to RGBA: 32 times the stored bits.
            {"transparent-palette", transparent_palette_png(2'000, 2'000)},
        };
      });
}
