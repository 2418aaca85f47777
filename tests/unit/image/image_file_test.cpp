#include "image/image_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/bmp_decoder.h"
#include "image_fixtures.h"
#include "test_library.h"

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

class ReadImageFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::unique_temp_dir("image-file"); }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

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
    // Held from before the read, open for the decoder to grow.
    EXPECT_TRUE(file->memory.open());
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

}  // namespace
}  // namespace vorn
