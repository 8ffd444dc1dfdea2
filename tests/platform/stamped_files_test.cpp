#include "platform/stamped_files.h"

#include <gtest/gtest.h>

#include <string>

namespace kavor::platform {
namespace {

// The value kept for `path` under `s`, or "" when there is none.
std::string held(const StampedFiles<std::string>& kept, const std::string& path, const FileStamp& s) {
  auto value = kept.get(path, s);
  return value ? *value : "";
}

FileStamp stamp(std::int64_t size, std::int64_t modified = 1, std::uint64_t inode = 7) {
  return FileStamp{size, modified, inode};
}

TEST(StampedFiles, GivesWhatWasKeptOnlyUnderTheSameStamp) {
  StampedFiles<std::string> kept(8, 100);
  kept.put("/m/a.sysml", stamp(10), "A", 10);
  EXPECT_EQ(held(kept, "/m/a.sysml", stamp(10)), "A");
  EXPECT_EQ(held(kept, "/m/b.sysml", stamp(10)), "");
  for (const FileStamp& other : {stamp(11), stamp(10, 2), stamp(10, 1, 8)}) {
    EXPECT_EQ(held(kept, "/m/a.sysml", other), "") << "size, time and inode each tell a change";
  }
  kept.put("/m/a.sysml", stamp(12), "A2", 12);
  EXPECT_EQ(held(kept, "/m/a.sysml", stamp(10)), "");
  EXPECT_EQ(held(kept, "/m/a.sysml", stamp(12)), "A2");
}

// Past either bound the set starts afresh; a value heavier than the whole
// bound is not kept at all.
TEST(StampedFiles, StaysWithinItsBounds) {
  StampedFiles<std::string> byFiles(2, 1000);
  byFiles.put("/a", stamp(1), "a", 1);
  byFiles.put("/b", stamp(1), "b", 1);
  byFiles.put("/b", stamp(2), "b2", 1);  // replacing takes no room
  EXPECT_EQ(held(byFiles, "/a", stamp(1)), "a");
  byFiles.put("/c", stamp(1), "c", 1);
  EXPECT_EQ(held(byFiles, "/a", stamp(1)), "");
  EXPECT_EQ(held(byFiles, "/c", stamp(1)), "c");

  StampedFiles<std::string> byWeight(100, 10);
  byWeight.put("/a", stamp(1), "a", 6);
  byWeight.put("/a", stamp(2), "a2", 6);  // the old weight goes with the old value
  EXPECT_EQ(held(byWeight, "/a", stamp(2)), "a2");
  byWeight.put("/b", stamp(1), "b", 5);
  EXPECT_EQ(held(byWeight, "/a", stamp(2)), "");
  EXPECT_EQ(held(byWeight, "/b", stamp(1)), "b");
  byWeight.put("/huge", stamp(1), "h", 11);
  EXPECT_EQ(held(byWeight, "/huge", stamp(1)), "");
  EXPECT_EQ(held(byWeight, "/b", stamp(1)), "b");
}

}  // namespace
}  // namespace kavor::platform
