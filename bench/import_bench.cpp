// The first import of a folder of 10 to 24 megapixel JPEGs: every thumbnail made, four at a
// time as the blocking pool makes them (make_thumbnail: the file read, the decode reduced to
// the box, the reduction, the encode and the store), against a floor measured in the same run:
// the same photos decoded at the thumbnail's scale by four threads straight from memory, with
// no file read and nothing after the decode. Reported: the wall time of each per photo and
// their ratio, which compares across builds where the times do not.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "image/jpeg_codec.h"
#include "library/thumbnail_cache.h"
#include "photo_folder.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// 10, 16 and 24 megapixels, twelve photos of each.
const PhotoFolder& folder() {
  static const PhotoFolder made =
      make_photo_folder("import", {{3872, 2592}, {4928, 3264}, {6000, 4000}}, 12);
  return made;
}

void BM_FirstImportVsDecodeFloor(benchmark::State& state) {
  const PhotoFolder& f = folder();
  const fs::path cache = f.dir / "cache";
  const std::size_t count = f.photos.size();
  std::atomic<int> failures{0};
  double import = 0;
  double floor = 0;
  for (auto _ : state) {
    fs::remove_all(cache);
    import += four_at_a_time(count, [&](std::size_t i) {
      const fs::path thumbnail = cache / (std::to_string(i) + ".jpg");
    if (!make_thumbnail(f.photos[i], thumbnail).ok()) ++failures;
  });
  floor += four_at_a_time(count, [&](std::size_t i) {
    auto decoded = decode_jpeg(
        f.encoded[i], DecodeShare{&process_decode_budget(), 0,
                                  ImageSize{kThumbnailBox, kThumbnailBox}, CoverFit::kFitInside});
    if (!decoded.ok()) ++failures;
    benchmark::DoNotOptimize(decoded);
  });
}
if (failures > 0) state.SkipWithError("a photo failed");
const double photos = static_cast<double>(state.iterations() * count);
state.counters["import_ms_per_photo"] = 1e3 * import / photos;
state.counters["floor_ms_per_photo"] = 1e3 * floor / photos;
state.counters["ratio"] = import / floor;
state.SetLabel("36 JPEGs of 10-24 MP, 4 threads: make_thumbnail / decode at 1/8 from memory");
}  // namespace

BENCHMARK(BM_FirstImportVsDecodeFloor)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace vorn
}  // namespace vorn

BENCHMARK_MAIN();
