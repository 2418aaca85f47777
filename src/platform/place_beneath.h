// Reaching a photo's file beneath its library folder without following a link below the
// folder. The scanner never enters a folder link below a library folder, so every photo the
// library holds lies at the end of a chain of real folders; a folder of that chain swapped for
// a link (or a ".." in the path) would lead a removal or a read outside the library. The chain
// is opened one folder at a time with O_NOFOLLOW, relative to the one before, and the file is
// then named relative to the last one, so nothing swapped in between two steps is followed.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vorn {

// Why a place was refused; the messages are the per-file texts the commands show.
enum class BeneathRefusal {
  kOutside = 1,   // "the path does not lie inside its library folder"
  kLinkedFolder,  // "a folder on the path is a link"
  kNulByte,       // "the path holds a NUL byte"
};
std::error_code make_error_code(BeneathRefusal refusal);

// True when `path` names `folder` itself or lies below it, compared component by component
// ("/a/bc" is not inside "/a/b"; doubled "/" do not count).
bool lies_beneath(std::string_view folder, std::string_view path);

// True for the errors of a place that names nothing now: the file or a folder on the way is
// gone, or a file stands where a folder was.
bool names_nothing(const std::error_code& error);

// The folder that holds the file, open, and the file's name in it. Movable, not copyable.
class PlaceBeneath {
 public:
  // Opens `folder` (following links: a library folder may itself be a link the user chose),
  // then each folder between it and the file with O_NOFOLLOW. Fails with a BeneathRefusal
  // when `path` is not strictly below `folder`, holds a "." or ".." component or a NUL byte,
  // or a folder on the way is a link; otherwise with the system's error of the step that
  // failed (std::errc::no_such_file_or_directory when a folder on the way is gone).
  static std::pair<PlaceBeneath, std::error_code> open(std::string_view folder,
                                                       std::string_view path);
  // The place of the library photo `path` beneath whichever of the library folders `folders`
  // holds it. Folders may nest, so each one `path` lies beneath is tried in turn until one
  // opens; an error that names nothing (names_nothing) ends the search at once, since the
  // photo is gone whichever folder holds it. Fails with kNulByte for a path with a NUL byte,
  // kOutside when no folder holds it, or else the error of the last folder tried.
  static std::pair<PlaceBeneath, std::error_code> open_in_any(std::span<const std::string> folders,
                                                              std::string_view path);

  PlaceBeneath() = default;
  PlaceBeneath(PlaceBeneath&& other) noexcept;
  PlaceBeneath& operator=(PlaceBeneath&& other) noexcept;
  PlaceBeneath(const PlaceBeneath&) = delete;
  PlaceBeneath& operator=(const PlaceBeneath&) = delete;
  ~PlaceBeneath();

  int folder_fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // The file as a path that resolves through the open folder ("/proc/self/fd/N/NAME"), for
  // readers that take a path. Valid while this object lives.
  std::string path_through_folder() const;

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace vorn

namespace std {
template <>
struct is_error_code_enum<vorn::BeneathRefusal> : true_type {};
}  // namespace std
