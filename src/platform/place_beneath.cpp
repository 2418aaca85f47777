/*
 * Walks from a library folder down to the folder holding a file, keeping one descriptor open at a
 * time, and hands back that descriptor with the file's name. The textual checks come first and
 * touch no file system; only then are the folders opened, each relative to the one before.
 * Refusals and system errors travel in the same std::error_code, told apart by their category. The
 * returned object owns the descriptor, so early returns close it through the destructor.
 */
#include "platform/place_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "utils/path_names.h"

namespace vorn {

namespace {

class BeneathCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "place beneath"; }
  std::string message(int value) const override {
    switch (static_cast<BeneathRefusal>(value)) {
      case BeneathRefusal::kOutside:
        return "the path does not lie inside its library folder";
      case BeneathRefusal::kLinkedFolder:
        return "a folder on the path is a link";
      case BeneathRefusal::kNulByte:
        return "the path holds a NUL byte";
    }
    return "refused";
  }
};

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code make_error_code(BeneathRefusal refusal) {
  // An error_code points to its category and compares it by address, so there must be one instance
  // that outlives every code made from it.
  static const BeneathCategory category;
  return {static_cast<int>(refusal), category};
}

bool lies_beneath(std::string_view folder, std::string_view path) {
  if (!folder.starts_with('/') || !path.starts_with('/')) return false;
  const std::vector<std::string_view> base = path_components(folder);
  const std::vector<std::string_view> parts = path_components(path);
  if (parts.size() < base.size()) return false;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (base[i] != parts[i]) return false;
  }
  return true;
}

// A kLinkedFolder refusal does not match, being of another category, so a photo behind a swapped
// folder is not taken for gone.
bool names_nothing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

std::pair<PlaceBeneath, std::error_code> PlaceBeneath::open_in_any(
    std::span<const std::string> folders, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return {PlaceBeneath(), BeneathRefusal::kNulByte};
  std::error_code refused = BeneathRefusal::kOutside;
  for (const std::string& folder : folders) {
    if (!lies_beneath(folder, path)) continue;
    auto opened = open(folder, path);
    if (!opened.second || names_nothing(opened.second)) return opened;
    // With nested folders "/a" and "/a/b", where "b" is a link, "/a/b/x.jpg" is refused beneath
    // "/a" but may still open beneath "/a/b".
    refused = opened.second;
  }
  return {PlaceBeneath(), refused};
}

std::pair<PlaceBeneath, std::error_code> PlaceBeneath::open(std::string_view folder,
                                                            std::string_view path) {
  PlaceBeneath place;
  if (folder.find('\0') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return {std::move(place), BeneathRefusal::kNulByte};
  }
  if (!lies_beneath(folder, path)) return {std::move(place), BeneathRefusal::kOutside};
  const std::vector<std::string_view> parts = path_components(path);
  const std::size_t first = path_components(folder).size();
  // lies_beneath also accepts the folder itself, which leaves no component to serve as the file's
  // name.
  if (parts.size() == first) return {std::move(place), BeneathRefusal::kOutside};
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (parts[i] == "." || parts[i] == "..") return {std::move(place), BeneathRefusal::kOutside};
  }
  place.fd_ = ::open(std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (place.fd_ < 0) return {std::move(place), last_error()};
  // Stops before the last component: for "/lib/2024/a.jpg" beneath "/lib", first is 1, so only
  // "2024" is opened here and "a.jpg" becomes the name.
  for (std::size_t i = first; i + 1 < parts.size(); ++i) {
    const int next = ::openat(place.fd_, std::string(parts[i]).c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Saved because the fstatat below may overwrite errno.
      const int error = errno;
      // With O_DIRECTORY a link is reported as ENOTDIR, like a file in the folder's place
      // (which means that nothing is at the path, as the system says): tell them apart.
      struct stat info {};
      if ((error == ENOTDIR || error == ELOOP) &&
          ::fstatat(place.fd_, std::string(parts[i]).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        return {std::move(place), BeneathRefusal::kLinkedFolder};
      }
      return {std::move(place), std::error_code(error, std::generic_category())};
    }
    ::close(place.fd_);
    place.fd_ = next;
  }
  // The file itself is neither opened nor examined, so success does not prove that it exists or
  // that it is no link.
  place.name_ = std::string(parts.back());
  return {std::move(place), std::error_code()};
}

PlaceBeneath::PlaceBeneath(PlaceBeneath&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

PlaceBeneath& PlaceBeneath::operator=(PlaceBeneath&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // Leaving -1 behind keeps the other object's destructor from closing the descriptor now owned
    // here.
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

PlaceBeneath::~PlaceBeneath() {
  if (fd_ >= 0) ::close(fd_);
}

std::string PlaceBeneath::path_through_folder() const {
  return "/proc/self/fd/" + std::to_string(fd_) + "/" + name_;
}

}  // namespace vorn
