/*
 * Copies a tree depth first, finishing each subfolder before the next entry and passing its first
 * error up through every level.
 */
#include "platform/dir_copy.h"

#include <system_error>

namespace vorn {

namespace fs = std::filesystem;

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return make_error(ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return make_error(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path target = dest / it->path().filename();
    // is_directory follows links, so the second test keeps linked folders out of the recursion.
    const bool is_folder = it->is_directory(ec) && !it->is_symlink(ec);
    if (ec) return make_error(ec.message());
    if (is_folder) {
      if (auto copied = copy_dir_recursive(it->path(), target); !copied) return copied;
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) return make_error(ec.message());
    }
  }
  // A failed increment also ends the loop; this check tells it from a finished listing.
  if (ec) return make_error(ec.message());
  return {};
}

}  // namespace vorn
