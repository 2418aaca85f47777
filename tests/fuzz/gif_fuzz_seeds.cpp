// Writes the seed corpus of gif_fuzz: small GIF files in the layouts its decoder handles.
#include "hostile_images.h"
#include "image_seeds.h"

int main(int argc, char** argv) {
  using vorn::fuzz::picture_seed;
  return vorn::fuzz::write_image_seeds(
      argc, argv, "GIF",
      {
          picture_seed("still"),
          {"animated", {"-size", "9x7", "xc:red", "xc:blue", "-loop", "0"}},
          picture_seed("transparent", {"-transparent", "red"}),
      },
      [](const std::filesystem::path&) {
        return std::vector<vorn::fuzz::CraftedSeed>{
            {"screen-claims", vorn::test::gif_with_data(14'000, 14'000, 2'000)},
        };
      });
}
