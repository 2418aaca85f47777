/*
 * Decides whether a file on disk is the expected one and supplies the addresses, lengths and
 * digests this rests on, all fixed at build time. A check goes from cheap to costly, attributes,
 * then length, then a digest of the whole content, and ends at the first failure. The check over
 * several files adds the file's name to that failure. The free-space query stands apart and shares
 * no state with the rest.
 */
#include "ai/model_files.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "utils/ascii_text.h"
#include "utils/logging.h"
#include "utils/sha256.h"

#if !defined(VORN_MODEL_MIRROR_0) || !defined(VORN_MODEL_SHA256_VISION)
#error "model file settings come from cmake/model_files.cmake"
#endif

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRepositoryPath =
    "/onnx-community/siglip2-base-patch16-224-ONNX/resolve/main";

// The parts are joined as they are, so the path must bring its own leading "/". The result starts
// with the first base, which model_file_address needs to swap it.
std::string hub_url(std::string_view path_in_repository) {
  return std::string(VORN_MODEL_MIRROR_0) + std::string(kRepositoryPath) +
         std::string(path_in_repository);
}

}  // namespace

const std::array<std::string, 3> MODEL_MIRRORS = {VORN_MODEL_MIRROR_0, VORN_MODEL_MIRROR_1,
                                                  VORN_MODEL_MIRROR_2};

const std::array<ModelFile, 3> MODEL_FILES = {
    ModelFile{std::string(kVisionModelFileName), hub_url("/onnx/vision_model_int8.onnx"),
              VORN_MODEL_SHA256_VISION, 94'553'333},
    ModelFile{std::string(kTextModelFileName), hub_url("/onnx/text_model_int8.onnx"),
              VORN_MODEL_SHA256_TEXT, 283'438'275},
    ModelFile{std::string(kTokenizerFileName), hub_url("/tokenizer.json"),
              VORN_MODEL_SHA256_TOKENIZER, 34'363'039},
};

bool same_digest(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// With first base "A", a url "A/x.onnx" becomes "B/p/x.onnx" on base "B/p".
std::string model_file_address(const ModelFile& file, std::string_view base) {
  const std::string& first = MODEL_MIRRORS[0];
  if (!file.url.starts_with(first)) return file.url;
  return std::string(base) + file.url.substr(first.size());
}

Result<void> verify_model_file(const fs::path& model_dir, const ModelFile& file) {
  const fs::path path = model_dir / file.name;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // A directory under the file's name counts as missing too; a symbolic link is followed to its
  // target.
  if (error || !fs::is_regular_file(status)) return make_error("missing");
  const std::uintmax_t length = fs::file_size(path, error);
  if (error) return make_error("missing");
  if (length != file.size) {
    return make_error(fmt::format("size mismatch: expected {}, got {}", file.size, length));
  }
  // Tested after the length, so a missing or wrong-sized file fails without this warning.
  if (file.sha256.empty()) {
    log_warn(log_target::kAiDownloader,
             "{}: no SHA-256 digest is configured for this build; verified by size only",
             file.name);
    return {};
  }
  Result<std::string> digest = file_sha256_hex(path);
  if (!digest) return std::move(digest).take_error();
  if (!same_digest(*digest, file.sha256)) {
    return make_error(fmt::format("expected {}, got {}", file.sha256, *digest));
  }
  return {};
}

Result<void> verify_model_files(const fs::path& model_dir, std::span<const ModelFile> files) {
  for (const ModelFile& file : files) {
    if (Result<void> verified = verify_model_file(model_dir, file); !verified) {
      return make_error("model error: " + file.name + ": " + verified.error());
    }
  }
  return {};
}

std::uint64_t available_disk_space(const fs::path& path) {
  if (path.empty()) return 0;
  std::error_code error;
  // Made absolute so that a relative path has parents to climb: if only /data exists,
  // /data/app/models is answered by /data on the third try.
  fs::path probe = fs::absolute(path, error);
  if (error) return 0;
  for (;;) {
    struct statvfs info {};
    if (::statvfs(probe.c_str(), &info) == 0) {
      return static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize;
    }
    // Only a path that does not exist (yet) moves up; any other failure means unknown.
    if ((errno != ENOENT && errno != ENOTDIR) || !probe.has_relative_path()) return 0;
    probe = probe.parent_path();
  }
}

}  // namespace vorn
