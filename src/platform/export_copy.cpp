#include "platform/export_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>  // RENAME_NOREPLACE
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "utils/os_error.h"
#include "utils/owned_fd.h"
#include "utils/path_names.h"
#include "utils/regular_file.h"

namespace vorn {

namespace {

// Attempts at a fresh temporary name before giving up; a clash means a leftover of an
// interrupted copy of an earlier run of the same process id.
constexpr int kTemporaryNameAttempts = 100;
constexpr std::size_t kCopyBufferSize = 1 << 20;

// Removes the temporary file unless it was moved to its final name.
class TemporaryEntry {
 public:
  TemporaryEntry(int dir_fd, std::string name) : dir_fd_(dir_fd), name_(std::move(name)) {}
  TemporaryEntry(const TemporaryEntry&) = delete;
  TemporaryEntry& operator=(const TemporaryEntry&) = delete;
  ~TemporaryEntry() {
    if (!kept_) ::unlinkat(dir_fd_, name_.c_str(), 0);
  }
  const std::string& name() const { return name_; }
  // The temporary name no longer exists: nothing to remove.
  void keep() { kept_ = true; }

 private:
  int dir_fd_;
  std::string name_;
  bool kept_ = false;
};

// Temporary names: PREFIX PID "-" SEQUENCE SUFFIX, the process id telling whose copy it is.
constexpr std::string_view kTemporaryPrefix = ".vorn-export-";
constexpr std::string_view kTemporarySuffix = ".part";

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process that wrote the temporary file `name`, when it is one of ours.
std::optional<pid_t> temporary_owner(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
    return std::nullopt;
  }
  name.remove_prefix(kTemporaryPrefix.size());
  name.remove_suffix(kTemporarySuffix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || !all_digits(name.substr(0, dash)) ||
      !all_digits(name.substr(dash + 1)) || dash > 9) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::stol(std::string(name.substr(0, dash))));
}

bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Creates an empty temporary file in the folder, exclusively and without following a link.
Result<std::pair<int, std::string>> create_temporary(int dir_fd) {
  static std::atomic<uint64_t> sequence{0};
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::string name = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" +
                             std::to_string(sequence.fetch_add(1)) + std::string(kTemporarySuffix);
    const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
    if (fd >= 0) return std::pair{fd, name};
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}

// Copies the whole of `from` into `to`, in the kernel where the file systems allow it.
int copy_contents(int from, int to) {
  bool in_kernel = true;
  std::unique_ptr<char[]> buffer;
  for (;;) {
    if (in_kernel) {
      const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, kCopyBufferSize, 0);
      if (copied > 0) continue;
      if (copied == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EPERM) {
        return errno;
      }
      in_kernel = false;  // nothing was copied by the failed call: go on with plain reads
      buffer = std::make_unique<char[]>(kCopyBufferSize);
    }
    const ssize_t got = ::read(from, buffer.get(), kCopyBufferSize);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer.get() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
}

// Gives the temporary file the name `target` only when no entry of that name exists. Returns
// 0 on success, EEXIST when the name is taken, else the error. `moved` tells whether the
// temporary name is gone (a rename) or still names the file (a hard link).
int place_without_replacing(int dir_fd, const std::string& temporary, const std::string& target,
                            bool& moved) {
  moved = false;
  if (::syscall(SYS_renameat2, dir_fd, temporary.c_str(), dir_fd, target.c_str(),
                RENAME_NOREPLACE) == 0) {
    moved = true;
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link is just as exclusive.
  return ::linkat(dir_fd, temporary.c_str(), dir_fd, target.c_str(), 0) == 0 ? 0 : errno;
}

// Like the platform's own file copy, gives the copy the source's permission bits (not its
// set-id bits) and times. FAT, exFAT and many network shares store neither, and the photo is
// no less copied for it: each refusal is reported, none fails the copy. Answers the
// refusals, empty when both steps succeeded.
std::string keep_metadata(FileOps& files, int fd, const struct stat& source) {
  std::string refused;
  const auto note = [&refused](std::string_view what, std::error_code error) {
    if (!error) return;
    if (!refused.empty()) refused += "; ";
    refused += std::string(what) + ": " + error.message();
  };
  note("permission bits", files.set_permissions(fd, source.st_mode & 0777));
  note("times", files.set_times(fd, source.st_atim, source.st_mtim));
  return refused;
}

}  // namespace

std::string export_candidate_name(std::string_view filename, uint64_t counter) {
  if (counter == 0) return std::string(filename);
  const std::size_t dot = filename.rfind('.');
  const bool has_extension = filename != ".." && dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_extension ? filename.substr(0, dot) : filename;
  std::string name(stem);
  name += " (" + std::to_string(counter) + ")";
  if (has_extension) name += filename.substr(dot);
  return name;
}

Result<ExportFolder> ExportFolder::open(const std::string& path) {
  // A NUL would end the name early and open another folder than the one named.
  if (path.find('\0') != std::string::npos) return os_error(EINVAL);
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  return ExportFolder(fd);
}

ExportFolder::ExportFolder(ExportFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ExportFolder& ExportFolder::operator=(ExportFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ExportFolder::~ExportFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t ExportFolder::remove_leftovers() const {
  const int listing_fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return 0;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), ::closedir);
  if (!listing) {
    ::close(listing_fd);
    return 0;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::optional<pid_t> owner = temporary_owner(entry->d_name);
    // A copy of a running program (this one or another on the same folder) is in flight.
    if (!owner || *owner == ::getpid() || process_runs(*owner)) continue;
    struct stat info {};
    if (::fstatat(listing_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      leftovers.emplace_back(entry->d_name);
    }
  }
  std::size_t removed = 0;
  for (const std::string& name : leftovers) {
    if (::unlinkat(listing_fd, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

Result<ExportedCopy> ExportFolder::copy_in(const std::string& source, std::string_view filename,
                                           FileOps& files) const {
  if (!is_plain_file_name(filename)) return make_error("not a plain file name");
  Result<RegularFile> opened = RegularFile::open(source);
  if (!opened) return std::move(opened).take_error();
  const RegularFile& from = *opened;
  struct stat info {};
  if (::fstat(from.fd(), &info) != 0) return os_error(errno);

  Result<std::pair<int, std::string>> created = create_temporary(fd_);
  if (!created) return std::move(created).take_error();
  OwnedFd to(created->first);
  TemporaryEntry temporary(fd_, created->second);

  if (const int failed = copy_contents(from.fd(), to.fd); failed != 0) return os_error(failed);
  ExportedCopy copy;
  copy.metadata_error = keep_metadata(files, to.fd, info);
  // On disk before it gets its name, so a crash never leaves an empty file under that name.
  if (::fsync(to.fd) != 0) return os_error(errno);
  if (const int failed = to.close_now(); failed != 0) return os_error(failed);

  for (uint64_t counter = 0;; ++counter) {
    copy.name = export_candidate_name(filename, counter);
    bool moved = false;
    const int failed = place_without_replacing(fd_, temporary.name(), copy.name, moved);
    if (failed == 0) {
      if (moved) temporary.keep();
      return copy;
    }
    if (failed != EEXIST) return os_error(failed);
  }
}

}  // namespace vorn
