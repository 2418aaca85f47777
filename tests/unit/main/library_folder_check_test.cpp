/*
 * Checks how a candidate folder relates to an existing one, with the answer given from the
 * candidate's side: "/a/b/c" lies inside "/a/b".
 */
#include "main/library_folder_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

TEST(FolderOverlap, compares_whole_components_only) {
  struct Case {
    std::string candidate;
    std::string existing;
    FolderOverlap expected;
  };
  // A shared text prefix is not enough: "/a/bc" begins with "/a/b", but its component "bc" differs
  // from "b". A doubled slash adds no component.
  const std::vector<Case> cases = {
      {"/a/b", "/a/b", FolderOverlap::kSame},     {"/a//b", "/a/b", FolderOverlap::kSame},
      {"/a/b/c", "/a/b", FolderOverlap::kInside}, {"/a/b/c/d", "/a", FolderOverlap::kInside},
      {"/a", "/a/b", FolderOverlap::kContains},   {"/a/bc", "/a/b", FolderOverlap::kNone},
      {"/a/b", "/a/bc", FolderOverlap::kNone},    {"/a/b2", "/a/b", FolderOverlap::kNone},
      {"/A/b", "/a/b", FolderOverlap::kNone},  // keys are case-sensitive here
      {"/x", "/a", FolderOverlap::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folder_overlap(c.candidate, c.existing), c.expected)
        << c.candidate << " vs " << c.existing;
  }
}

}  // namespace
}  // namespace vorn
