// The engine slot: the one shared place of the loaded AI engine, behind one lock with a single
// holder. Everything that embeds takes the lock through lock_engine and keeps it for one AI
// job attempt, one embedding, one description search or one tag-cache embedding loop.
//
// Lock order: the engine lock before the tag cache's lock and before any Database call.
// Waiting blocks the calling thread, so only dedicated threads and blocking-pool jobs take
// it, never the async runtime's threads.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/engine.h"
#include "utils/mutex.h"
#include "utils/result.h"

namespace vorn {

// How the users of the engine embed; the engine's own embed_image / embed_text unless a test
// replaces them.
using ImageEncoder =
    std::function<Result<std::vector<float>>(Engine&, const std::filesystem::path&)>;
using TextEncoder = std::function<Result<std::vector<float>>(Engine&, std::string_view)>;
ImageEncoder engine_image_encoder();
TextEncoder engine_text_encoder();

class EngineSlot {
 public:
  // Exclusive use of the slot until destroyed. The analysis cannot follow a lock that lock()
  // hands out by value, so the accessors below opt out of it: a Guard holds slot_->mutex_ for
  // its whole life, which is what makes them safe.
  class Guard {
   public:
    // The loaded engine, or null when the slot is empty.
    Engine* engine() NO_THREAD_SAFETY_ANALYSIS {
      return slot_->engine_ ? &*slot_->engine_ : nullptr;
    }
    // The `ai_provider` text the engine in the slot was built for; empty when none.
    const std::string& provider() const NO_THREAD_SAFETY_ANALYSIS { return slot_->provider_; }
    // Puts `engine` in place of the one there, which is destroyed (its sessions closed).
    void replace(Engine engine, std::string provider) NO_THREAD_SAFETY_ANALYSIS {
      slot_->engine_.reset();
      slot_->engine_.emplace(std::move(engine));
      slot_->provider_ = std::move(provider);
      slot_->filled_.store(true, std::memory_order_release);
    }

   private:
    friend class EngineSlot;
    explicit Guard(EngineSlot& slot) : slot_(&slot), lock_(slot.mutex_) {}
    EngineSlot* slot_;
    std::unique_lock<Mutex> lock_;
  };

  // Waits for the lock (lock_engine). Never fails.
  Guard lock() { return Guard(*this); }
  // True when an engine is loaded; takes and releases the lock.
  bool has_engine() { return lock().engine() != nullptr; }
  // False while no engine was ever loaded, without waiting for the lock: an engine job or
  // embedding may hold it for long. A slot once filled is never emptied again.
  bool filled() const { return filled_.load(std::memory_order_acquire); }

 private:
  Mutex mutex_;
  std::atomic<bool> filled_{false};
  std::optional<Engine> engine_ GUARDED_BY(mutex_);
  std::string provider_ GUARDED_BY(mutex_);
};

}  // namespace vorn
