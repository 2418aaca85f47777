// Writes the seed corpus of png_fuzz: small PNG files in the layouts its decoder handles.
#include "image_seeds.h"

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
      });
}
