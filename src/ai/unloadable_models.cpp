/*
 * Turns the text of a failed engine build into a decision on one model file. The error's prefix
 * picks an entry of kParts, whose file name must also be among the rows given at construction.
 * That file then gets a full digest check, and its result picks the limit that applies: set_aside_
 * for spoiled content, which lasts as long as this object, or the claim kept in the model folder
 * for intact content. Both paths end in the same rename, and true asks the caller for a new
 * download.
 */
#include "ai/unloadable_models.h"

#include <algorithm>
#include <utility>

#include "ai/verified_models.h"
#include "utils/logging.h"

namespace vorn {

namespace {

// The engine names the part it failed on at the start of its error (Engine::create).
struct Part {
  std::string_view error_prefix;
  std::string_view file_name;
  // False for the tokenizer, whose failure is blamed on its file without asking runtime_ready_.
  bool runs_on_runtime;
};
constexpr Part kParts[] = {
    {"AI error: vision: ", kVisionModelFileName, true},
    {"AI error: text: ", kTextModelFileName, true},
    {"AI error: tokenizer: ", kTokenizerFileName, false},
};

}  // namespace

UnloadableModels::UnloadableModels(std::vector<ModelFile> files,
                                   std::function<bool()> runtime_ready)
    : files_(std::move(files)), runtime_ready_(std::move(runtime_ready)) {}

bool UnloadableModels::after_failed_build(const std::filesystem::path& model_dir,
                                          std::string_view error) {
  const Part* part = std::find_if(std::begin(kParts), std::end(kParts),
                                  [&](const Part& p) { return error.starts_with(p.error_prefix); });
  if (part == std::end(kParts)) return false;
  const auto row = std::find_if(files_.begin(), files_.end(), [&](const ModelFile& file) {
    return file.name == part->file_name;
  });
  if (row == files_.end()) return false;
  // Asked only once the error has matched a file in use, and before the lock is taken, so the
  // callback never runs under mutex_.
  if (part->runs_on_runtime && !runtime_ready_()) return false;

  // Held through the full read and the rename, so that two failed builds cannot both find the name
  // absent from set_aside_ and act on the same file.
  const std::lock_guard lock(mutex_);
  const std::string_view cause = error.substr(part->error_prefix.size());
  // The remembered state vouched for the file; only its whole content can say it is intact.
  if (Result<void> intact = verify_model_file(model_dir, *row); !intact) {
    // A disk that spoils every copy would otherwise be fed downloads without end.
    if (set_aside_.contains(row->name)) {
      log_error(log_target::kVorn,
                "model {} does not load ({}) and no longer matches its check ({}); it was set "
                "aside once in this run already, so it stays as it is",
                row->name, cause, intact.error());
      return false;
    }
    log_error(log_target::kVorn,
              "model {} does not load ({}) and no longer matches its check ({}): setting it "
              "aside to download it again",
              row->name, cause, intact.error());
  } else if (!claim_unloadable_refetch(model_dir, row->name, row->sha256)) {
    log_error(log_target::kVorn,
              "model {} passes its check but does not load ({}); it was downloaded again once "
              "already, so it stays as it is",
              row->name, cause);
    return false;
  } else {
    log_error(log_target::kVorn,
              "model {} passes its check but does not load ({}): setting it aside to download "
              "it once more",
              row->name, cause);
  }
  if (Result<void> moved = set_aside_model_file(model_dir, row->name); !moved) {
    log_error(log_target::kVorn, "model {} could not be set aside: {}", row->name, moved.error());
  }
  // Names from both branches land here: a file first set aside with intact content is not set
  // aside again in this run if its next copy turns out spoiled.
  set_aside_.insert(row->name);
  return true;
}

}  // namespace vorn
