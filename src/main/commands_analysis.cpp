// Bodies of the media-analysis commands: the duplicate finder, a job of the thumbnails' lane, and
// the reject analysis, which runs on a thread of its own.
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ai/embedding.h"
#include "library/duplicates.h"
#include "library/reject_metrics.h"
#include "main/command_bodies.h"
#include "utils/logging.h"

namespace vorn {

namespace {

// Clears the one-run flag when the run's scope ends, also by an exception, so a failed run
// never blocks the next one.
class ClearOnExit {
 public:
  explicit ClearOnExit(std::atomic<bool>& flag) : flag_(flag) {}
  ~ClearOnExit() { flag_.store(false); }
  ClearOnExit(const ClearOnExit&) = delete;
  ClearOnExit& operator=(const ClearOnExit&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// The eyes prompt's embedding by the loaded engine, or nothing when none is loaded. The
// engine lock covers this embedding only: the eyes pass over the stored embeddings and the
// exposure job run without it.
Result<std::optional<std::vector<float>>> embed_eyes_prompt(EngineSlot& slot) {
  EngineSlot::Guard guard = slot.lock();
  Engine* engine = guard.engine();
  if (engine == nullptr) return std::optional<std::vector<float>>();
  Result<std::vector<float>> prompt = embed_text(*engine, kEyesClosedPrompt);
  if (!prompt) return std::move(prompt).take_error();
  return std::optional<std::vector<float>>(std::move(prompt).value());
}

}  // namespace

namespace bodies {

Result<Json> find_duplicates(const CommandCall& call) {
  return to_answer(
      duplicates_worker(call.state->data_dir, call.args.optional_scope("scope"), *call.state->db));
}

void compute_reject_metrics(CommandCall call, Reply reply) {
  std::shared_ptr<std::atomic<bool>> running = call.state->reject_running;
  // One run at a time: a call during a run answers at once and touches nothing. Hence an async
  // task and no job of a lane: queued there behind a page of thumbnails, a second
  // call would not answer at once.
  if (running->exchange(true)) {
    reply(Json(nullptr));
    return;
  }
  log_info(log_target::kVorn, "compute_reject_metrics");
  // The whole run is blocking work, minutes on a large library: the engine lock is waited
  // for, the prompt's embedding runs the text encoder and the exposure job decodes images.
  const bool started = run_guarded_on_own_thread(
      "compute_reject_metrics", reply, [reply, running, state = call.state, app = call.app] {
        Result<Json> answer = [&] {
          // The flag is down before the answer, so the caller's next call starts a new run.
          const ClearOnExit clear(*running);
          const std::unique_ptr<RejectMetricsStore> store = database_reject_store(state->db);
          return to_answer(run_reject_metrics(app.get(), state->data_dir, *store,
                                              [&] { return embed_eyes_prompt(*state->engine); }));
        }();
        reply(std::move(answer));
      });
  if (!started) running->store(false);
}

}  // namespace bodies

}  // namespace vorn
