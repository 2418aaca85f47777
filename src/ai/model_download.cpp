#include "ai/model_download.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "utils/sha256.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMebibyte = 1'048'576;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

void remove_ignoring_errors(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The partial file's length, 0 when it has no readable attributes (no file yet).
std::uint64_t current_length(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t length = fs::file_size(path, error);
  return error ? 0 : length;
}

// True when a 206 reply's Content-Range ("bytes FIRST-LAST/LENGTH") starts at `offset`, so its
// body is the continuation of the partial file.
bool continues_at(std::string_view content_range, std::uint64_t offset) {
  constexpr std::string_view kUnit = "bytes ";
  if (!content_range.starts_with(kUnit)) return false;
  content_range.remove_prefix(kUnit.size());
  std::uint64_t first = 0;
  const char* end = content_range.data() + content_range.size();
  const auto [stop, error] = std::from_chars(content_range.data(), end, first);
  return error == std::errc() && stop != end && *stop == '-' && first == offset;
}

// Streams one reply's body into the partial file and reports progress after every chunk.
class PartialFileWriter final : public HttpReplyReceiver {
 public:
  PartialFileWriter(const fs::path& path, std::uint64_t offset, const ModelFile& file,
                    EventSink& events, ProgressSlot slot, std::string_view base)
      : path_(path), offset_(offset), file_(file), events_(events), slot_(slot), base_(base) {}

  Result<StatusAction> on_status(long status, std::string_view content_range) override {
    if (status < 200 || status > 299) return StatusAction::kDrop;
    // Appending a part that starts elsewhere would make a file that is no prefix of the model.
    if (status == 206 && !continues_at(content_range, offset_)) {
      misplaced_range_ = std::string(content_range);
      return StatusAction::kDrop;
    }
    // A 200 to a Range request is the whole file again, so it replaces the partial content;
    // every other success continues it.
    const bool replace = status == 200 && offset_ > 0;
    out_.reset(std::fopen(path_.c_str(), replace ? "wbe" : "abe"));
    if (!out_) return make_error(std::strerror(errno));
    length_ = replace ? 0 : offset_;
    return StatusAction::kReadBody;
  }

  Result<ChunkAction> on_chunk(std::span<const char> chunk) override {
    if (std::fwrite(chunk.data(), 1, chunk.size(), out_.get()) != chunk.size()) {
      return make_error(errno != 0 ? std::strerror(errno) : "failed to write whole buffer");
    }
    length_ += chunk.size();
    const float fraction = static_cast<float>(std::min(length_, file_.size)) /
                           static_cast<float>(std::max<std::uint64_t>(file_.size, 1));
    emit_download_progress(events_, "downloading", file_.name, slot_.base + slot_.span * fraction,
                           "", std::nullopt, base_);
    // Whatever follows cannot make the file right; reading on would only fill the disk.
    return length_ > file_.size ? ChunkAction::kStop : ChunkAction::kContinue;
  }

  // The Content-Range of a 206 reply that did not continue the partial file, which was then
  // left untouched.
  const std::optional<std::string>& misplaced_range() const { return misplaced_range_; }

  // Flushes the received body to the disk and closes the file.
  // REQUIRES: on_status answered kReadBody.
  Result<void> finish() {
    std::FILE* file = out_.get();
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
      return make_error(std::strerror(errno));
    }
    if (std::fclose(out_.release()) != 0) return make_error(std::strerror(errno));
    return {};
  }

 private:
  const fs::path& path_;
  const std::uint64_t offset_;
  const ModelFile& file_;
  EventSink& events_;
  const ProgressSlot slot_;
  const std::string_view base_;
  OwnedFile out_;
  std::uint64_t length_ = 0;
  std::optional<std::string> misplaced_range_;
};

// One base's requests until a body is complete (true), the base is given up (false), or the
// download must end (error).
Result<bool> receive_from_base(ModelHttpClient& client, EventSink& events, const fs::path& part,
                               const std::string& address, const ModelFile& file, ProgressSlot slot,
                               std::string_view base, const DownloadHooks& hooks,
                               std::optional<std::string>& last_error) {
  int failed_requests = 0;
  int range_refusals = 0;
  for (;;) {
    const std::uint64_t offset = current_length(part);
    PartialFileWriter writer(part, offset, file, events, slot, base);
    const HttpOutcome outcome = client.get(address, offset, writer);
    switch (outcome.kind) {
      case HttpOutcome::Kind::kAborted:
        return make_error(outcome.error);
      case HttpOutcome::Kind::kBrokenOff:
        // A mirror that drops mid-file says nothing of the others; what arrived stays in the
        // partial file for the next base to resume.
        if (Result<void> flushed = writer.finish(); !flushed)
          return std::move(flushed).take_error();
        last_error = outcome.error;
        return false;
      case HttpOutcome::Kind::kRequestFailed:
        last_error = outcome.error;
        hooks.sleep(kPauseAfterFailedRequest);
        if (++failed_requests >= kRequestAttemptsPerBase) return false;
        continue;
      case HttpOutcome::Kind::kReplied:
        break;
    }
    if (outcome.status == 416) {
      // The partial file is no prefix this server can continue: start it over.
      remove_ignoring_errors(part);
      if (++range_refusals < kRangeRefusalsPerBase) continue;
      last_error = fmt::format("HTTP {}, answered {} times on this base",
                               http_status_text(outcome.status), range_refusals);
      return false;
    }
    if (outcome.status < 200 || outcome.status > 299) {
      last_error = "HTTP " + http_status_text(outcome.status);
      return false;
    }
    if (const std::optional<std::string>& range = writer.misplaced_range()) {
      last_error = fmt::format("HTTP {} with Content-Range \"{}\" to a request from byte {}",
                               http_status_text(outcome.status), *range, offset);
      return false;
    }
    if (Result<void> flushed = writer.finish(); !flushed) return std::move(flushed).take_error();
    return true;
  }
}

}  // namespace

Error download_error(std::string_view text) {
  return make_error("download error: " + std::string(text));
}

fs::path partial_file_path(const fs::path& model_dir, std::string_view name) {
  return model_dir / fmt::format("{}.part", name);
}

Result<void> download_model_file(ModelHttpClient& client, EventSink& events,
                                 const fs::path& model_dir, const ModelSource& source,
                                 const ModelFile& file, ProgressSlot slot,
                                 const DownloadHooks& hooks) {
  const std::uint64_t need = file.size + kDownloadSpaceMargin;
  const std::uint64_t free = hooks.free_space(model_dir);
  if (free != 0 && free < need) {
    return download_error(fmt::format("not enough disk space: need ~{}MB, have {}MB",
                                      need / kMebibyte, free / kMebibyte));
  }

  const fs::path part = partial_file_path(model_dir, file.name);
  const fs::path final_path = model_dir / file.name;
  remove_ignoring_errors(part);
  const float done = slot.base + slot.span;
  std::optional<std::string> last_error;

  for (const std::string& base : source.mirrors) {
    emit_download_progress(events, "downloading", file.name, slot.base, "downloading from " + base,
                           std::nullopt, base);
    Result<bool> received =
        receive_from_base(client, events, part, model_address(source, file, base), file, slot, base,
                          hooks, last_error);
    if (!received) return download_error(received.error());
    if (!*received) continue;

    std::error_code error;
    const std::uintmax_t length = fs::file_size(part, error);
    if (error) {
      last_error = error.message();
      continue;
    }
    if (length != file.size) {
      // Kept: the next base resumes it with a Range request.
      last_error = fmt::format("size mismatch: expected {}, got {}", file.size, length);
      continue;
    }
    // A build without a pinned digest checks the size only, as the verification does.
    if (!file.sha256.empty()) {
      Result<std::string> digest = file_sha256_hex(part);
      if (!digest) {
        last_error = digest.error();
        continue;
      }
      if (!same_digest(file.sha256, *digest)) {
        last_error = fmt::format("expected {}, got {}", file.sha256, *digest);
        emit_download_progress(events, "verifying", file.name, done,
                               "hash mismatch, switching mirror",
                               fmt::format("Expected {}, Got {}", file.sha256, *digest), base);
        remove_ignoring_errors(part);
        continue;
      }
    }
    // Same folder, so the rename is atomic: the final name shows the old file or the new one.
    fs::rename(part, final_path, error);
    if (error) return download_error(error.message());
    emit_download_progress(events, "locked", file.name, done, "verified", std::nullopt, base);
    return {};
  }

  remove_ignoring_errors(part);
  return download_error(
      fmt::format("all mirrors failed for {}: {}", file.name, last_error.value_or("unknown")));
}

}  // namespace vorn
