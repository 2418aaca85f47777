/*
 * Spares a model file its full digest check when its stat result equals the one recorded at an
 * earlier successful check. Each change to the record goes the same way: read_record loads it
 * whole, group gives the part to alter, and write_record replaces the file. The verification path
 * takes the file's state before hashing and again after, and records it only if both agree.
 * Setting a file aside and claiming a refetch use the same record, so they survive a restart as
 * well.
 */
#include "ai/verified_models.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "utils/json.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// Root, group, file entry, entry field.
constexpr int kMaxRecordDepth = 3;
// File systems stamp modification times from a clock that advances in ticks (a few ms on
// Linux, 2 s on FAT): a file modified this recently may still change without a new time.
constexpr std::chrono::seconds kUntrustedAge{3};

// Under "files" each file name maps to an object with its state and digest; under "unloadable" it
// maps straight to a digest string.
constexpr const char* kFilesKey = "files";
constexpr const char* kUnloadableKey = "unloadable";

// Equality covers all four fields, so a copy put in place with the same size and time still
// differs by its inode or device.
struct FileState {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  bool operator==(const FileState&) const = default;
};

// Empty for a missing path and for anything but a regular file. Seconds and nanoseconds are joined
// into one number: 5 s and 20 ns give 5'000'000'020.
std::optional<FileState> read_state(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileState{
      static_cast<std::uint64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
      static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_dev)};
}

fs::path record_path(const fs::path& model_dir) { return model_dir / kVerifiedStateFileName; }

Json read_record(const fs::path& model_dir) {
  std::ifstream in(record_path(model_dir), std::ios::binary);
  if (!in) return Json::object();
  // One byte past the limit tells a record that is too large from one that just fits.
  std::string text(kVerifiedStateMaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.gcount() > static_cast<std::streamsize>(kVerifiedStateMaxBytes)) return Json::object();
  text.resize(static_cast<std::size_t>(in.gcount()));
  bool too_deep = false;
  // The root opens at depth 0 and the fields of a file entry sit at depth 3, so an object nested
  // in a field reaches 4 with its first key. The flag then empties the whole result, because the
  // callback alone would leave a partly filtered tree.
  Json parsed = Json::parse(
      text,
      [&too_deep](int depth, Json::parse_event_t, Json&) {
        too_deep = too_deep || depth > kMaxRecordDepth;
        return !too_deep;
      },
      /*allow_exceptions=*/false);
  if (too_deep || parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

// Replaces the record through a temporary file, so a reader never sees half of one.
bool write_record(const fs::path& model_dir, const Json& record) {
  // Made in the model folder itself, since a rename replaces its target in one step only within
  // one file system.
  std::string temporary = (model_dir / kVerifiedStateFileName).string() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  const std::string text = record.dump();
  std::size_t written = 0;
  // A write may take only part of the text, so the loop goes on from where it stopped; an error
  // leaves `written` short, which the check below turns into a failure.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  std::error_code error;
  if (written == text.size() && closed) fs::rename(temporary, record_path(model_dir), error);
  if (written != text.size() || !closed || error) {
    fs::remove(temporary, error);
    return false;
  }
  return true;
}

// REQUIRES: `record` is an object, as read_record returns in every case. A missing or wrongly
// typed group becomes an empty one, and the reference points into `record`, so changes through it
// are what write_record saves.
Json& group(Json& record, const char* key) {
  Json& found = record[key];
  if (!found.is_object()) found = Json::object();
  return found;
}

// Gives a state only if the entry is complete and was verified against the digest `file` carries
// now; a model row with a new digest therefore makes the old entry count for nothing.
std::optional<FileState> recorded_state(const Json& record, const ModelFile& file) {
  const auto files = record.find(kFilesKey);
  if (files == record.end() || !files->is_object()) return std::nullopt;
  const auto entry = files->find(file.name);
  if (entry == files->end() || !entry->is_object()) return std::nullopt;
  const auto digest = entry->find("sha256");
  if (digest == entry->end() || !digest->is_string() ||
      !same_digest(digest->get<std::string>(), file.sha256)) {
    return std::nullopt;
  }
  FileState state;
  for (auto [key, field] : {std::pair{"size", &state.size}, std::pair{"inode", &state.inode},
                            std::pair{"device", &state.device}}) {
    const auto value = entry->find(key);
    if (value == entry->end() || !value->is_number_unsigned()) return std::nullopt;
    *field = value->get<std::uint64_t>();
  }
  // Read apart from the other three because it is signed: a modification time before 1970 is
  // negative.
  const auto mtime = entry->find("mtime_ns");
  if (mtime == entry->end() || !mtime->is_number_integer()) return std::nullopt;
  state.mtime_ns = mtime->get<std::int64_t>();
  return state;
}

// With the limit of 3 s, a file modified 2 s before the check is too recent and one modified 4 s
// before is old enough. A time in the future fails too.
bool old_enough(const FileState& state, std::chrono::system_clock::time_point checked_at) {
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(state.mtime_ns)));
  return modified + kUntrustedAge < checked_at;
}

}  // namespace

Result<void> verify_model_file_remembered(const fs::path& model_dir, const ModelFile& file) {
  if (file.sha256.empty()) return verify_model_file(model_dir, file);
  const fs::path path = model_dir / file.name;
  const std::optional<FileState> before = read_state(path);
  Json record = read_record(model_dir);
  // The test of `before` is needed: for a missing file without an entry both sides are empty and
  // would compare equal, passing a file that is not there.
  if (before && recorded_state(record, file) == before) return {};

  // Taken before the hashing, which can be long: with a later time, a file modified 1 s before a
  // 10 s read would seem old enough.
  const auto checked_at = std::chrono::system_clock::now();
  Result<void> verified = verify_model_file(model_dir, file);
  if (!verified) {
    // The record is rewritten only if it held an entry, so repeated failures cost no writes.
    if (group(record, kFilesKey).erase(file.name) > 0) write_record(model_dir, record);
    return verified;
  }
  // A file that changed while it was read may not be the one whose digest matched.
  if (before && read_state(path) == before && old_enough(*before, checked_at)) {
    group(record, kFilesKey)[file.name] = Json{{"size", before->size},
                                               {"mtime_ns", before->mtime_ns},
                                               {"inode", before->inode},
                                               {"device", before->device},
                                               {"sha256", file.sha256}};
    // The result is ignored because the file has passed either way; without the entry the next
    // start just hashes it again.
    write_record(model_dir, record);
  }
  return verified;
}

Result<void> verify_model_files(const fs::path& model_dir, std::span<const ModelFile> files) {
  for (const ModelFile& file : files) {
    if (Result<void> verified = verify_model_file_remembered(model_dir, file); !verified) {
      return make_error("model error: " + file.name + ": " + verified.error());
    }
  }
  return {};
}

void forget_verified_model(const fs::path& model_dir, std::string_view name) {
  Json record = read_record(model_dir);
  if (group(record, kFilesKey).erase(std::string(name)) > 0) write_record(model_dir, record);
}

Result<void> set_aside_model_file(const fs::path& model_dir, std::string_view name) {
  std::error_code error;
  fs::rename(model_dir / name, model_dir / (std::string(name) + ".rejected"), error);
  // Done even when the rename failed, so a file still at its old name gets a full read at its next
  // check. The rename's error stays in `error` until then.
  forget_verified_model(model_dir, name);
  if (error) return make_error(error.message());
  return {};
}

bool claim_unloadable_refetch(const fs::path& model_dir, std::string_view name,
                              std::string_view sha256) {
  Json record = read_record(model_dir);
  Json& unloadable = group(record, kUnloadableKey);
  const auto claimed = unloadable.find(std::string(name));
  if (claimed != unloadable.end() && claimed->is_string() &&
      same_digest(claimed->get<std::string>(), sha256)) {
    return false;
  }
  unloadable[std::string(name)] = std::string(sha256);
  // When the record cannot be saved the claim is refused, since a refetch that leaves no trace
  // could repeat at every start.
  return write_record(model_dir, record);
}

}  // namespace vorn
