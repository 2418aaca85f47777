/*
 * Turns photos into small JPEGs in a cache folder and keeps that folder bounded. The ensure
 * functions go through in_one_flight, which skips an existing destination; the make creates the
 * folder, renders in memory, then stores through a temporary file and a rename. The library
 * variants first open the photo beneath its folder and read it through the opened place. Failures
 * of the image itself can be remembered, so callers can avoid decoding it again. Trimming and
 * clearing work on the folder directly and do not join the flights.
 */
#include "library/thumbnail_cache.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "db/sort_orders.h"
#include "image/image_decode.h"
#include "image/image_resize.h"
#include "image/jpeg_codec.h"
#include "platform/place_beneath.h"
#include "utils/logging.h"
#include "utils/os_error.h"
#include "utils/owned_fd.h"
#include "utils/single_flight.h"
#include "utils/unix_time.h"

namespace vorn {
namespace fs = std::filesystem;

namespace {

// Joined with the process id, this gives each store in the process its own temporary name, so two
// threads running make_thumbnail for one destination never write into the same file.
std::atomic<uint64_t> thumbnail_temp_counter{0};
TrimGate process_trim_gate;
SingleFlight thumbnail_makes;

Result<void> write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  OwnedFd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (file.fd < 0) return make_error(os_error_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered: if 4096 of 10000 are taken, the next round starts
    // at offset 4096 with 5904 left. An interrupted call that wrote nothing is repeated from the
    // same offset.
    const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(os_error_text(errno));
    done += static_cast<std::size_t>(n);
  }
  // The descriptor is taken from its owner before the explicit close, so an error reported only at
  // close is seen, and the owner cannot close a number that another thread may have been given
  // since.
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return make_error(os_error_text(errno));
  return {};
}

// Moves the encoded thumbnail into place. Every failure removes the temporary file, so a
// full disk never leaves debris that only a trim would clear.
Result<void> store_thumbnail(const std::vector<uint8_t>& jpeg, const fs::path& destination) {
  const uint64_t n = thumbnail_temp_counter.fetch_add(1);
  const fs::path temp = thumbnail_temp_path(destination, static_cast<uint64_t>(::getpid()), n);
  std::error_code ignored;
  // The counter starts at 0 in each process, so an earlier process with the same id may have left
  // a file of this name. Usually there is none, and the result does not matter.
  fs::remove(temp, ignored);
  if (auto written = write_file(temp, jpeg); !written) {
    fs::remove(temp, ignored);
    return written;
  }
  std::error_code renamed;
  // The temporary file lies in the destination's own folder, so the rename replaces the
  // destination in one step and a reader never meets a half-written JPEG.
  fs::rename(temp, destination, renamed);
  if (renamed) {
    fs::remove(temp, ignored);
    return make_error(renamed.message());
  }
  return {};
}

// Regular files directly inside `folder` (links followed), in listing order.
std::vector<CacheEntry> list_cache_entries(const fs::path& folder) {
  std::vector<CacheEntry> entries;
  std::error_code ec;
  // The error-code forms do not throw for a listing error: the loop ends and the entries gathered
  // so far are returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat info {};
    if (::stat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    entries.push_back({it->path(), static_cast<uint64_t>(info.st_size),
                       info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec});
  }
  return entries;
}

}  // namespace

fs::path thumbnail_dir(const fs::path& data_dir) { return data_dir / "cache" / "thumbnails"; }

fs::path thumbnail_key(const fs::path& folder, std::string_view source, uint64_t mtime) {
  std::string message(source);
  // The highest byte goes first: an mtime of 258 appends six zero bytes, then 1, then 2. The fixed
  // width of eight bytes marks off the time from the path text before it.
  for (int shift = 56; shift >= 0; shift -= 8) {
    message.push_back(static_cast<char>((mtime >> shift) & 0xff));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(message.data(), message.size(), digest, &length, EVP_sha256(), nullptr);
  std::string name;
  // Two digits per byte keep leading zeros, so byte 10 gives "0a" and every name has the same
  // length.
  for (int i = 0; i < 8; ++i) name += fmt::format("{:02x}", digest[i]);
  return folder / (name + std::string(kThumbnailRevision) + ".jpg");
}

fs::path thumbnail_temp_path(const fs::path& destination, uint64_t pid, uint64_t counter) {
  fs::path temp = destination;
  // replace_extension supplies the dot: "a-r3.jpg" with pid 12 and counter 3 becomes
  // "a-r3.tmp12_3".
  temp.replace_extension(fmt::format("tmp{}_{}", pid, counter));
  return temp;
}

namespace {

Result<void> create_parent(const fs::path& destination) {
  // A bare file name has no folder part, so there is nothing to create. A folder that already
  // exists is no error below.
  if (!destination.has_parent_path()) return {};
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return make_error(ec.message());
  return {};
}

// The thumbnail's JPEG: decoded, laid over the background, fitted, turned upright, encoded.
// Every failure here is the source's own.
Result<std::vector<uint8_t>> render_thumbnail(const fs::path& source) {
  auto decoded = decode_image_covering(source, {kThumbnailBox, kThumbnailBox});
  if (!decoded) return std::move(decoded).take_error();
  // The size follows from the full image, whatever scale the decoder reduced to.
  const ImageSize size =
      fit_inside(decoded->full_width, decoded->full_height, kThumbnailBox, kThumbnailBox);
  // Laid over the background before the reduction, so that a cell mixing clear and drawn
  // pixels averages what is seen, not the colours hidden under the clear ones.
  auto opaque = composite_on_background(std::move(decoded->image), kThumbnailBackground);
  if (!opaque) return std::move(opaque).take_error();
  // A 4000 by 3000 photo becomes 360 by 270 here; a quarter turn afterwards makes it 270 by 360,
  // which still fits the square box.
  auto thumbnail = reduce_area_average(*opaque, size.width, size.height);
  if (!thumbnail) return std::move(thumbnail).take_error();
  // Turned after the reduction, on the small image: the box is square, so turning first would
  // give the same size and pixels at the cost of moving every pixel of the photo.
  auto upright = orient_image(*thumbnail, decoded->orientation);
  if (!upright) return std::move(upright).take_error();
  return encode_jpeg(*upright, kThumbnailQuality);
}

// Any failure of stat counts as absent, including a link whose target is gone, and leads to a new
// make.
bool present(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Runs `make` unless the destination exists, one make per destination at a time.
template <class Make>
Result<void> in_one_flight(const fs::path& destination, Make&& make) {
  // This first look answers for a cached thumbnail without entering the flight table, whose key is
  // the destination's path text.
  if (present(destination)) return {};
  return thumbnail_makes.run(destination.string(), [&]() -> Result<void> {
    // Looked at again inside the flight: a make of it may have ended since the first look.
    if (present(destination)) return {};
    return make();
  });
}

}  // namespace

// Takes no look and no flight: an existing destination is made again and replaced.
Result<void> make_thumbnail(const fs::path& source, const fs::path& destination) {
  if (auto parent = create_parent(destination); !parent) return parent;
  auto jpeg = render_thumbnail(source);
  if (!jpeg) return std::move(jpeg).take_error();
  return store_thumbnail(*jpeg, destination);
}

Result<void> ensure_thumbnail(const fs::path& source, const fs::path& destination) {
  return in_one_flight(destination, [&] { return make_thumbnail(source, destination); });
}

std::optional<std::string> ThumbnailFailures::find(std::string_view source,
                                                   const SourceState& state) const {
  const MutexLock lock(mutex_);
  const auto it = failures_.find(std::string(source));
  // A record for another state counts as unknown but stays in the map until remember overwrites it
  // or clears everything.
  if (it == failures_.end() || it->second.state != state) return std::nullopt;
  return it->second.error;
}

void ThumbnailFailures::remember(std::string_view source, const SourceState& state,
                                 std::string error) {
  const MutexLock lock(mutex_);
  // The check comes before the insert and also applies to a source already held: with a capacity
  // of 3 and 3 held, the next call leaves one record. Forgotten sources merely get decoded and
  // reported again.
  if (failures_.size() >= capacity_) failures_.clear();
  failures_.insert_or_assign(std::string(source), Failure{state, std::move(error), false});
}

std::optional<std::string> ThumbnailFailures::take_unreported(std::string_view source,
                                                              const SourceState& state) {
  const MutexLock lock(mutex_);
  const auto it = failures_.find(std::string(source));
  // Checking and setting the flag happen under one lock, so of two threads asking at once only one
  // gets the text.
  if (it == failures_.end() || it->second.state != state || it->second.reported) {
    return std::nullopt;
  }
  it->second.reported = true;
  return it->second.error;
}

ThumbnailFailures& process_thumbnail_failures() {
  // Built on the first call, which the language makes safe between threads, and shared by all
  // later callers.
  static ThumbnailFailures failures;
  return failures;
}

Result<void> ensure_thumbnail(const fs::path& source, const fs::path& destination,
                              const SourceState& state, ThumbnailFailures& failures,
                              std::string_view name) {
  return in_one_flight(destination, [&]() -> Result<void> {
    if (auto parent = create_parent(destination); !parent) return parent;
    auto jpeg = render_thumbnail(source);
    if (!jpeg) {
      // The text must be copied before the next line moves the error out. Recording inside the
      // flight means the failure is known by the time the make ends.
      failures.remember(name, state, jpeg.error());
      return std::move(jpeg).take_error();
    }
    return store_thumbnail(*jpeg, destination);
  });
}

Result<void> ensure_library_thumbnail(std::string_view folder, std::string_view photo,
                                      const fs::path& destination) {
  // The photo is read through the opened place rather than by joining the two texts again, and the
  // place stays in scope until the make has ended.
  auto [place, refused] = PlaceBeneath::open(folder, photo);
  if (refused) return make_error(refused.message());
  return ensure_thumbnail(place.path_through_folder(), destination);
}

Result<void> ensure_library_thumbnail(std::string_view folder, std::string_view photo,
                                      const fs::path& destination, const SourceState& state,
                                      ThumbnailFailures& failures) {
  auto [place, refused] = PlaceBeneath::open(folder, photo);
  if (refused) return make_error(refused.message());
  return ensure_thumbnail(place.path_through_folder(), destination, state, failures, photo);
}

uint64_t dir_size(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat info {};
    // lstat looks at the link itself; following a link to a parent folder would make the recursion
    // go round in circles.
    if (::lstat(it->path().c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
    if (S_ISDIR(info.st_mode)) {
      total += dir_size(it->path());
    } else {
      total += static_cast<uint64_t>(info.st_size);
    }
  }
  return total;
}

std::error_code remove_file(const fs::path& path) {
  std::error_code ec;
  // fs::remove reports a missing file as false without an error. Turning that into an error keeps
  // the trim from subtracting or logging a file it did not delete.
  if (!fs::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  return ec;
}

bool TrimGate::try_claim(uint64_t now) {
  uint64_t last = last_trim_time.load();
  // After a claim at 100, a call at 159 is refused and one at 160 may pass.
  if (now < last + kTrimIntervalSeconds) return false;
  // The exchange succeeds only if the time is still the one loaded above, so threads that read the
  // same value cannot both win.
  return last_trim_time.compare_exchange_strong(last, now);
}

void evict_thumbnails(const fs::path& folder, uint64_t limit) {
  // A clock before 1970 is raised to 0, since a negative time would become a huge unsigned one.
  evict_thumbnails(folder, limit, process_trim_gate,
                   static_cast<uint64_t>(std::max<int64_t>(unix_now(), 0)), remove_file);
}

void evict_thumbnails(const fs::path& folder, uint64_t limit, TrimGate& gate, uint64_t now,
                      const RemoveFile& remove) {
  // Claimed before measuring, so a pass that finds nothing to do still blocks the next minute.
  if (!gate.try_claim(now)) return;
  uint64_t total = dir_size(folder);
  if (total <= limit) return;
  std::vector<CacheEntry> entries = list_cache_entries(folder);
  sort_cache_entries(entries);
  for (const CacheEntry& entry : entries) {
    if (total <= limit) break;
    // A non-empty error code means the file stayed, so its size remains in the total and the next
    // oldest is tried.
    if (remove(entry.path)) continue;
    // With a limit of 500 and files of 300, 200 and 150, oldest first, removing the 300 brings 650
    // down to 350 and the loop stops. The min keeps the unsigned total from wrapping if a file
    // grew after it was measured.
    total -= std::min(total, entry.size);
    log_info(log_target::kUtils, "evicted thumbnail {}", entry.path.string());
  }
}

void thumbnail_trim_thread(fs::path folder) { evict_thumbnails(folder, kThumbnailTrimLimit); }

Result<void> clear_cache_worker(const fs::path& folder) {
  return clear_cache_worker(folder, sleep_on_this_thread, [](const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return ec;
  });
}

Result<void> clear_cache_worker(const fs::path& folder, const Sleeper& sleep,
                                const RemoveTree& remove_tree) {
  log_info(log_target::kVorn, "clearing thumbnail cache {}", folder.string());
  std::error_code last_error;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    std::error_code ec;
    // The type is tested before the error code, because a missing folder may set both and must
    // still count as success, also when it vanishes between attempts.
    const fs::file_status status = fs::status(folder, ec);
    if (status.type() == fs::file_type::not_found) return {};  // nothing left to clear
    // A folder that cannot be examined is not cleared: that failure counts like a removal's.
    last_error = ec ? ec : remove_tree(folder);
    if (!last_error) return {};
    // If every attempt fails, the pauses of 250, 500, 750, 1000 and 1250 ms add up to 3750 ms
    // before the error is returned.
    sleep(std::chrono::milliseconds(250 * attempt));
  }
  return make_error(last_error.message());
}

}  // namespace vorn
