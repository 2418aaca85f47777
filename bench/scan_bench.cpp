// The scan pipeline on generated trees of 10,000, 100,000 and 300,000 tiny image files (100 per
// folder): the first scan as "add_folder" runs it until it answers, the unchanged rescan as
// "scan_folders" runs it, and a rescan after touching 1,000 files. Each is reported as a ratio
// ("x_floor") to the floor measured in the same run on the same tree: a plain walk that lists
// every directory and stats every entry once, as `find -printf '%s %T@'` would. The ratio to
// that find command itself, run over the same tree in the same run, is reported too
// ("x_find"): it is the floor the speed targets are stated against.
// Every timed run starts with no pass of an earlier run (thumbnail prewarm, lens backfill)
// still going: those belong to the run that started them, not to the one measured next.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/ai_channel.h"
#include "db/database.h"
#include "main/app_state.h"
#include "main/dispatcher.h"
#include "scanner/folder_scanner.h"
#include "utils/detached_thread.h"
#include "utils/events.h"
#include "utils/json.h"
#include "utils/runtime.h"
#include "watcher/folder_watcher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFilesPerFolder = 100;

// Everything the run writes lives under one folder, removed when the run ends (also after a
// failure), so nothing is left in the temporary folder.
const fs::path& work_dir() {
  static const fs::path dir =
      fs::temp_directory_path() / ("vorn-scan-bench-" + std::to_string(::getpid()));
  return dir;
}

struct RemoveWorkDir {
  ~RemoveWorkDir() {
    // Passes started by the commands may still be writing thumbnails into a data folder.
    vorn::wait_for_detached_threads(std::chrono::minutes(5));
    std::error_code ignored;
    fs::remove_all(work_dir(), ignored);
  }
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "scan_bench: %s\n", what.c_str());
  vorn::wait_for_detached_threads(std::chrono::minutes(5));
  std::error_code ignored;
  fs::remove_all(work_dir(), ignored);
  std::exit(1);
}

fs::path file_path(const fs::path& root, int index) {
  return root / ("album" + std::to_string(index / kFilesPerFolder)) /
         ("IMG_" + std::to_string(index % kFilesPerFolder) + ".jpg");
}

// The tree of `files` files, generated once per run and size.
const fs::path& tree(int files) {
  static std::map<int, fs::path> trees;
  auto found = trees.find(files);
  if (found != trees.end()) return found->second;
  const fs::path root = work_dir() / ("tree-" + std::to_string(files));
  for (int index = 0; index < files; ++index) {
    if (index % kFilesPerFolder == 0) fs::create_directories(file_path(root, index).parent_path());
    std::ofstream(file_path(root, index)) << 'x';
  }
  return trees.emplace(files, root).first->second;
}

// The floor: every directory listed, every entry stat'ed once, links not followed.
uint64_t stat_walk(const fs::path& root) {
  uint64_t sum = 0;
  std::vector<fs::path> pending = {root};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) fail("cannot list " + dir.string());
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      sum += static_cast<uint64_t>(info.st_size) + static_cast<uint64_t>(info.st_mtim.tv_sec);
      if (S_ISDIR(info.st_mode)) pending.push_back(dir / name);
    }
    ::closedir(listing);
  }
  return sum;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor of one size, measured once per run (the best of five walks over a warm cache).
double floor_seconds(int files) {
  static std::map<int, double> floors;
  if (auto found = floors.find(files); found != floors.end()) return found->second;
  const fs::path& root = tree(files);
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(stat_walk(root));
    best = std::min(best, seconds_since(start));
  }
  return floors.emplace(files, best).first->second;
}

// The stated floor: `find ROOT -printf '%s %T@\n'`, its output thrown away, the best of five
// runs over a warm cache.
double find_floor_seconds(int files) {
  static std::map<int, double> floors;
  if (auto found = floors.find(files); found != floors.end()) return found->second;
  const std::string root = tree(files).string();
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* const argv[] = {const_cast<char*>("find"), const_cast<char*>(root.c_str()),
                          const_cast<char*>("-printf"), const_cast<char*>("%s %T@\n"), nullptr};
    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "find", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      fail("find over " + root + " failed");
    }
    best = std::min(best, seconds_since(start));
  }
  return floors.emplace(files, best).first->second;
}

class NoEvents : public vorn::EventSink {
 public:
  void emit(std::string_view, const vorn::Json&) override {}
};

// A fresh library with the program's command path: AI channel (nobody receives, as before
// the engine is loaded), data folder, watcher and runtime.
class Program {
 public:
  explicit Program(const std::string& name) : dir_(work_dir() / name) {
    fs::remove_all(dir_);
    auto opened = vorn::Database::open(dir_ / "db.sqlite");
    if (!opened) fail("open: " + opened.error());
    state_->db = std::move(opened).value();
    state_->data_dir = dir_ / "data";
    auto [sender, receiver] = vorn::make_ai_channel();
    state_->ai_tx = std::move(sender);
    ai_rx_.emplace(std::move(receiver));
  }
  ~Program() {
    {
      std::lock_guard lock(state_->watcher->mutex);
      state_->watcher->state.reset();  // before the runtime its scheduler uses goes
    }
    // The passes the commands started hold the library; they end before it is removed.
    vorn::wait_for_detached_threads(std::chrono::minutes(5));
    state_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The command's answer, waited for.
  vorn::Json call(std::string_view name, const vorn::Json& args) {
    std::promise<vorn::Result<vorn::Json>> answered;
    vorn::dispatch_command(
        {state_, app_, &runtime_}, name, args.dump(),
        [&](vorn::Result<vorn::Json> answer) { answered.set_value(std::move(answer)); });
    vorn::Result<vorn::Json> answer = answered.get_future().get();
    if (!answer) fail(std::string(name) + ": " + answer.error());
    return std::move(answer).value();
  }

  vorn::Database& db() { return *state_->db; }

 private:
  fs::path dir_;
  std::shared_ptr<vorn::AppState> state_ = std::make_shared<vorn::AppState>();
  std::shared_ptr<vorn::EventSink> app_ = std::make_shared<NoEvents>();
  std::optional<vorn::AiJobReceiver> ai_rx_;
  vorn::Runtime runtime_{2, 2};
};

// Times each iteration's `timed` part (what `untimed` does before it is left out), then
// reports the mean as a ratio to the floor of the same size.
template <class Untimed, class Timed>
void run_timed(benchmark::State& state, Untimed untimed, Timed timed) {
  const int files = static_cast<int>(state.range(0));
  floor_seconds(files);
  find_floor_seconds(files);
  double total = 0;
  for (auto _ : state) {
    untimed();
    const Clock::time_point start = Clock::now();
    timed();
    const double took = seconds_since(start);
    state.SetIterationTime(took);
    total += took;
  }
  const double per_run = total / static_cast<double>(state.iterations());
  state.counters["x_floor"] = per_run / floor_seconds(files);
  state.counters["floor_ms"] = floor_seconds(files) * 1e3;
  state.counters["x_find"] = per_run / find_floor_seconds(files);
  state.counters["find_ms"] = find_floor_seconds(files) * 1e3;
  state.counters["files/s"] = static_cast<double>(files) / per_run;
}

int files_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// A library that has added the tree of this size, its after-scan passes done.
std::unique_ptr<Program> indexed(const std::string& name, const fs::path& root) {
  auto program = std::make_unique<Program>(name);
  program->call("add_folder", {{"path", root.string()}});
  vorn::wait_for_detached_threads(std::chrono::minutes(5));
  return program;
}

void BM_Floor(benchmark::State& state) {
  const fs::path& root = tree(files_of(state));
  run_timed(
      state, [] {}, [&] { benchmark::DoNotOptimize(stat_walk(root)); });
}

void BM_FirstScan(benchmark::State& state) {
  const fs::path& root = tree(files_of(state));
  std::unique_ptr<Program> program;
  auto check_and_close = [&] {
    if (program && program->db().get_all_photos()->size() != static_cast<size_t>(files_of(state))) {
      state.SkipWithError("not every file was indexed");
    }
    program.reset();  // closed (and its passes waited for) outside the timing
  };
  run_timed(
      state,
      [&] {
        check_and_close();
        program = std::make_unique<Program>("first");
      },
      [&] {
        program->call("add_folder", {{"path", root.string()}});
      });
  check_and_close();
}

void BM_UnchangedRescan(benchmark::State& state) {
  const std::unique_ptr<Program> program = indexed("unchanged", tree(files_of(state)));
  run_timed(
      state,
      // The passes the previous rescan started end first: a user's rescan does not find
      // those of the one before still reading the library and the disk.
      [] { vorn::wait_for_detached_threads(std::chrono::minutes(5)); },
      [&] {
        const vorn::Json scanned = program->call("scan_folders", {});
        if (scanned.size() != 1 || scanned[0][1] != 0)
          state.SkipWithError("an unchanged tree changed");
      });
}

void BM_RescanAfterTouching1000(benchmark::State& state) {
  const int files = files_of(state);
  const fs::path& root = tree(files);
  const std::unique_ptr<Program> program = indexed("touched", root);
  int64_t stamp = 1'000'000;
  run_timed(
      state,
      [&] {
        // The passes the previous rescan started end first; then every files/1000-th file
        // gets a new time.
        vorn::wait_for_detached_threads(std::chrono::minutes(5));
        ++stamp;
        const timespec times[2] = {{stamp, 0}, {stamp, 0}};
        for (int i = 0; i < 1'000; ++i) {
          ::utimensat(AT_FDCWD, file_path(root, i * (files / 1'000)).c_str(), times, 0);
        }
      },
      [&] {
        const vorn::Json scanned = program->call("scan_folders", {});
        if (scanned.size() != 1 || scanned[0][1] != 1'000) {
          state.SkipWithError("not every touched file was found");
        }
      });
}

void sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(10'000)->Arg(100'000)->Arg(300'000)->Unit(benchmark::kMillisecond)->UseManualTime();
}

BENCHMARK(BM_Floor)->Apply(sizes)->Iterations(5);
BENCHMARK(BM_FirstScan)->Apply(sizes)->Iterations(2);
BENCHMARK(BM_UnchangedRescan)->Apply(sizes)->Iterations(5);
BENCHMARK(BM_RescanAfterTouching1000)->Apply(sizes)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const RemoveWorkDir remove_work_dir;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
