// Thumbnail making on a 24-megapixel JPEG and a 12-megapixel PNG, side by side:
//   Ours        make_thumbnail (JPEG: reduced while decoding, then area average)
//   FullDecode  the same without the decoder's reduction: whole decode, area average, encode
//   Vips        vipsthumbnail to 360x360 at quality 75, run as a child process (its start-up
//               included), as the reference.
// All three are wall-clock times per thumbnail. Two more report CPU time as ratios measured
// in the same run:
//   VsDecodeFloor     make_thumbnail of the 24 MP JPEG against its bare decode at 1/8 scale
//                     (read, decode, nothing else): the floor a thumbnail cannot go below
//   PrewarmOverhead   the interface's requests for a folder of 50 such photos while the
//                     prewarm runs over the same folder, against the requests alone
// The sources are generated once per run in a temporary folder removed at exit.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_images.h"
#include "bench_temp_dir.h"
#include "db/database.h"
#include "image/image_decode.h"
#include "image/image_resize.h"
#include "image/jpeg_codec.h"
#include "library/thumbnail_cache.h"
#include "library/thumbnail_requests.h"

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
    s.dir = vorn::bench_temp_dir() / "sources";
    fs::create_directories(s.dir);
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

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// User and system time of every thread of the process, detached ones included.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_VsDecodeFloor(benchmark::State& state) {
  const fs::path& source = sources().jpeg;
  const fs::path out = sources().dir / "floor.jpg";
  double floor = 0;
  double ours = 0;
  for (auto _ : state) {
    double start = thread_cpu_seconds();
    std::ifstream in(source, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    auto decoded = decode_jpeg(bytes, DecodeShare{&process_decode_budget(), 0,
                                                 ImageSize{kThumbnailBox, kThumbnailBox},
                                                 CoverFit::kFitInside});
    benchmark::DoNotOptimize(decoded);
    floor += thread_cpu_seconds() - start;
    start = thread_cpu_seconds();
    auto made = make_thumbnail(source, out);
    ours += thread_cpu_seconds() - start;
    if (!decoded || !made) state.SkipWithError("decode failed");
  }
  state.counters["ratio"] = ours / floor;
  state.SetLabel("make_thumbnail / 1/8-scale decode, CPU time");
}

// 50 names of the 24 MP photo in one folder (hard links: distinct paths, one file) and a
// library that lists them, as a scan would leave it.
struct Folder {
  fs::path data_dir;
  std::vector<std::string> photos;
  std::shared_ptr<Database> db;
};

const Folder& folder_of_50() {
  static const Folder made = [] {
    Folder f;
    f.data_dir = sources().dir / "data";
    const fs::path photos = sources().dir / "photos";
    fs::create_directories(photos);
    fs::create_directories(f.data_dir);
    f.db = std::move(Database::open(f.data_dir / "library.db")).value();
    const int64_t folder_id = std::move(f.db->insert_folder(photos.string())).value();
    for (int i = 0; i < 50; ++i) {
      const fs::path photo = photos / ("photo" + std::to_string(i) + ".jpg");
      fs::create_hard_link(sources().jpeg, photo);
      (void)f.db->upsert_file(folder_id, photo.string(), photo.string(), photo.filename().string(),
                              1, 1);
      f.photos.push_back(photo.string());
    }
    return f;
  }();
  return made;
}

// The interface asking for every thumbnail of the folder in listing order, four requests at
// a time like the blocking pool runs them.
void request_all(const Folder& folder) {
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> pool;
  for (int t = 0; t < 4; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < folder.photos.size(); i = next++) {
        (void)thumbnail_worker(folder.photos[i], folder.data_dir);
      }
    });
  }
}

// Until the detached prewarm workers have gone idle: the process spends (almost) no CPU for a
// while. A benchmark may wait on time; a test never would.
void settle() {
  for (double before = process_cpu_seconds();;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double now = process_cpu_seconds();
    if (now - before < 0.002) return;
    before = now;
  }
}

void BM_PrewarmOverhead(benchmark::State& state) {
  const Folder& folder = folder_of_50();
  const fs::path cache = thumbnail_dir(folder.data_dir);
  double alone = 0;
  double with_prewarm = 0;
  for (auto _ : state) {
    fs::remove_all(cache);
    settle();
    double start = process_cpu_seconds();
    request_all(folder);
    settle();
    alone += process_cpu_seconds() - start;

    fs::remove_all(cache);
    settle();
    start = process_cpu_seconds();
    thumbnail_prewarm_thread(folder.data_dir, folder.db);
    request_all(folder);
    settle();
    with_prewarm += process_cpu_seconds() - start;
  }
  state.counters["alone_cpu_s"] = alone / static_cast<double>(state.iterations());
  state.counters["with_prewarm_cpu_s"] = with_prewarm / static_cast<double>(state.iterations());
  state.counters["ratio"] = with_prewarm / alone;
  state.SetLabel("50 x 6000x4000 jpeg: requests with the prewarm / alone, CPU time");
}

BENCHMARK(BM_VsDecodeFloor)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PrewarmOverhead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vips)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
