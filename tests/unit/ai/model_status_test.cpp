/*
 * Checks the text form of three kinds of status, and that the cell starts as unknown and returns
 * whatever was stored last.
 */
#include "ai/model_status.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(ModelStatus, text_forms_for_the_interface) {
  EXPECT_EQ(model_status_text(ModelStatus::unknown()), "unknown");
  EXPECT_EQ(model_status_text(ModelStatus::locked("cuda")), "locked:cuda");
  EXPECT_EQ(model_status_text(ModelStatus::degraded("models not ready")),
            "degraded: models not ready");
}

TEST(ModelStatus, cell_starts_unknown_and_keeps_the_last_store) {
  ModelStatusCell cell;
  EXPECT_EQ(cell.get(), ModelStatus::unknown());
  cell.set_locked("cpu");
  cell.set_degraded("AI error: no session");
  EXPECT_EQ(cell.get(), ModelStatus::degraded("AI error: no session"));
  // A degraded status is not final: a later lock replaces it, and the old message leaves no trace
  // in the text.
  cell.set_locked("directml");
  EXPECT_EQ(model_status_text(cell.get()), "locked:directml");
}

}  // namespace
}  // namespace vorn
