#include "shell/common/asset_scope.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace vorn {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<fs::path> decode_asset_request_path(std::string_view request_path) {
  if (request_path.starts_with('/')) request_path.remove_prefix(1);
  const std::string escaped(request_path);
  // GLib refuses malformed escapes and an escaped NUL, which would cut the path short at the
  // system call and name another file than the one checked.
  g_autofree char* decoded = g_uri_unescape_string(escaped.c_str(), nullptr);
  if (decoded == nullptr) return std::nullopt;
  fs::path path(decoded);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::vector<fs::path> canonical_scope_roots(const std::vector<fs::path>& roots) {
  std::vector<fs::path> canonical;
  canonical.reserve(roots.size());
  for (const fs::path& root : roots) {
    std::error_code error;
    fs::path resolved = fs::canonical(root, error);
    if (!error) canonical.push_back(std::move(resolved));
  }
  return canonical;
}

bool is_inside_scope(const fs::path& canonical_path, const std::vector<fs::path>& canonical_roots) {
  return std::any_of(canonical_roots.begin(), canonical_roots.end(), [&](const fs::path& root) {
    // Component-wise, so a sibling that merely shares the root's text as a prefix stays out.
    return std::mismatch(root.begin(), root.end(), canonical_path.begin(), canonical_path.end())
               .first == root.end();
  });
}

std::variant<ScopedAssetFile, AssetRefusal> open_scoped_asset(
    const fs::path& requested, const std::vector<fs::path>& canonical_roots) {
  std::error_code error;
  // weakly_canonical also resolves a path whose last parts do not exist, so a missing file
  // outside the scope is refused as forbidden and the answer tells nothing about the disk.
  const fs::path resolved = fs::weakly_canonical(requested, error);
  if (error) return AssetRefusal::kForbidden;
  if (!is_inside_scope(resolved, canonical_roots)) return AssetRefusal::kForbidden;

  UniqueFd fd(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return AssetRefusal::kNotFound;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return AssetRefusal::kNotFound;

  // The file actually opened, in case a link was swapped in after the check above.
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd.get()), error);
  if (error || !is_inside_scope(opened, canonical_roots)) return AssetRefusal::kForbidden;
  return ScopedAssetFile{std::move(fd), static_cast<std::uint64_t>(info.st_size), opened};
}

}  // namespace vorn
