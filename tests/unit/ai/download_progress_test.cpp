/*
 * Pins how download progress reaches listeners: how one bar is shared among several files, and
 * what JSON the progress and final-result emitters hand to an event sink. Each emitter writes to a
 * recorder, whose payloads are read back in the order sent. Whole payloads are compared as dumped
 * text, so key order and the spelling of floats count too.
 */
#include "ai/download_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_server.h"

namespace vorn {
namespace {

TEST(DownloadProgress, slots_end_at_a_third_two_thirds_and_one_in_shortest_float_text) {
  const char* kEnds[] = {"0.33333334", "0.6666667", "1.0"};
  const char* kBases[] = {"0.0", "0.33333334", "0.6666667"};
  for (std::size_t row = 0; row < 3; ++row) {
    const ProgressSlot slot = progress_slot(row, 3);
    // Row 1 ends at 0.6666667, the same text as the base of row 2, so neighbouring slots meet
    // without a gap or a step back.
    EXPECT_EQ(Json(float_for_json(slot.base + slot.span)).dump(), kEnds[row]);
    EXPECT_EQ(Json(float_for_json(slot.base)).dump(), kBases[row]);
  }
}

TEST(DownloadProgress, payload_has_every_key_in_order_with_null_mismatch_unless_given) {
  test::EventRecorder sink;
  emit_download_progress(sink, "downloading", "a.onnx", 0.5f, "", std::nullopt, "https://m");
  emit_download_progress(sink, "verifying", "a.onnx", 1.0f, "hash mismatch, switching mirror",
                         "Expected x, Got y", "https://m");
  const std::vector<Json> payloads = test::download_payloads(sink);
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].dump(),
            R"({"status":"downloading","file_name":"a.onnx","progress":0.5,"message":"",)"
            R"("sha256_mismatch":null,"mirror":"https://m"})");
  EXPECT_EQ(payloads[1]["sha256_mismatch"], "Expected x, Got y");
}

TEST(DownloadProgress, models_result_is_locked_or_the_degraded_error) {
  test::EventRecorder sink;
  emit_models_result(sink, Result<std::string>(std::string("cpu")));
  // A failure also reports progress 1.0, so a reader must tell success from failure by status, not
  // by progress.
  emit_models_result(sink, Result<std::string>(make_error("download error: boom")));
  const std::vector<Json> payloads = test::download_payloads(sink);
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].dump(),
            R"({"status":"locked","file_name":"-","progress":1.0,"message":"all models verified",)"
            R"("sha256_mismatch":null,"mirror":"-"})");
  EXPECT_EQ(
      payloads[1].dump(),
      R"({"status":"error","file_name":"-","progress":1.0,)"
      R"("message":"AI degraded: download error: boom","sha256_mismatch":null,"mirror":"-"})");
}

}  // namespace
}  // namespace vorn
