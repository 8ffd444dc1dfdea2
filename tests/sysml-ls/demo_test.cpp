// The demonstration model the project ships is the first thing a new user
// opens: with the standard library found, the language server finds nothing
// to say about any of its files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "semantics/library_support.h"
#include "support/paths.h"
#include "transcript/child.h"

namespace sysmlls::testing {
namespace {

namespace fs = std::filesystem;

TEST(Demo, ChecksWithoutAFindingWithTheStandardLibrary) {
  const std::string library = libraryFolder();
  if (library.empty()) {
    if (std::getenv("CI")) FAIL() << "the corpus's sysml.library is missing under CI";
    GTEST_SKIP() << "no sysml.library in shared/corpus above the checkout: the demo is not checked with the "
                    "standard library";
  }
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(fs::path(sourceDir()) / "Demo")) {
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".sysml" || ext == ".kerml")) files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 5u) << "the demo's model files";
  std::vector<std::string> argv = {bundleDir() + "/sysml-ls", "check", "--library", library};
  argv.insert(argv.end(), files.begin(), files.end());
  const RunResult r = runProgram(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "") << "findings in the demo";
}

}  // namespace
}  // namespace sysmlls::testing
