// The model folder's three files with their integrity data, the download bases, and the
// check that decides whether a file on disk is exactly the expected one.
//
// The digests and the bases are build settings (cmake/model_files.cmake); the digests default to
// those of the published files. A row whose digest a build left empty is verified by its size
// only, and every such verification logs a warning saying so.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace vorn {

inline constexpr std::string_view kVisionModelFileName = "vision_model_int8.onnx";
inline constexpr std::string_view kTextModelFileName = "text_model_int8.onnx";
inline constexpr std::string_view kTokenizerFileName = "tokenizer.json";

// One file of the model folder.
struct ModelFile {
  std::string name;    // file name inside the model folder
  std::string url;     // absolute address, written with the first base of MODEL_MIRRORS
  std::string sha256;  // expected digest, 64 hex digits; empty when the build pins none
  std::uint64_t size;  // exact length in bytes
};

// The download bases in the order every download tries them: a hub mirror, a second mirror
// whose base carries the "/hf-models" prefix, the hub itself. No trailing "/".
extern const std::array<std::string, 3> MODEL_MIRRORS;

// The vision encoder, the text encoder and the tokenizer definition, in the order they are
// verified, downloaded and reported.
extern const std::array<ModelFile, 3> MODEL_FILES;

// The address of `file` on `base`: its url with the leading first base of MODEL_MIRRORS
// swapped for `base`; a url that does not begin with the first base is kept unchanged.
std::string model_file_address(const ModelFile& file, std::string_view base);

// True when two hex digests are equal with letters compared without regard to case.
bool same_digest(std::string_view a, std::string_view b);

// Success when model_dir/file.name has exactly file.size bytes and, when file.sha256 is set,
// content whose SHA-256 equals it (hex letters compared without regard to case). Errors, at
// the first failing step: "missing" (no readable attributes), "size mismatch: expected {},
// got {}" (checked before any content is read), the system's text of a read failure, and
// "expected {}, got {}" (configured digest, then the computed lower-case one). Only reads, and
// streams the content through the digest, so a check never holds a whole model file in memory.
// Nothing of a check is kept: every call reads the whole file again.
Result<void> verify_model_file(const std::filesystem::path& model_dir, const ModelFile& file);

// verify_model_file over `files` in order; the first failure is "model error: {name}: {error}".
Result<void> verify_model_files(const std::filesystem::path& model_dir,
                                std::span<const ModelFile> files);

// Free bytes of the file system that holds `path` (statvfs of the path, or of its nearest
// existing parent when it does not exist yet): all free blocks, those reserved for the
// superuser included. 0 when it cannot tell, which callers read as "unknown".
std::uint64_t available_disk_space(const std::filesystem::path& path);

}  // namespace vorn
