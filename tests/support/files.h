#pragma once
// Where tests find their inputs: small hand-written fixtures in the source
// tree (tests/fixtures), and the corpus of real SysML v2/KerML models kept
// beside the repository (../shared/corpus/ from its root), which is never
// copied into it.
//
//   TEST(Loader, ReadsTheWholeCorpus) {
//     KAVOR_REQUIRE_CORPUS();   // skips, naming the folder, when it is absent
//     for (const std::string& f : corpusFiles()) ...
//   }
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kavor::test {

// The repository root (absolute).
std::string sourceDir();
// tests/fixtures/<name> in the source tree. The file need not exist.
std::string fixturePath(std::string_view name);
// The content of a fixture; "" with a test failure when it cannot be read.
std::string readFixture(std::string_view name);

// Copies the fixture folder tests/fixtures/<name> (its files, not its
// sub-folders) into `folder`, which must exist; a failure is a test
// failure.
void copyFixtureFolder(std::string_view name, const std::string& folder);

// The corpus folder: the nearest shared/corpus/ above the repository root
// (../shared/corpus/ for a clone), or the folder named by the environment
// variable KAVOR_CORPUS when set.
std::string corpusDir();
// "" when `folder` is a readable folder, else the reason a test that needs
// it is skipped: "<what> <folder> is absent or unreadable; test skipped".
std::string missingFolderMessage(const std::string& folder, std::string_view what = "folder");
// Every .sysml and .kerml file under corpusDir(), sorted by path; empty when
// the corpus is absent.
std::vector<std::string> corpusFiles();

}  // namespace kavor::test

// Skips the current test, with a message naming the missing folder, when
// the corpus is not there.
#define KAVOR_REQUIRE_CORPUS()                                                  \
  do {                                                                          \
    const std::string kavorMissing_ =                                           \
        ::kavor::test::missingFolderMessage(::kavor::test::corpusDir(), "corpus folder"); \
    if (!kavorMissing_.empty()) GTEST_SKIP() << kavorMissing_;                  \
  } while (false)
