// Writes the seed corpus of jpeg_fuzz: small JPEG files in the layouts its decoder handles.
#include "image_seeds.h"

int main(int argc, char** argv) {
  using vorn::fuzz::picture_seed;
  return vorn::fuzz::write_image_seeds(argc, argv, "JPEG",
                                       {
                                           picture_seed("rgb", {"-quality", "80"}),
                                           picture_seed("grey", {"-colorspace", "Gray"}),
                                           picture_seed("progressive", {"-interlace", "Plane"}),
                                           picture_seed("cmyk", {"-colorspace", "CMYK"}),
                                           picture_seed("subsampled", {"-sampling-factor", "2x2"}),
                                       });
}
