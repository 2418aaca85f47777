// The fixed orders of the lists the program sorts: duplicate groups, folder-tree children,
// cached thumbnails, the custom-tag scores of one photo and the scores of a description search.
// Every sort is stable, so the caller's input order breaks ties, and none can fail.
//
// Lists of 2 to 20 elements are sorted by stable insertion with the order's own comparison;
// longer ones by std::stable_sort with a comparison that is a strict weak order even when a
// score is NaN (a plain `>` on NaN is not, and std::stable_sort with it is undefined).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/records.h"

namespace vorn {

inline constexpr std::size_t kInsertionSortLimit = 20;

// Moves each element left past its neighbour while it comes strictly before it: a tie never
// moves past its tie, so equal elements keep their order. Safe for any comparison.
template <class T, class Before>
void stable_insertion_sort(std::vector<T>& items, Before before) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    for (std::size_t j = i; j > 0 && before(items[j], items[j - 1]); --j) {
      std::swap(items[j], items[j - 1]);
    }
  }
}

// `short_before` decides lists up to kInsertionSortLimit; `long_before` must be a strict weak
// order that agrees with it wherever `short_before` is consistent.
template <class T, class ShortBefore, class LongBefore>
void sort_stable(std::vector<T>& items, ShortBefore short_before, LongBefore long_before) {
  if (items.size() < 2) return;
  if (items.size() <= kInsertionSortLimit) {
    stable_insertion_sort(items, short_before);
  } else {
    std::stable_sort(items.begin(), items.end(), long_before);
  }
}

// Byte-wise ascending (std::string compares chars as unsigned bytes): no case folding, a
// prefix before the longer text.
template <class T, class Key>
void sort_by_text(std::vector<T>& items, Key key) {
  const auto before = [&](const T& a, const T& b) { return key(a) < key(b); };
  sort_stable(items, before, before);
}

// Highest score first. Short lists use a plain `>`, so a NaN compares equal to everything and
// stays where it is. Long lists put NaN scores after every number (ties among themselves).
template <class T>
void sort_by_score_descending(std::vector<T>& items) {
  sort_stable(
      items, [](const T& a, const T& b) { return a.second > b.second; },
      [](const T& a, const T& b) {
        return !std::isnan(a.second) && (std::isnan(b.second) || a.second > b.second);
      });
}

// Duplicate groups by the display path of each group's first photo.
// REQUIRES: no group is empty.
void sort_duplicate_groups(std::vector<std::vector<FileRecord>>& groups);

// Folder-tree children by `name`; Node is any record with a std::string `name`.
template <class Node>
void sort_tree_nodes(std::vector<Node>& nodes) {
  sort_by_text(nodes, [](const Node& node) -> const std::string& { return node.name; });
}

// Cached thumbnails oldest first by `mtime` (signed 64-bit, compared exactly); Entry is any
// record with an integer `mtime`.
template <class Entry>
void sort_cache_entries(std::vector<Entry>& entries) {
  const auto before = [](const Entry& a, const Entry& b) {
    return static_cast<int64_t>(a.mtime) < static_cast<int64_t>(b.mtime);
  };
  sort_stable(entries, before, before);
}

// (custom-tag name, score), highest score first.
void sort_tag_scores(std::vector<std::pair<std::string, float>>& scores);
// (file id, score), highest score first.
void sort_search_scores(std::vector<std::pair<int64_t, float>>& scores);

}  // namespace vorn
