// Thumbnail making on a 24-megapixel JPEG and a 12-megapixel PNG, side by side:
//   Ours        make_thumbnail (JPEG: reduced while decoding, then area average)
//   FullDecode  the same without the decoder's reduction: whole decode, area average, encode
//   Vips        vipsthumbnail to 360x360 at quality 75, run as a child process (its start-up
//               included), as the reference.
// All three are wall-clock times per thumbnail. The sources are generated once per run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_temp_dir.h"
#include "utils/image/image_decode.h"
#include "utils/image/image_resize.h"
#include "utils/image/jpeg_codec.h"
#include "utils/thumbnail_cache.h"

extern char** environ;

namespace vorn {
namespace {

namespace fs = std::filesystem;

bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Sources {
  fs::path dir;
  fs::path jpeg;
  fs::path png;
};

const Sources& sources() {
  static const Sources made = [] {
    Sources s;
    s.dir = bench_temp_dir();
    s.jpeg = s.dir / "photo24mp.jpg";
    s.png = s.dir / "photo12mp.png";
    const std::vector<uint8_t> jpeg = std::move(encode_jpeg(synthetic_photo(6000, 4000), 90)).value();
    std::ofstream(s.jpeg, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    const std::vector<uint8_t> mid = std::move(encode_jpeg(synthetic_photo(4000, 3000), 95)).value();
    const fs::path mid_path = s.dir / "mid.jpg";
    std::ofstream(mid_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(mid.data()), static_cast<std::streamsize>(mid.size()));
    if (!run({"convert", mid_path.string(), s.png.string()})) std::perror("convert");
    return s;
  }();
  return made;
}

const fs::path& source_of(const benchmark::State& state) {
  return state.range(0) == 0 ? sources().jpeg : sources().png;
}

void label(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "jpeg 6000x4000" : "png 4000x3000");
}

void BM_Ours(benchmark::State& state) {
  const fs::path& source = source_of(state);
  const fs::path out = sources().dir / "ours.jpg";
  for (auto _ : state) {
    auto made = make_thumbnail(source, out);
    if (!made) state.SkipWithError(made.error().c_str());
  }
  label(state);
}

void BM_FullDecode(benchmark::State& state) {
  const fs::path& source = source_of(state);
  for (auto _ : state) {
    auto decoded = decode_image(source);
    if (!decoded) {
      state.SkipWithError(decoded.error().c_str());
      break;
    }
    const ImageSize size = fit_inside(decoded->full_width, decoded->full_height, 360, 360);
    auto reduced = reduce_area_average(decoded->image, size.width, size.height);
    auto jpeg = encode_jpeg(*reduced, kThumbnailQuality);
    benchmark::DoNotOptimize(jpeg);
  }
  label(state);
}

void BM_Vips(benchmark::State& state) {
  const fs::path& source = source_of(state);
  const std::string out = (sources().dir / "vips.jpg").string() + "[Q=75]";
  for (auto _ : state) {
    if (!run({"vipsthumbnail", source.string(), "-s", "360x360", "-o", out})) {
      state.SkipWithError("vipsthumbnail failed");
      break;
    }
  }
  label(state);
}

BENCHMARK(BM_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vips)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
