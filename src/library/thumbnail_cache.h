// The thumbnail cache: a flat folder ("cache/thumbnails" in the data folder) of small JPEGs,
// one per (source path text, source modification time), named by a hash of that pair; made on
// demand, trimmed back to a size limit at most once a minute, cleared as a whole on request.
// Source photos are only read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "utils/mutex.h"
#include "utils/result.h"
#include "utils/sleeper.h"

namespace vorn {

inline constexpr uint32_t kThumbnailBox = 360;  // longer side of every thumbnail
inline constexpr int kThumbnailQuality = 75;
// Transparent pixels are shown on this grey: a mid grey keeps both dark content (a black
// drawing on a clear background) and light content (a white pattern) visible, where white or
// black would swallow one of them.
inline constexpr uint8_t kThumbnailBackground = 128;
inline constexpr uint64_t kThumbnailTrimLimit = 524'288'000;  // 500 MiB
inline constexpr uint64_t kTrimIntervalSeconds = 60;

// data_dir / "cache" / "thumbnails".
std::filesystem::path thumbnail_dir(const std::filesystem::path& data_dir);

// Marks the thumbnails' way of making in their names, so a cache made before a change of it is
// never reused: duplicates compare thumbnail bytes, and an old thumbnail of a photo would
// differ from a new one of its copy. Thumbnails that ignored the EXIF orientation were named
// without a mark, those of small images enlarged without blending "-r2". Files of an older
// mark are stale and go as any stale thumbnail does: by the trim (oldest first, once the
// folder passes its limit) or a clear.
inline constexpr std::string_view kThumbnailRevision = "-r3";

// folder / NAME-r3.jpg, NAME being the first 16 lower-case hex digits of SHA-256 over the
// source path text's bytes (exactly as given: no case or separator folding) followed by
// `mtime` as 8 big-endian bytes. Pure. ("abc", 1) gives 4902dec96bf400e2-r3.jpg.
std::filesystem::path thumbnail_key(const std::filesystem::path& folder, std::string_view source,
                                    uint64_t mtime);

// Decodes `source` (decoder by extension), lays an image with alpha over the mid grey
// kThumbnailBackground, fits it inside 360x360 by area averaging (small images are enlarged),
// turns it upright as its EXIF orientation says, encodes it as JPEG
// quality 75 into a temporary file beside `destination` and renames that over `destination`,
// creating the destination's folder first when missing. Returns the failing step's error
// text; a failed write or rename removes its temporary file. Safe to call from many threads
// at once, also for one destination.
Result<void> make_thumbnail(const std::filesystem::path& source,
                            const std::filesystem::path& destination);

// Makes the thumbnail unless `destination` exists. At most one make per destination runs at a
// time in this process: a caller asking while another makes it (the prewarm and a request,
// say) waits for that make and gets its result instead of decoding the photo again.
Result<void> ensure_thumbnail(const std::filesystem::path& source,
                              const std::filesystem::path& destination);

// What a source file was when its thumbnail was tried: a change of either means a new try.
struct SourceState {
  uint64_t size = 0;
  int64_t mtime_ns = 0;  // nanoseconds since 1970
  bool operator==(const SourceState&) const = default;
};

inline constexpr std::size_t kMaxRememberedFailures = 100'000;

// The sources whose image could not be made into a thumbnail, each with the state it had and
// the error text, so that scrolling past a damaged file does not decode it again. At most
// `capacity` sources are kept (all are forgotten when it is reached). Safe on any thread.
class ThumbnailFailures {
 public:
  explicit ThumbnailFailures(std::size_t capacity = kMaxRememberedFailures) : capacity_(capacity) {}
  // The error remembered for the source text in exactly this state.
  std::optional<std::string> find(std::string_view source, const SourceState& state) const;
  void remember(std::string_view source, const SourceState& state, std::string error);
  // The remembered error the first time it is asked for, so that it is reported once whoever
  // met the failure first (the prewarm reports nothing); nothing after that.
  std::optional<std::string> take_unreported(std::string_view source, const SourceState& state);

 private:
  struct Failure {
    SourceState state;
    std::string error;
    bool reported = false;
  };
  const std::size_t capacity_;
  mutable Mutex mutex_;
  std::unordered_map<std::string, Failure> failures_ GUARDED_BY(mutex_);
};

// The memory of this process's thumbnail requests and prewarm.
ThumbnailFailures& process_thumbnail_failures();

// As ensure_thumbnail for a source in `state`, remembering in `failures` under `name` (the
// photo's own path; `source` may reach the same file another way) a source whose image cannot
// be decoded, fitted or encoded. A failure to write the cache is not the source's and is not
// remembered: it may pass. Callers look in `failures` first.
Result<void> ensure_thumbnail(const std::filesystem::path& source,
                              const std::filesystem::path& destination, const SourceState& state,
                              ThumbnailFailures& failures, std::string_view name);

// ensure_thumbnail for the library photo `photo`, read only beneath its library folder
// `folder` (PlaceBeneath): a folder on the way swapped for a link, or a path outside the
// folder, fails with the refusal's text, so nothing outside the library is decoded into the
// cache, where the page could load it.
Result<void> ensure_library_thumbnail(std::string_view folder, std::string_view photo,
                                      const std::filesystem::path& destination);
// The same for a photo in `state`, remembering a failure to make its thumbnail in `failures`
// under the photo's own path, as the ensure_thumbnail above does.
Result<void> ensure_library_thumbnail(std::string_view folder, std::string_view photo,
                                      const std::filesystem::path& destination,
                                      const SourceState& state, ThumbnailFailures& failures);

// The temporary name of one write: destination with its extension replaced by
// "tmp{pid}_{counter}".
std::filesystem::path thumbnail_temp_path(const std::filesystem::path& destination, uint64_t pid,
                                          uint64_t counter);

// Bytes of all regular files below `folder`, links neither counted nor followed; unreadable
// folders and entries count as 0.
uint64_t dir_size(const std::filesystem::path& folder);

// One regular file of the thumbnail folder during a trim.
struct CacheEntry {
  std::filesystem::path path;
  uint64_t size = 0;
  int64_t mtime = 0;  // nanoseconds since 1970; only its order matters
};

// Deletes one file; the trim and the clear take it so tests can make deletions fail.
using RemoveFile = std::function<std::error_code(const std::filesystem::path&)>;
std::error_code remove_file(const std::filesystem::path& path);

// The once-a-minute claim of trim passes: Unix seconds of the last claimed pass.
struct TrimGate {
  std::atomic<uint64_t> last_trim_time{0};
  // Claims a pass at `now` unless one was claimed less than 60 seconds before; a claim that
  // loses a race with another thread fails.
  bool try_claim(uint64_t now);
};

// One throttled trim pass over the process-wide gate at the system clock's time: when the
// folder is over `limit`, deletes its files oldest modification time first (ties in listing
// order) until it is not; files in subfolders count but are never deleted; files that cannot
// be deleted are skipped silently. Never fails.
void evict_thumbnails(const std::filesystem::path& folder, uint64_t limit);
// The same pass with its gate, time and deleter given.
void evict_thumbnails(const std::filesystem::path& folder, uint64_t limit, TrimGate& gate,
                      uint64_t now, const RemoveFile& remove);

// Body of the detached thread every thumbnail a request makes starts.
void thumbnail_trim_thread(std::filesystem::path folder);

// Removes the thumbnail folder with all its contents: up to five attempts, pausing 250 * k
// milliseconds after failed attempt k (also after the fifth); an absent folder is success.
// Returns the last removal error's text.
using RemoveTree = std::function<std::error_code(const std::filesystem::path&)>;
Result<void> clear_cache_worker(const std::filesystem::path& folder);
Result<void> clear_cache_worker(const std::filesystem::path& folder, const Sleeper& sleep,
                                const RemoveTree& remove_tree);

}  // namespace vorn
