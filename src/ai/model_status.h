// The state of the AI side as the interface sees it: nothing decided yet, models verified and
// locked to a backend, or degraded with the reason. The model downloader and the engine loader
// write it; "get_ai_status" reads it.
#pragma once

#include <string>
#include <utility>

#include "utils/mutex.h"

namespace vorn {

struct ModelStatus {
  enum class Kind { kUnknown, kLocked, kDegraded };

  Kind kind = Kind::kUnknown;
  // The backend label when locked ("cpu", "cuda", ...), the reason when degraded; empty when
  // unknown.
  std::string text;

  static ModelStatus unknown() { return {}; }
  static ModelStatus locked(std::string label) { return {Kind::kLocked, std::move(label)}; }
  static ModelStatus degraded(std::string reason) { return {Kind::kDegraded, std::move(reason)}; }

  bool operator==(const ModelStatus&) const = default;
};

// "unknown", "locked:{label}" (no blank) or "degraded: {reason}" (one blank).
std::string model_status_text(const ModelStatus& status);

// The one shared status of a run. Each store replaces the whole value; the last store wins.
// The lock is held only for one copy in or out, never across a wait. Thread-safe.
class ModelStatusCell {
 public:
  void set(ModelStatus status) EXCLUDES(mutex_);
  void set_locked(std::string label) { set(ModelStatus::locked(std::move(label))); }
  void set_degraded(std::string reason) { set(ModelStatus::degraded(std::move(reason))); }
  ModelStatus get() const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  ModelStatus status_ GUARDED_BY(mutex_);
};

}  // namespace vorn
