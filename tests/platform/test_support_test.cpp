// The shared test utilities are themselves code that tests rely on: a wrong
// position or a folder left behind would mislead every test that uses them.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/annotated.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavor::test {
namespace {
namespace fs = std::filesystem;

TEST(Annotated, PointsAndRangesGiveBytesAndProtocolPositions) {
  const Annotated a = Annotated::parse("a^b[[c\xc3\xa9]]\n\xf0\x9f\x98\x80^x");
  EXPECT_EQ(a.text(), "abc\xc3\xa9\n\xf0\x9f\x98\x80x");
  ASSERT_EQ(a.points().size(), 2u);
  EXPECT_EQ(a.points()[0], 1u);
  EXPECT_EQ(a.points()[1], 10u);
  EXPECT_EQ(a.pointPositions(), (std::vector<Position>{{0, 1}, {1, 2}}));
  EXPECT_EQ(a.range(), (ByteRange{2, 5}));
  EXPECT_EQ(a.rangePosition(), (PositionRange{{0, 2}, {0, 4}}));
}

TEST(Annotated, NamesNestingAndPlainDollars) {
  struct Case {
    const char* input;
    std::string text;
    std::vector<size_t> points;                        // unnamed
    std::vector<ByteRange> ranges;                     // unnamed
    std::vector<std::pair<std::string, size_t>> named; // named points
    std::vector<std::pair<std::string, ByteRange>> namedRanges;
  };
  // Offsets count bytes of the text with markers and names removed: in the first row `T` stands at
  // byte 9 of `part x : T;`. Nested ranges are listed in the order they open, so {0, 5} comes
  // before {2, 3} although it closes last. In `[[a]]]` the first two closing brackets end the
  // range and the third stays as text.
  const Case cases[] = {
      {"$def^part $use[[x]] : ^T;", "part x : T;", {9}, {}, {{"def", 0}}, {{"use", {5, 6}}}},
      {"[[a [[b]] c]]", "a b c", {}, {{0, 5}, {2, 3}}, {}, {}},
      {"$o[[a $i[[b]] c]]", "a b c", {}, {}, {}, {{"o", {0, 5}}, {"i", {2, 3}}}},
      // A `$` that names nothing stays text.
      {"cost $ 5 and $x y ^", "cost $ 5 and $x y ", {18}, {}, {}, {}},
      {"^", "", {0}, {}, {}, {}},
      {"[[]]", "", {}, {{0, 0}}, {}, {}},
      {"$a^$a^x", "x", {}, {}, {{"a", 0}, {"a", 0}}, {}},
      {"[[a]]]", "a]", {}, {{0, 1}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Annotated a = Annotated::parse(c.input);
    EXPECT_EQ(a.text(), c.text);
    EXPECT_EQ(a.points(), c.points);
    EXPECT_EQ(a.ranges(), c.ranges);
    // One name may mark several places, as `$a^$a^x` does, so the expected offset is looked for
    // among the points of that name.
    for (const auto& [name, offset] : c.named) {
      SCOPED_TRACE(name);
      const auto all = a.points(name);
      EXPECT_NE(std::find(all.begin(), all.end(), offset), all.end());
    }
    for (const auto& [name, range] : c.namedRanges) {
      SCOPED_TRACE(name);
      EXPECT_EQ(a.range(name), range);
    }
  }
}

TEST(Annotated, PositionsCountUTF16UnitsPerLine) {
  struct Case {
    const char* input;
    Position want;
  };
  const Case cases[] = {
      {"^", {0, 0}},
      {"abc^", {0, 3}},
      {"abc\n^", {1, 0}},
      {"\n\n  ^x", {2, 2}},
      {"\xc3\xa9\xc3\xa9^", {0, 2}},               // two code points of two bytes
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80^", {0, 4}},  // two surrogate pairs
      {"x\r\n^y", {1, 0}},
      {"x\r^\ny", {0, 2}},
      {"\xff^", {0, 1}},  // an invalid byte counts as one unit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Annotated::parse(c.input).pointPosition(), c.want);
  }
}

// EXPECT_NONFATAL_FAILURE catches the failure its statement raises and passes when there is
// exactly one with the given words in it. Unbalanced brackets are reported by parse itself; a
// wrong number of points or ranges comes out when a single one is asked for.
TEST(Annotated, MalformedMarkersAreTestFailures) {
  EXPECT_NONFATAL_FAILURE(Annotated::parse("a]]b"), "closes no range");
  EXPECT_NONFATAL_FAILURE(Annotated::parse("a[[b"), "never closed");
  EXPECT_NONFATAL_FAILURE(Annotated::parse("^a^").point(), "2 points");
  EXPECT_NONFATAL_FAILURE(Annotated::parse("a").range("r"), "0 ranges named `r`");
}

TEST(TempDir, RemovedWithItsContentEvenReadOnly) {
  std::string kept;
  {
    TempDir tmp;
    kept = tmp.path();
    ASSERT_TRUE(fs::is_directory(kept));
    EXPECT_EQ(tmp.read(fs::path(tmp.write("a/b/c.txt", "hello")).lexically_relative(kept).string()), "hello");
    tmp.write("locked/inner/f", "x");
    // Mode 0 keeps the inner folder from being listed or entered, and 0500 keeps the entries of
    // the outer one from being removed, so the destructor at the end of this block has to lift
    // both to delete the tree. Root ignores these modes, so a run as root proves less.
    ASSERT_EQ(::chmod(tmp.join("locked/inner").c_str(), 0), 0);
    ASSERT_EQ(::chmod(tmp.join("locked").c_str(), 0500), 0);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, TwoAreDistinct) {
  TempDir a, b;
  EXPECT_NE(a.path(), b.path());
}

// A test that fails while holding a TempDir still leaves no folder behind.
std::string& lastTempPath() {
  // Static, because EXPECT_FATAL_FAILURE runs its statement where the local variables of the test
  // are out of reach.
  static std::string path;
  return path;
}
// FAIL() returns from the function at once, which is why it must be void, and tmp is destroyed on
// that way out. The path has to be noted before the failure.
void failHoldingTempDir() {
  TempDir tmp;
  tmp.write("f", "x");
  lastTempPath() = tmp.path();
  FAIL() << "deliberate";
}

TEST(TempDir, RemovedWhenTheTestFails) {
  EXPECT_FATAL_FAILURE(failHoldingTempDir(), "deliberate");
  // fs::exists is false for an empty path, so an unset path would pass the last check and prove
  // nothing.
  ASSERT_FALSE(lastTempPath().empty());
  EXPECT_FALSE(fs::exists(lastTempPath()));
}

TEST(Files, FixturesAndCorpus) {
  EXPECT_TRUE(fs::exists(sourceDir() + "/CMakeLists.txt"));
  EXPECT_EQ(fixturePath("graph/a.sysml"), sourceDir() + "/tests/fixtures/graph/a.sysml");
  // With KAVOR_CORPUS set the corpus may lie anywhere, so its place is checked only without it.
  if (std::getenv("KAVOR_CORPUS") == nullptr) {
    // Beside the clone when it is there, else the nearest one further up.
    const std::string beside = fs::path(sourceDir()).parent_path().string() + "/shared/corpus";
    if (fs::is_directory(beside)) {
      EXPECT_EQ(corpusDir(), beside);
    }
    EXPECT_TRUE(corpusDir().ends_with("/shared/corpus")) << corpusDir();
  }

  const std::string missing = missingFolderMessage("/nonexistent-kavor/corpus", "corpus folder");
  EXPECT_NE(missing.find("corpus folder /nonexistent-kavor/corpus"), std::string::npos) << missing;
  EXPECT_EQ(missingFolderMessage(sourceDir()), "");
}

TEST(Files, CorpusFilesWhenPresent) {
  KAVOR_REQUIRE_CORPUS();
  const auto files = corpusFiles();
  // An empty list would pass both the sort check and the loop below.
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
  for (const std::string& f : files) {
    const std::string ext = fs::path(f).extension().string();
    EXPECT_TRUE(ext == ".sysml" || ext == ".kerml") << f;
  }
}

}  // namespace
}  // namespace kavor::test
