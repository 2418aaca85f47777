// The records the library sends to the interface, the shared photo select list and its row
// mapper. JSON forms keep the field order below; optional values are left out when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"

namespace vorn {

class Statement;

// The two codes below are stored and sent to the interface as these numbers. The SQL of db/
// (the triggers included) spells the numbers out, so a change here is a change there too.

// Who made a tag link (file_tags.source).
enum class TagSource : int64_t { kManual = 0, kAi = 1 };

// How far the AI queue has taken a photo (files.ai_processed); 2 or more is done. A stored
// value outside the list is read back as it is.
enum class AiProgress : int64_t { kWaiting = 0, kDoneWithoutEmbedding = 2, kDoneWithEmbedding = 3 };

// One photo as the interface sees it.
struct FileRecord {
  int64_t id = 0;
  int64_t folder_id = 0;
  std::string path;  // display path, falling back to the key
  std::string filename;
  int64_t size = 0;
  int64_t mtime = 0;
  int64_t created_at = 0;
  std::string description;
  AiProgress ai_processed = AiProgress::kWaiting;
  std::optional<float> score;  // only set by the description search
  std::vector<std::string> tags;
  std::vector<std::string> colors;
  std::optional<std::string> lens;
  std::optional<double> focal_length;
  std::optional<int64_t> rating;
  std::optional<int64_t> overexposed;
  std::optional<int64_t> underexposed;
  std::optional<int64_t> eyes_closed;
};

struct FolderRecord {
  int64_t id = 0;
  std::string path;
  int64_t created_at = 0;
  int64_t photo_count = 0;
  int64_t last_scan_time = 0;
};

struct CustomTagRecord {
  int64_t id = 0;
  std::string name;
  double threshold = 0;
  int64_t ref_count = 0;
  int64_t enabled = 0;
  int64_t photo_count = 0;
};

struct FileTagRecord {
  std::string name;
  double confidence = 0;
  TagSource source = TagSource::kManual;
};

void to_json(Json& json, const FileRecord& record);
void to_json(Json& json, const FolderRecord& record);
void to_json(Json& json, const CustomTagRecord& record);
void to_json(Json& json, const FileTagRecord& record);

// The select list every photo query uses, for `files` unaliased and aliased as f. Both give
// the same seventeen columns in the order map_photo_row reads them.
extern const std::string_view PHOTO_COLUMNS;
extern const std::string_view PHOTO_COLUMNS_F;
inline constexpr int kPhotoColumnCount = 17;

// Reads the current row of a statement over PHOTO_COLUMNS. Throws SqliteError when a column
// holds a value of the wrong storage type. `score` is always absent.
FileRecord map_photo_row(const Statement& row);

// Splits at every comma, keeping empty pieces ("a,,b" gives "a", "", "b").
std::vector<std::string> split_list(std::string_view text);

}  // namespace vorn
