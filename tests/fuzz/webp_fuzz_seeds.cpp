// Writes the seed corpus of webp_fuzz: small WEBP files in the layouts its decoder handles.
#include "hostile_images.h"
#include "image_seeds.h"

int main(int argc, char** argv) {
  using vorn::fuzz::picture_seed;
  return vorn::fuzz::write_image_seeds(
      argc, argv, "WEBP",
      {
          picture_seed("lossy", {"-quality", "70"}),
          picture_seed("lossless", {"-define", "webp:lossless=true"}),
          picture_seed("alpha", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "50%"}),
      },
      [](const std::filesystem::path&) {
        return std::vector<vorn::fuzz::CraftedSeed>{
            {"lossless-claims", vorn::test::claiming_webp(16'384, 12'000, 2'000, 2'000)},
        };
      });
}
