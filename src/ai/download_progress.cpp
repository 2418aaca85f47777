/*
 * Turns the state of the model pass into JSON payloads and sends them through an event sink. The
 * final-result function goes through the general emitter, which copies its arguments into one
 * struct and converts that, so both kinds of event have the same six keys. The slot arithmetic
 * stands apart and keeps no state.
 */
#include "ai/download_progress.h"

namespace vorn {

Json model_download_progress_json(const ModelDownloadProgress& progress) {
  Json payload = Json::object();
  payload["status"] = progress.status;
  payload["file_name"] = progress.file_name;
  payload["progress"] = float_for_json(progress.progress);
  payload["message"] = progress.message;
  payload["sha256_mismatch"] =
      progress.sha256_mismatch ? Json(*progress.sha256_mismatch) : Json(nullptr);
  payload["mirror"] = progress.mirror;
  return payload;
}

ProgressSlot progress_slot(std::size_t row, std::size_t row_count) {
  // A count of 0 is taken as 1 to avoid dividing by zero; row 1 of 4 gives base 0.25 and span
  // 0.25.
  const auto count = static_cast<float>(row_count == 0 ? 1 : row_count);
  return {static_cast<float>(row) / count, 1.0f / count};
}

void emit_download_progress(EventSink& events, std::string_view status, std::string_view file_name,
                            float progress, std::string_view message,
                            std::optional<std::string_view> sha256_mismatch,
                            std::string_view mirror) {
  ModelDownloadProgress payload{std::string(status),  std::string(file_name), progress,
                                std::string(message), std::nullopt,           std::string(mirror)};
  if (sha256_mismatch) payload.sha256_mismatch = std::string(*sha256_mismatch);
  events.emit(kModelDownloadEvent, model_download_progress_json(payload));
}

// The text inside a successful outcome is not used; only an error's text reaches the event.
void emit_models_result(EventSink& events, const Result<std::string>& outcome) {
  if (outcome) {
    emit_download_progress(events, "locked", "-", 1.0f, "all models verified", std::nullopt, "-");
  } else {
    emit_download_progress(events, "error", "-", 1.0f, "AI degraded: " + outcome.error(),
                           std::nullopt, "-");
  }
}

}  // namespace vorn
