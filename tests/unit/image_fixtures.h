// Small image files made at test time: ImageMagick's `convert` writes every format, and a few
// helpers patch headers to make damaged or oversized files.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vorn::test {

// Runs `convert ARGS...` (no shell) and reports whether it succeeded.
inline bool run_convert(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = "convert";
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp("convert", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file made by `convert ARGS... OUT`; fails the test when convert does.
inline std::filesystem::path convert_to(const std::filesystem::path& out,
                                        std::vector<std::string> args) {
  args.push_back(out.string());
  EXPECT_TRUE(run_convert(args)) << "convert failed for " << out;
  return out;
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The first `keep` bytes of `from`, written to `to`.
inline std::filesystem::path truncated_copy(const std::filesystem::path& from,
                                            const std::filesystem::path& to, std::size_t keep) {
  std::vector<uint8_t> bytes = read_bytes(from);
  bytes.resize(std::min(keep, bytes.size()));
  write_bytes(to, bytes);
  return to;
}

inline uint32_t crc32(const uint8_t* data, std::size_t size) {
  uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void put_be32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void put_be16(std::vector<uint8_t>& bytes, std::size_t at, uint16_t v) {
  bytes[at] = static_cast<uint8_t>(v >> 8);
  bytes[at + 1] = static_cast<uint8_t>(v);
}
inline void put_le(std::vector<uint8_t>& bytes, std::size_t at, uint32_t v, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A PNG whose header claims width x height (its IHDR checksum kept valid).
inline void patch_png_size(std::vector<uint8_t>& png, uint32_t width, uint32_t height) {
  put_be32(png, 16, width);  // signature 8, length 4, "IHDR" 4
  put_be32(png, 20, height);
  put_be32(png, 29, crc32(png.data() + 12, 17));
}

// A baseline JPEG whose frame header claims width x height.
inline void patch_jpeg_size(std::vector<uint8_t>& jpeg, uint16_t width, uint16_t height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)) {
      put_be16(jpeg, i + 5, height);
      put_be16(jpeg, i + 7, width);
      return;
    }
  }
  ADD_FAILURE() << "no frame header";
}

}  // namespace vorn::test
