#include "image/image_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bounded_run.h"
#include "bounded_wait.h"
#include "image/bmp_decoder.h"
#include "image/image_decode.h"
#include "image_fixtures.h"
#include "test_library.h"
#include "utils/single_flight.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

Result<void> any_head(std::span<const uint8_t>) { return {}; }

// Writes a 24-bit BMP of width x height whose every sample is `level`, row by row.
void write_flat_bmp(const fs::path& path, uint32_t width, uint32_t height, uint8_t level) {
  const uint32_t stride = (width * 3 + 3) / 4 * 4;
  std::vector<uint8_t> header(54, 0);
  header[0] = 'B', header[1] = 'M';
  test::put_le(header, 2, static_cast<uint32_t>(54 + uint64_t{stride} * height), 4);
  test::put_le(header, 10, 54, 4);
  test::put_le(header, 14, 40, 4);
  test::put_le(header, 18, width, 4);
  test::put_le(header, 22, height, 4);
  test::put_le(header, 26, 1, 2);
  test::put_le(header, 28, 24, 2);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(54));
  const std::vector<char> row(stride, static_cast<char>(level));
  for (uint32_t y = 0; y < height; ++y) out.write(row.data(), stride);
}

// File systems that report their files their own way.
int few_blocks(int fd, struct stat* info) {  // compressing, network and user-space ones
  const int status = ::fstat(fd, info);
  info->st_blocks = 8;
  return status;
}
int every_block(int fd, struct stat* info) {
  const int status = ::fstat(fd, info);
  info->st_blocks = (info->st_size + 511) / 512;
  return status;
}
off_t no_hole_seeking(int, off_t, int) {
  errno = EINVAL;
  return -1;
}
// A user-space file system that reports every file as 2 GiB, whatever it holds.
int two_gib(int fd, struct stat* info) {
  const int status = ::fstat(fd, info);
  info->st_size = off_t{2} << 30;
  return status;
}
int one_kib(int fd, struct stat* info) {
  const int status = ::fstat(fd, info);
  info->st_size = 1'024;
  return status;
}

// Reads past a file's first bytes that do not return until the test opens the gate: a share
// that stops answering in the middle of a file.
struct ReadGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int reads = 0;  // reads that came to the gate
};
ReadGate gate;
ssize_t gated_read(int fd, void* buffer, size_t count, off_t offset) {
  if (count > 16) {
    std::unique_lock lock(gate.mutex);
    ++gate.reads;
    gate.changed.notify_all();
    // Bounded: a test that fails before it opens the gate still ends.
    gate.changed.wait_for(lock, test::kStateWaitLimit, [] { return gate.open; });
  }
  return ::pread(fd, buffer, count, offset);
}
void open_gate() {
  const std::lock_guard lock(gate.mutex);
  gate.open = true;
  gate.changed.notify_all();
}

// Reads counted, to tell a file read twice.
std::atomic<uint64_t> bytes_read{0};
ssize_t counted_read(int fd, void* buffer, size_t count, off_t offset) {
  const ssize_t n = ::pread(fd, buffer, count, offset);
  if (n > 0) bytes_read += static_cast<uint64_t>(n);
  return n;
}

class ReadImageFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::unique_temp_dir("image-file"); }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// Read by the decoder the image file's bytes came from.
Result<DecodedImage> read_and_decode(const fs::path& file, DecodeBudget& budget,
                                     const FileSystemCalls& calls) {
  auto read = read_image_file(file, budget, any_head, calls);
  if (!read) return std::move(read).take_error();
  return decode_bmp(read->bytes, DecodeShare{&budget, read->data_bytes, std::nullopt,
                                             CoverFit::kFitInside, &read->memory});
}

// Holes are found where the data lies, whatever the block count says: a dense file larger than
// the floor is read and decoded on a file system that reports few blocks, and a sparse one is
// refused unread on one that reports them all.
TEST_F(ReadImageFile, counts_the_bytes_outside_the_holes_not_the_blocks) {
  // 8192 x 8192 x 3: just over the 192 MiB that 4 KB of data warrant.
  const fs::path dense = dir_ / "dense.bmp";
  write_flat_bmp(dense, 8'192, 8'192, 0x40);
  const uint64_t dense_size = fs::file_size(dense);
  const fs::path sparse = dir_ / "sparse.bmp";
  write_flat_bmp(sparse, 8, 8, 0x40);
  fs::resize_file(sparse, uint64_t{3} << 29);
  const fs::path lightly_sparse = dir_ / "lightly-sparse.bmp";
  write_flat_bmp(lightly_sparse, 8, 8, 0x40);
  fs::resize_file(lightly_sparse, uint64_t{100} << 20);

  struct Case {
    const char* name;
    fs::path file;
    FileSystemCalls calls;
    bool read;
    uint64_t most_data;  // the data bytes it may count
  };
  const Case cases[] = {
      {"dense, few blocks reported", dense, {few_blocks, ::lseek}, true, dense_size},
      {"dense, no holes told", dense, {few_blocks, no_hole_seeking}, true, dense_size},
      {"sparse, every block reported", sparse, {every_block, ::lseek}, false, 0},
      {"sparse within what its data warrant", lightly_sparse, {}, true, 64 << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeBudget budget(kDecodeBudgetBytes, kDecodeMemoryFloor);
    auto file = read_image_file(c.file, budget, any_head, c.calls);
    if (!c.read) {
      ASSERT_FALSE(file.ok());
      EXPECT_NE(file.error().find("the file is sparse"), std::string::npos) << file.error();
      EXPECT_EQ(budget.usage().peak, 0u);  // nothing of it was read
      continue;
    }
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file->bytes.size(), fs::file_size(c.file));
    EXPECT_LE(file->data_bytes, c.most_data);
    EXPECT_GT(file->data_bytes, 0u);
    // Held from before the read, for the decoder to grow.
    EXPECT_EQ(file->memory.reservation.bytes(), file->bytes.size());
    EXPECT_EQ(budget.usage().held, file->bytes.size());
  }
  // The dense file decodes under the one reservation its read took.
  DecodeBudget budget(kDecodeBudgetBytes, kDecodeMemoryFloor);
  auto file = read_image_file(dense, budget, any_head, {few_blocks, ::lseek});
  ASSERT_TRUE(file.ok()) << file.error();
  auto decoded = decode_bmp(file->bytes, DecodeShare{&budget, file->data_bytes, std::nullopt,
                                                     CoverFit::kFitInside, &file->memory});
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->image.width, 8'192u);
  EXPECT_EQ(budget.usage().held, decoded->memory.bytes());
  EXPECT_GE(decoded->memory.bytes(), dense_size + uint64_t{8'192} * 8'192 * 3);
}

// A file system that reports a size its file does not hold (user-space and network ones
// without holes): the read costs what the file yields, in the budget and in the process, and
// one that reports less than the file holds is read up to what it reports.
TEST_F(ReadImageFile, a_file_costs_what_it_yields_not_what_its_size_says) {
  const fs::path photo = dir_ / "photo.bmp";
  write_flat_bmp(photo, 400, 509, 0x40);  // 611 KB
  const uint64_t yields = fs::file_size(photo);
  struct Case {
    const char* name;
    FileSystemCalls calls;
    uint64_t read;
  };
  const Case cases[] = {
      {"reports 2 GiB", {two_gib, no_hole_seeking}, yields},
      {"reports 1 KiB", {one_kib, no_hole_seeking}, 1'024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "bytes read, data bytes, the budget's peak"
    const test::BoundedRun child = test::run_bounded([&] {
      DecodeBudget budget(kDecodeBudgetBytes, kDecodeMemoryFloor);
      auto file = read_image_file(photo, budget, any_head, c.calls);
      if (!file) return file.error();
      const bool same =
          std::equal(file->bytes.begin(), file->bytes.end(), test::read_bytes(photo).begin());
      return std::to_string(file->bytes.size()) + " " + std::to_string(file->data_bytes) + " " +
             std::to_string(budget.usage().peak) + (same ? "" : " differs");
    });
    ASSERT_TRUE(child.exited);
    uint64_t read = 0, data = 0, peak = 0;
    ASSERT_EQ(std::sscanf(child.output.c_str(), "%lu %lu %lu", &read, &data, &peak), 3)
        << child.output;
    EXPECT_EQ(child.output.find("differs"), std::string::npos);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(data, c.read);  // its allowances reckoned from what it holds
    EXPECT_LE(peak, uint64_t{32} << 20);
#if !defined(VORN_SANITIZE)
    EXPECT_LE(child.peak_mib, 16) << "resident for a read of " << c.read << " bytes";
#endif
  }
}

// A read that does not return holds up its own answer and the answers of the calls that
// joined it, nothing else: other files decode meanwhile under the same budget, and once the
// read returns the stuck decode and its joiners all answer with the right image.
TEST_F(ReadImageFile, a_read_that_blocks_holds_up_only_its_own_answer) {
  const fs::path stuck = dir_ / "stuck.bmp";
  write_flat_bmp(stuck, 64, 48, 0x10);
  std::vector<fs::path> others;
  for (int i = 0; i < 6; ++i) {
    others.push_back(dir_ / ("other" + std::to_string(i) + ".bmp"));
    write_flat_bmp(others.back(), 300 + 100 * i, 200, 0x80);
  }
  {
    const std::lock_guard lock(gate.mutex);
    gate.open = false;
    gate.reads = 0;
  }
  DecodeBudget budget(kDecodeBudgetBytes, kDecodeMemoryFloor);
  SingleFlight flights;
  std::atomic<int> stuck_answers{0};
  std::atomic<int> right_answers{0};
  auto ask_stuck = [&] {
    const Result<void> answer = flights.run("stuck", [&]() -> Result<void> {
      auto decoded = read_and_decode(stuck, budget, {::fstat, ::lseek, gated_read});
      if (!decoded) return std::move(decoded).take_error();
      if (decoded->image.width != 64 || decoded->image.samples8[0] != 0x10) {
        return make_error("the wrong image");
      }
      return {};
    });
    if (answer.ok()) ++right_answers;
    ++stuck_answers;
  };
  std::atomic<std::size_t> others_decoded{0};
  {
    std::vector<std::jthread> threads;
    // Declared after the threads, so it opens the gate before they are joined.
    struct OpenAtEnd {
      ~OpenAtEnd() { open_gate(); }
    } open_at_end;
    threads.emplace_back(ask_stuck);
    ASSERT_TRUE(test::wait_for_state([] {
      const std::lock_guard lock(gate.mutex);
      return gate.reads > 0;
    }));
    threads.emplace_back(ask_stuck);
    threads.emplace_back(ask_stuck);
    ASSERT_TRUE(test::wait_for_state([&] { return flights.waiting("stuck") == 2; }));
    for (const fs::path& other : others) {
      threads.emplace_back([&, other] {
        if (decode_image(other, budget).ok()) ++others_decoded;
      });
    }
    ASSERT_TRUE(test::wait_for_state([&] { return others_decoded == others.size(); }));
    EXPECT_EQ(stuck_answers, 0);
    open_gate();
    ASSERT_TRUE(test::wait_for_state([&] { return stuck_answers == 3; }));
  }
  EXPECT_EQ(right_answers, 3);
  EXPECT_EQ(budget.usage().held, 0u);
}

// The read grows its reservation piece by piece without ever waiting on what it holds: a piece
// that does not fit at once makes it give back what it read and wait holding nothing, and
// then it reads the whole file again.
TEST_F(ReadImageFile, a_piece_that_does_not_fit_is_read_again_after_a_wait_holding_nothing) {
  const fs::path photo = dir_ / "large.bmp";
  write_flat_bmp(photo, 2'600, 2'700, 0x30);  // 21 MB: more than a first piece
  const uint64_t size = fs::file_size(photo);
  DecodeBudget budget(uint64_t{48} << 20);
  bytes_read = 0;
  std::optional<Result<ImageFile>> file;
  std::atomic<bool> done{false};
  std::jthread reader;  // joined after `other` has gone, also when an assertion fails
  DecodeReservation other = budget.reserve(uint64_t{30} << 20);
  reader = std::jthread([&] {
    file.emplace(read_image_file(photo, budget, any_head, {::fstat, ::lseek, counted_read}));
    done = true;
  });
  ASSERT_TRUE(test::wait_for_state([&] { return budget.usage().waiting == 1; }));
  EXPECT_EQ(budget.usage().held, uint64_t{30} << 20);  // what it had read is given back
  EXPECT_FALSE(done);
  other = DecodeReservation();
  ASSERT_TRUE(test::wait_for_state([&] { return done.load(); }));
  ASSERT_TRUE(file->ok()) << file->error();
  EXPECT_TRUE(
      std::equal((*file)->bytes.begin(), (*file)->bytes.end(), test::read_bytes(photo).begin()));
  EXPECT_EQ((*file)->bytes.size(), size);
  EXPECT_GT(bytes_read, size);
  EXPECT_EQ(budget.usage().held, size);
}

}  // namespace
}  // namespace vorn
