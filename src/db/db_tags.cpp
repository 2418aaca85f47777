// Tags and colour labels: the tags, file_tags and color_tags tables.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "db/background_commit.h"
#include "db/database.h"
#include "db/locked_call.h"
#include "utils/utf8.h"

namespace vorn {

namespace {

// The two statements that give a tag's id, prepared once per call as the link writer's is:
// a write of 50,000 names would otherwise prepare 100,000 statements.
class TagIds {
 public:
  explicit TagIds(sqlite3* db)
      : insert_(db, "INSERT OR IGNORE INTO tags(name) VALUES(?1)"),
        lookup_(db, "SELECT id FROM tags WHERE name=?1") {}

  // The id of the tag named `name` (ASCII case ignored), creating the tag when missing.
  int64_t ensure(std::string_view name) {
    insert_.reset();
    insert_.bind(1, name).run();
    lookup_.reset();
    lookup_.bind(1, name);
    if (!lookup_.step()) throw SqliteError(std::string(kNoRows));
    const int64_t id = lookup_.integer(0);
    // Done with the row: a statement left on it would hold an autocommit write open.
    lookup_.reset();
    return id;
  }

 private:
  Statement insert_;
  Statement lookup_;
};

// The one statement that writes a link, prepared once per call. A manual write always wins;
// an AI write replaces only an AI link: replacing a manual one would turn the user's tag into
// an AI tag, which the next re-index deletes.
class LinkWriter {
 public:
  explicit LinkWriter(sqlite3* db)
      : statement_(db,
                   "INSERT INTO file_tags(file_id, tag_id, confidence, source) "
                   "VALUES(?1, ?2, ?3, ?4) ON CONFLICT(file_id, tag_id) DO UPDATE SET "
                   "confidence=excluded.confidence, source=excluded.source "
                   "WHERE excluded.source = 0 OR file_tags.source = 1") {}

  void write(int64_t file_id, int64_t tag_id, double confidence, TagSource source) {
    statement_.reset();
    statement_.bind(1, file_id)
        .bind(2, tag_id)
        .bind(3, confidence)
        .bind(4, static_cast<int64_t>(source))
        .run();
  }

 private:
  Statement statement_;
};

constexpr std::string_view kUnknownLinkOf =
    "DELETE FROM file_tags WHERE tag_id IN (SELECT id FROM tags WHERE name='unknown' COLLATE "
    "NOCASE) AND file_id";

void remove_unknown_links(sqlite3* db, std::span<const int64_t> file_ids) {
  for_each_id_chunk(db, file_ids, kUnknownLinkOf, "", 0, [](Statement& remove) { remove.run(); });
}

}  // namespace

Result<std::vector<FileTagRecord>> Database::get_file_tags(int64_t file_id) {
  return locked([&](sqlite3* db) {
    Statement statement(db,
                        "SELECT t.name, ft.confidence, ft.source FROM file_tags ft JOIN tags t ON "
                        "t.id = ft.tag_id WHERE ft.file_id = ?1 ORDER BY ft.confidence DESC");
    statement.bind(1, file_id);
    std::vector<FileTagRecord> records;
    while (statement.step()) {
      records.push_back(
          {statement.text(0), statement.real(1), static_cast<TagSource>(statement.integer(2))});
    }
    return records;
  });
}

Result<void> Database::add_file_tags(int64_t file_id,
                                     const std::vector<std::pair<std::string, float>>& tags,
                                     TagSource source) {
  return locked([&](sqlite3* db) {
    const BackgroundCommits background(db);
    TagIds tag_ids(db);
    LinkWriter links(db);
    for (const auto& [name, confidence] : tags) {
      links.write(file_id, tag_ids.ensure(name), static_cast<double>(confidence), source);
    }
  });
}

Result<void> Database::update_tags(int64_t file_id, const std::vector<std::string>& names) {
  // One transaction: the old manual links must never be gone without the new ones in place.
  return locked([&](sqlite3* db) {
    in_transaction(db, [&] {
      Statement(db, "DELETE FROM file_tags WHERE file_id=?1 AND source=0").bind(1, file_id).run();
      TagIds tag_ids(db);
      LinkWriter links(db);
      bool wrote_any = false;
      for (const std::string& raw : names) {
        const std::string_view name = trim_white_space(raw);
        if (name.empty()) continue;
        links.write(file_id, tag_ids.ensure(name), 1.0, TagSource::kManual);
        wrote_any = true;
      }
      // A photo the user tagged is no longer "unmatched"; a blank edit leaves the mark alone.
      if (wrote_any) remove_unknown_links(db, std::span(&file_id, 1));
    });
  });
}

Result<uint64_t> Database::add_tags_to_files(const std::vector<int64_t>& file_ids,
                                             const std::vector<std::string>& names) {
  if (file_ids.empty() || names.empty()) return uint64_t{0};
  const std::vector<int64_t> photos = distinct_ids(file_ids);
  return locked([&](sqlite3* db) {
    return in_transaction(db, [&] {
      TagIds tag_ids(db);
      LinkWriter links(db);
      uint64_t written = 0;
      for (const std::string& raw : names) {
        const std::string_view name = trim_white_space(raw);
        if (name.empty()) continue;
        const int64_t tag_id = tag_ids.ensure(name);
        for (int64_t file_id : photos) links.write(file_id, tag_id, 1.0, TagSource::kManual);
        written += file_ids.size();
      }
      remove_unknown_links(db, photos);
      return written;
    });
  });
}

Result<void> Database::remove_unknown_tag(int64_t file_id) {
  return locked([&](sqlite3* db) {
    const BackgroundCommits background(db);
    remove_unknown_links(db, std::span(&file_id, 1));
  });
}

Result<std::vector<std::string>> Database::get_all_tags() {
  return locked([&](sqlite3* db) {
    // The merged column takes the NOCASE collation of tags.name, so a tag and a custom tag
    // that differ only in letter case are one entry. A group is one tag (names are unique
    // under NOCASE) and a photo links to a tag once (the key of file_tags), so counting links
    // counts photos: read from idx_file_tags_tag_file alone, without a set of seen ids.
    Statement statement(db,
                        "SELECT name, MAX(c) FROM ("
                        "SELECT t.name AS name, COUNT(ft.file_id) AS c "
                        "FROM tags t LEFT JOIN file_tags ft ON ft.tag_id = t.id "
                        "WHERE lower(t.name) != 'unknown' "
                        "GROUP BY t.name "
                        "UNION ALL "
                        "SELECT ct.name AS name, 0 AS c FROM custom_tags ct "
                        "WHERE lower(ct.name) != 'unknown'"
                        ") GROUP BY name ORDER BY MAX(c) DESC, name");
    std::vector<std::string> names;
    while (statement.step()) names.push_back(statement.text(0));
    return names;
  });
}

Result<void> Database::delete_tag_by_name(std::string_view name) {
  return locked([&](sqlite3* db) {
    Statement(db, "DELETE FROM tags WHERE name=?1 COLLATE NOCASE").bind(1, name).run();
  });
}

Result<void> Database::clear_all_tags() {
  return locked([&](sqlite3* db) {
    in_transaction(db, [&] {
      exec_batch(db, "DELETE FROM file_tags; DELETE FROM tags; DELETE FROM custom_tags;");
    });
  });
}

Result<bool> Database::toggle_color_tag(const std::vector<int64_t>& file_ids,
                                        std::string_view color) {
  if (file_ids.empty()) return false;
  const std::vector<int64_t> photos = distinct_ids(file_ids);
  return locked([&](sqlite3* db) {
    return in_transaction(db, [&] {
      constexpr std::string_view kColorOf = "color_tags WHERE color = ?1 AND file_id";
      const auto bind_color = [&](Statement& statement) { statement.bind(1, color); };
      int64_t carrying = 0;
      for_each_id_chunk(db, photos, "SELECT COUNT(*) FROM " + std::string(kColorOf), "", 1,
                        [&](Statement& count) {
                          bind_color(count);
                          count.step();
                          carrying += count.integer(0);
                        });
      // Compared with the list as sent, repeats counted: a repeated id always adds.
      if (carrying == static_cast<int64_t>(file_ids.size())) {
        for_each_id_chunk(db, photos, "DELETE FROM " + std::string(kColorOf), "", 1,
                          [&](Statement& remove) {
                            bind_color(remove);
                            remove.run();
                          });
        return false;
      }
      Statement add(db, "INSERT OR IGNORE INTO color_tags(file_id, color) VALUES(?1, ?2)");
      add.bind(2, color);
      for (int64_t file_id : photos) {
        add.reset();
        add.bind(1, file_id).run();
      }
      return true;
    });
  });
}

Result<uint64_t> Database::clear_tags_from_files(const std::vector<int64_t>& file_ids) {
  if (file_ids.empty()) return uint64_t{0};
  const std::vector<int64_t> photos = distinct_ids(file_ids);
  return locked([&](sqlite3* db) {
    return in_transaction(db, [&] {
      uint64_t removed = 0;
      for (const char* head :
           {"DELETE FROM file_tags WHERE file_id", "DELETE FROM color_tags WHERE file_id"}) {
        for_each_id_chunk(db, photos, head, "", 0, [&](Statement& remove) {
          remove.run();
          removed += changed_rows(db);
        });
      }
      return removed;
    });
  });
}

}  // namespace vorn
