// The reject analysis: the eyes-closed pass over stored image embeddings and the exposure job
// that fills the exposure flags of every photo without them, reporting its progress to the
// page with "reject-analysis-progress" {done, total} and "reject-analysis-complete" {}.
// Both only look at photos whose flags are still empty, so each photo is analysed once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "library/exposure.h"
#include "utils/events.h"
#include "utils/result.h"

namespace vorn {

inline constexpr int64_t kRejectPageSize = 50;
inline constexpr uint64_t kRejectProgressEvery = 20;
inline constexpr std::string_view kRejectProgressEvent = "reject-analysis-progress";
inline constexpr std::string_view kRejectCompleteEvent = "reject-analysis-complete";
inline constexpr std::string_view kEyesClosedPrompt = "closed eyes";
// A photo shows closed eyes when its embedding's dot product with the prompt's is above this.
inline constexpr float kEyesClosedThreshold = 0.11f;

// What the reject analysis needs of the library; Database's methods of the same names in the
// program, so tests can make single calls fail.
class RejectMetricsStore {
 public:
  virtual ~RejectMetricsStore() = default;
  virtual Result<std::vector<Database::PendingPhoto>> get_exposure_pending(int64_t limit,
                                                                           int64_t offset) = 0;
  virtual Result<void> set_exposure(int64_t file_id, bool overexposed, bool underexposed) = 0;
  virtual Result<int64_t> count_exposure_pending() = 0;
  virtual Result<std::vector<Database::EmbeddedPhoto>> get_eyes_pending() = 0;
  virtual Result<void> set_eyes_closed(int64_t file_id, bool eyes_closed) = 0;
  // The path keys of the library folders, which every photo is read beneath.
  virtual Result<std::vector<std::string>> get_folder_keys() = 0;
};

// The store over the library, holding a reference to it.
std::unique_ptr<RejectMetricsStore> database_reject_store(std::shared_ptr<Database> db);

// The analysis of one image file, failing when it cannot be decoded; try_analyze_exposure in
// the program.
using ExposureAnalyzer = std::function<Result<ExposureFlags>(const std::filesystem::path& image)>;

// Whether an image embedding shows closed eyes for the prompt's embedding: the dot product
// over the shorter length, summed in index order in single precision, above 0.11. An empty
// overlap or a NaN sum is "not closed".
bool shows_closed_eyes(std::span<const float> image, std::span<const float> prompt);

// Stores the eyes-closed flag of every photo of get_eyes_pending and logs how many were
// checked and found closed. The first failed read or store ends the pass with its text; flags
// stored before it stay.
Result<void> run_eyes_closed_pass(RejectMetricsStore& store, std::span<const float> prompt);

// Body of the exposure job. Pages of 50 pending photos in ascending id; a stored photo leaves
// the pending set, so the next page's offset is the number of this run's failed stores: every
// photo pending at the start is visited once, and photos added meanwhile are visited too.
// Each photo is read only beneath its library folder (PlaceBeneath::open_in_any over the
// folders of the run's start) and analysed from its cached thumbnail when there is one
// (analysis_image_path); a file that cannot be decoded, a photo that is gone and an exception
// escaping the analysis count as failures and store (false, false). A photo refused there (a
// folder link on the way, outside every folder, a NUL byte) is not read: a warning names it,
// it counts as a failure and stays pending for a later run; a failed store is a warning naming the
// photo, counts as a failure and leaves it pending. After every 20th photo and after the one whose
// count equals `total`, "reject-analysis-progress" is emitted; at the end
// "reject-analysis-complete" and a summary line. A failed page query ends the run with its
// text and without the complete event, as does a failed read of the folders. `app` may be null:
// events are then dropped.
Result<void> reject_metrics_worker(EventSink* app, const std::filesystem::path& data_dir,
                                   RejectMetricsStore& store, int64_t total,
                                   const ExposureAnalyzer& analyze = try_analyze_exposure);

// The embedding of the eyes prompt: absent when no AI engine is loaded, or the engine's
// "AI error: {}" text.
using PromptEmbedding = std::function<Result<std::optional<std::vector<float>>>()>;

// One whole reject analysis after the one-run flag was taken: the eyes-closed pass when an
// engine gives the prompt's embedding (skipped without a line when none is loaded), then the
// exposure job over the photos counted as pending. A failed embedding, eyes pass or count
// ends the run with its text before the exposure job, so no event is emitted.
Result<void> run_reject_metrics(EventSink* app, const std::filesystem::path& data_dir,
                                RejectMetricsStore& store, const PromptEmbedding& embed_prompt,
                                const ExposureAnalyzer& analyze = try_analyze_exposure);

}  // namespace vorn
