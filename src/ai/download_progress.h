// The "model-download" event: the one way the model check and download pass tells the
// interface what it does. Delivery failures are the sink's business; nothing here retries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "utils/events.h"
#include "utils/json.h"
#include "utils/result.h"

namespace vorn {

inline constexpr std::string_view kModelDownloadEvent = "model-download";

// The payload of every "model-download" event.
struct ModelDownloadProgress {
  std::string status;     // "downloading", "verifying", "locked" or "error"
  std::string file_name;  // the model file's name, or "-" for the whole pass
  float progress = 0;     // fraction of the whole pass, 0 to 1
  std::string message;
  std::optional<std::string> sha256_mismatch;  // only on a failed digest check
  std::string mirror;                          // the base in use, or "-"
};

// {"status", "file_name", "progress", "message", "sha256_mismatch", "mirror"} in this order;
// progress in the shortest text that reads back as the same 32-bit float (1/3 is 0.33333334),
// sha256_mismatch null when absent.
Json model_download_progress_json(const ModelDownloadProgress& progress);

// Where row `row` of `row_count` model files sits in the pass's progress: it owns the slot
// from row/row_count (its base) over 1/row_count (its span), both in 32-bit floats.
struct ProgressSlot {
  float base = 0;
  float span = 1;
};
ProgressSlot progress_slot(std::size_t row, std::size_t row_count);

// Emits one "model-download" event with these fields.
void emit_download_progress(EventSink& events, std::string_view status, std::string_view file_name,
                            float progress, std::string_view message,
                            std::optional<std::string_view> sha256_mismatch,
                            std::string_view mirror);

// The pass's final event: status "locked" with "all models verified" on success, status
// "error" with "AI degraded: {error}" on failure; file_name "-", progress 1, mirror "-".
void emit_models_result(EventSink& events, const Result<std::string>& outcome);

}  // namespace vorn
