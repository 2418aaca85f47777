// The library's -wal harmed under a running vorn-devserver: deleted, or cut short once it is
// empty. Edits go on, the server is killed with SIGKILL, and the next start must hold every
// edit that was answered ok. (A -shm cut short is mended in the unit tests: here the settle
// checkpoint's connection, on a thread of its own, may be reading it, which ends the process.)
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "devserver_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vorn::e2e::DevserverProcess;

std::vector<std::string> server_args(const fs::path& root) {
  return {"--data-dir", (root / "data").string(), "--model-dir", (root / "models").string()};
}

// The library file copied alone, without its -wal: the count of edits it holds.
std::string edits_in_library_file_alone(const fs::path& library) {
  const fs::path copy = library.parent_path().parent_path() / "alone.sqlite";
  std::error_code error;
  fs::remove(copy.string() + "-wal", error);
  fs::copy_file(library, copy, fs::copy_options::overwrite_existing, error);
  if (error) return error.message();
  sqlite3* db = nullptr;
  std::string answer = "<no answer>";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open(copy.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM settings WHERE key LIKE 'edit-%'", -1,
                         &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return answer;
}

// Whether the -wal holds no frame: the settle checkpoint has emptied it.
bool wal_is_empty(const fs::path& library) {
  std::error_code error;
  return fs::file_size(library.string() + "-wal", error) == 0 && !error;
}

// Polls for a state; the limit only ends a run that has failed already.
template <class State>
bool comes_to(State state) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!state()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Harm {
  const char* name;
  const char* file;
  bool cut;  // cut to nothing, else deleted
  // Waits until the settle checkpoint has emptied the -wal: a file cut while a statement runs
  // is found only after it.
  bool after_checkpoint;
};

class LibraryFileE2e : public testing::TestWithParam<Harm> {
 protected:
  void SetUp() override {
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void edit(const DevserverProcess& server, int first) {
    for (int n = first; n < first + 3; ++n) {
      EXPECT_EQ(
          server.call("set_setting", {{"key", "edit-" + std::to_string(n)}, {"value", "kept"}}),
          json({{"ok", nullptr}}));
    }
  }

  const fs::path root_ =
      fs::temp_directory_path() /
      ("vorn-library-file-e2e-" + std::to_string(::getpid()) + "-" + GetParam().name);
  const fs::path library_ = root_ / "data" / "db.sqlite";
};

TEST_P(LibraryFileE2e, every_answered_edit_is_there_after_a_kill_and_a_restart) {
  const Harm& harm = GetParam();
  {
    DevserverProcess server(server_args(root_));
    ASSERT_TRUE(server.ok());
    edit(server, 0);
    if (harm.after_checkpoint) {
      EXPECT_TRUE(comes_to([&] { return edits_in_library_file_alone(library_) == "3"; }));
      ASSERT_TRUE(comes_to([&] { return wal_is_empty(library_); }));
    }
    const fs::path file = library_.string() + harm.file;
    if (harm.cut) {
      ASSERT_EQ(::truncate(file.c_str(), 0), 0);
    } else {
      ASSERT_TRUE(fs::remove(file));
    }
    edit(server, 3);
    server.kill_now();
  }
  DevserverProcess restarted(server_args(root_));
  ASSERT_TRUE(restarted.ok());
  for (int n = 0; n < 6; ++n) {
    EXPECT_EQ(restarted.call("get_setting", {{"key", "edit-" + std::to_string(n)}}),
              json({{"ok", "kept"}}))
        << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Companions, LibraryFileE2e,
                         testing::Values(Harm{"wal_deleted", "-wal", false, false},
                                         Harm{"wal_cut_to_nothing", "-wal", true, true}),
                         [](const testing::TestParamInfo<Harm>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
