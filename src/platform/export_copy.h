// Copying a photo into a folder the user chose without ever replacing what is there: the copy
// is written under a temporary name inside that folder and then moved to the first free name
// by an operation that refuses an existing entry (a file, a folder or a dangling link), so a
// file that appears meanwhile is never overwritten, a link at the name is never written
// through, and a half-written copy never stands under a final name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_ops.h"
#include "utils/result.h"

namespace vorn {

// A copy that stands in the folder.
struct ExportedCopy {
  std::string name;  // the name it got
  // Why the source's permission bits or times were not kept (the destination's file system
  // refused them), empty when both were.
  std::string metadata_error;
};

// The candidate name number `counter` for exporting `filename`: the name itself for 0, else
// "STEM (COUNTER).EXT". The extension is the text after the last full stop, except that a
// name whose only full stop is its first character (".x"), and "..", have none; a name ending
// in a full stop keeps it after the counter ("a." -> "a (1).").
std::string export_candidate_name(std::string_view filename, uint64_t counter);

// An open destination folder. Opening it resolves the path once (links followed); every copy
// then goes into that very folder even if the path is renamed or replaced meanwhile.
class ExportFolder {
 public:
  // Fails when `path` is not an existing folder (or cannot be opened as one).
  static Result<ExportFolder> open(const std::string& path);

  ExportFolder(ExportFolder&& other) noexcept;
  ExportFolder& operator=(ExportFolder&& other) noexcept;
  ExportFolder(const ExportFolder&) = delete;
  ExportFolder& operator=(const ExportFolder&) = delete;
  ~ExportFolder();

  // Removes the temporary files that copies of an earlier run of the program left in the
  // folder when it was killed mid-way, and only those: files named as this program names its
  // temporaries, by a process that no longer runs. Returns how many went.
  std::size_t remove_leftovers() const;

  // Copies the file at `source` (links followed) into the folder under the first free
  // candidate name of `filename`. The copy counts once its content is written and synced; the
  // source's permission bits and times are given to it through `files` where the destination
  // takes them, and a refusal is only reported in the result. On failure nothing is left
  // behind in the folder and the error is the operating system's message (or "not a plain
  // file name" when `filename` is not a single path component).
  Result<ExportedCopy> copy_in(const std::string& source, std::string_view filename,
                               FileOps& files) const;

 private:
  explicit ExportFolder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vorn
