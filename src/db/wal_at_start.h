// The -wal an earlier run left beside the library, looked at before SQLite opens it: SQLite's
// recovery takes up its frames only as far as their checksum chain holds and says nothing of
// what it drops, and a -wal another program put there can keep the library from opening.
#pragma once

#include <optional>
#include <string>

namespace vorn {

// Logs what SQLite's recovery will take up from `library_path`'s -wal; when the chain breaks
// with commits after the break, how many it drops, and keeps a copy of that -wal beside the
// library as a damaged one set aside is kept (SQLite still opens the -wal itself).
void name_what_recovery_drops(const std::string& library_path);

// The -wal and -shm of a library that would not open with them, moved aside so that it opens
// from db.sqlite alone.
class WalSetAsideAtStart {
 public:
  // Logs what the -wal holds and that it is lost, then moves both files aside; nothing when
  // there is no -wal with frames or it could not be moved (logged).
  static std::optional<WalSetAsideAtStart> set_aside(const std::string& library_path,
                                                     const std::string& open_error);
  // For a library that does not open without them either: both files go back, over what the
  // failed open left at their paths.
  void put_back() const;

 private:
  std::string wal_path_;
  std::string shm_path_;
  std::string wal_aside_;
  std::optional<std::string> shm_aside_;
};

}  // namespace vorn
