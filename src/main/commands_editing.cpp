// Bodies of the commands that read and edit a photo's tags, colour labels, rating and lens.
//
// Input checks come first and answer before anything is logged, in a fixed order the
// interface relies on (the colour before the list, the rating before the list, the list before
// the tag names).
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/command_bodies.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace vorn {

namespace {

constexpr std::string_view kFileNotFound = "file not found";
constexpr std::string_view kRatingOutOfRange = "rating must be between 0 and 5";
constexpr int64_t kMinRating = 0;  // 0 clears the rating
constexpr int64_t kMaxRating = 5;

// Byte for byte, case-sensitive: stored labels are compared exactly, so "Red" would be a
// label no filter of the interface ever finds.
constexpr std::array<std::string_view, 7> kColors = {"red",  "orange", "yellow", "green",
                                                     "blue", "purple", "reject"};

bool is_valid_rating(int64_t rating) { return rating >= kMinRating && rating <= kMaxRating; }

// The names trimmed, blank ones dropped, order kept.
std::vector<std::string> cleaned_tag_names(const std::vector<std::string>& names) {
  std::vector<std::string> cleaned;
  for (const std::string& name : names) {
    const std::string_view trimmed = trim_white_space(name);
    if (!trimmed.empty()) cleaned.emplace_back(trimmed);
  }
  return cleaned;
}

// ["a", "b \"c\""]: each name quoted with the usual escapes, for log lines; a list longer than
// any quoted text is cut as quoted_text cuts one.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += Json(names[i]).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return quoted_text(text + "]");
}

// The photo as it is after a write, or "file not found" when the id has no row.
Result<Json> photo_after_write(Database& db, int64_t file_id) {
  Result<std::optional<FileRecord>> photo = db.get_photo(file_id);
  if (!photo) return std::move(photo).take_error();
  if (!photo.value()) return make_error(std::string(kFileNotFound));
  return Json(**photo);
}

}  // namespace

namespace bodies {

Result<Json> update_tags(const CommandCall& call) {
  const int64_t file_id = call.args.integer("fileId");
  const std::vector<std::string>& tags = call.args.texts("tags");
  log_info(log_target::kVorn, "update_tags file_id={} tags={}", file_id, quoted_list(tags));
  Database& db = *call.state->db;
  if (Result<void> written = db.update_tags(file_id, tags); !written) {
    return std::move(written).take_error();
  }
  return photo_after_write(db, file_id);
}

Result<Json> add_tags_to_files(const CommandCall& call) {
  const std::vector<int64_t>& file_ids = call.args.integers("fileIds");
  if (file_ids.empty()) return make_error(std::string(kNoFilesSelected));
  const std::vector<std::string> names = cleaned_tag_names(call.args.texts("tags"));
  if (names.empty()) return make_error("no tags given");
  log_info(log_target::kVorn, "add_tags_to_files: {} files, tags {}", file_ids.size(),
           quoted_list(names));
  Result<uint64_t> written = call.state->db->add_tags_to_files(file_ids, names);
  if (!written) return std::move(written).take_error();
  return Json(file_ids.size());
}

Result<Json> clear_tags_from_files(const CommandCall& call) {
  const std::vector<int64_t>& file_ids = call.args.integers("fileIds");
  if (file_ids.empty()) return make_error(std::string(kNoFilesSelected));
  log_info(log_target::kVorn, "clear_tags_from_files: {} files", file_ids.size());
  return to_answer(call.state->db->clear_tags_from_files(file_ids));
}

Result<Json> toggle_color_tag(const CommandCall& call) {
  const std::vector<int64_t>& file_ids = call.args.integers("fileIds");
  const std::string& color = call.args.text("color");
  if (std::find(kColors.begin(), kColors.end(), color) == kColors.end()) {
    return make_error("invalid color: " + quoted_text(color));
  }
  if (file_ids.empty()) return make_error(std::string(kNoFilesSelected));
  log_info(log_target::kVorn, "toggle_color_tag: {} files, color={}", file_ids.size(), color);
  return to_answer(call.state->db->toggle_color_tag(file_ids, color));
}

Result<Json> set_rating(const CommandCall& call) {
  const int64_t file_id = call.args.integer("fileId");
  const int64_t rating = call.args.integer("rating");
  if (!is_valid_rating(rating)) return make_error(std::string(kRatingOutOfRange));
  log_info(log_target::kVorn, "set_rating file_id={} rating={}", file_id, rating);
  Database& db = *call.state->db;
  if (Result<void> written = db.set_rating(file_id, rating); !written) {
    return std::move(written).take_error();
  }
  return photo_after_write(db, file_id);
}

Result<Json> set_rating_files(const CommandCall& call) {
  const std::vector<int64_t>& file_ids = call.args.integers("fileIds");
  const int64_t rating = call.args.integer("rating");
  if (!is_valid_rating(rating)) return make_error(std::string(kRatingOutOfRange));
  if (file_ids.empty()) return make_error(std::string(kNoFilesSelected));
  log_info(log_target::kVorn, "set_rating_files: {} files, rating={}", file_ids.size(), rating);
  if (Result<void> written = call.state->db->set_ratings(file_ids, rating); !written) {
    return std::move(written).take_error();
  }
  return Json(file_ids.size());
}

Result<Json> update_description(const CommandCall& call) {
  const int64_t id = call.args.integer("id");
  const std::string& description = call.args.text("description");
  log_info(log_target::kVorn, "update_description id={} desc={}", id, description);
  return to_answer(call.state->db->update_description(id, description));
}

Result<Json> get_file_tags(const CommandCall& call) {
  return to_answer(call.state->db->get_file_tags(call.args.integer("fileId")));
}

Result<Json> get_all_tags(const CommandCall& call) {
  return to_answer(call.state->db->get_all_tags());
}

Result<Json> get_lens_list(const CommandCall& call) {
  return to_answer(call.state->db->get_lens_list());
}

}  // namespace bodies

}  // namespace vorn
