// Which local files the window's asset scheme ("vorn-asset://localhost/<escaped path>") may hand
// to the page: only regular files inside the library's folders and the thumbnail cache. Every
// other path is refused, so a page can never read an arbitrary local file. The development
// server's asset route answers by the same rule.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn {

// The absolute file path a request names: one leading "/" removed, then every percent-escape
// decoded. nullopt for a malformed escape, an escaped NUL or a path that is not absolute.
std::optional<std::filesystem::path> decode_asset_request_path(std::string_view request_path);

// The scope roots in canonical form (symbolic links resolved); roots that do not exist or cannot
// be resolved are left out, since no file can lie inside them.
std::vector<std::filesystem::path> canonical_scope_roots(
    const std::vector<std::filesystem::path>& roots);

// True when `canonical_path` is one of the roots or lies below one, compared component by
// component ("/photos-old" is not inside "/photos").
// REQUIRES: every path is canonical.
bool is_inside_scope(const std::filesystem::path& canonical_path,
                     const std::vector<std::filesystem::path>& canonical_roots);

enum class AssetRefusal { kForbidden, kNotFound };

// A file descriptor closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  // Hands the descriptor to a new owner.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// An open, regular file inside the scope.
struct ScopedAssetFile {
  UniqueFd fd;
  std::uint64_t size = 0;
  std::filesystem::path path;  // canonical
};

// Opens the requested file when it lies inside the scope. The scope is checked on the
// canonical form before opening and again on the file actually opened, so neither "..", nor a
// symbolic link, nor a link swapped in between the two steps leads outside it. Paths outside
// the scope are refused as forbidden whether they exist or not; a missing file, a folder or an
// unreadable file inside it is not found.
std::variant<ScopedAssetFile, AssetRefusal> open_scoped_asset(
    const std::filesystem::path& requested,
    const std::vector<std::filesystem::path>& canonical_roots);

}  // namespace vorn
