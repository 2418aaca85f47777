// A library folder whose folder "sub" was a real folder when its photos were indexed and is
// then swapped for a link to a folder outside the library, which holds files of the same
// names: what a reader that follows the link would read instead of the photo.
#pragma once

#include <filesystem>

namespace vorn::test {

struct SwappedFolder {
  // Makes `root`/lib/sub and `root`/outside, both empty.
  explicit SwappedFolder(const std::filesystem::path& root)
      : library(root / "lib"), outside(root / "outside"), set_aside(root / "old-sub") {
    std::filesystem::create_directories(library / "sub");
    std::filesystem::create_directories(outside);
  }

  // The photo `name` in the folder that gets swapped, and the file that then stands in for it.
  std::filesystem::path inside(const std::string& name) const { return library / "sub" / name; }
  std::filesystem::path stand_in(const std::string& name) const { return outside / name; }

  // "sub" becomes a link to the folder outside; the real folder is kept aside.
  void swap() const {
    std::filesystem::rename(library / "sub", set_aside);
    std::filesystem::create_directory_symlink(outside, library / "sub");
  }
  // The real folder back in its place.
  void restore() const {
    std::filesystem::remove(library / "sub");
    std::filesystem::rename(set_aside, library / "sub");
  }

  std::filesystem::path library;
  std::filesystem::path outside;
  std::filesystem::path set_aside;
};

}  // namespace vorn::test
