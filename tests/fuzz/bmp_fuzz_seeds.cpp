// Writes the seed corpus of bmp_fuzz: small BMP files in the layouts its decoder handles.
#include "image_seeds.h"

int main(int argc, char** argv) {
  using vorn::fuzz::picture_seed;
  return vorn::fuzz::write_image_seeds(
      argc, argv, "BMP",
      {
          picture_seed("rgb"),
          picture_seed("rgba", {"-alpha", "set"}),
          picture_seed("palette", {"-colors", "8", "-type", "Palette"}),
          picture_seed("grey", {"-colorspace", "Gray", "-type", "Grayscale"}),
      });
}
