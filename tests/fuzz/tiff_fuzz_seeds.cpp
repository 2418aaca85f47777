// Writes the seed corpus of tiff_fuzz: small TIFF files in the layouts its decoder handles.
#include "image_seeds.h"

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
      });
}
