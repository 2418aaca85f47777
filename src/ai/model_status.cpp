/*
 * Turns a status into its text and keeps the shared status behind one mutex, so a reader copies a
 * matching kind and text, never half of a store.
 */
#include "ai/model_status.h"

#include <utility>

namespace vorn {

std::string model_status_text(const ModelStatus& status) {
  switch (status.kind) {
    case ModelStatus::Kind::kLocked:
      return "locked:" + status.text;
    case ModelStatus::Kind::kDegraded:
      return "degraded: " + status.text;
    case ModelStatus::Kind::kUnknown:
      break;
  }
  return "unknown";
}

void ModelStatusCell::set(ModelStatus status) {
  const MutexLock lock(mutex_);
  status_ = std::move(status);
}

ModelStatus ModelStatusCell::get() const {
  const MutexLock lock(mutex_);
  return status_;
}

}  // namespace vorn
