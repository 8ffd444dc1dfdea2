#pragma once
// The standard library of the corpus, loaded once per test binary. Tests
// that need it skip where the corpus is absent, and fail instead under CI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/parsed.h"
#include "analysis/workspace.h"
#include "support/corpus.h"
#include "text/uri.h"

namespace sysmlls::testing {

inline std::string libraryFolder() {
  auto root = corpusRoot();
  if (!root) return {};
  auto folder = *root / "sysml.library";
  return std::filesystem::is_directory(folder) ? folder.string() : std::string();
}

inline std::shared_ptr<const analysis::Library> sharedLibrary() {
  static std::shared_ptr<const analysis::Library> lib = [] {
    std::string folder = libraryFolder();
    return folder.empty() ? nullptr : analysis::loadLibrary(folder, nullptr);
  }();
  return lib;
}

// Corpus files as open documents of one workspace, under their file URIs.
inline std::vector<analysis::Workspace::Doc> openCorpusDocs(const std::vector<std::filesystem::path>& files) {
  std::vector<analysis::Workspace::Doc> docs;
  for (const auto& f : files) {
    const std::string uri = text::fileUri(f.string());
    docs.push_back({analysis::parseDocument(uri, analysis::languageForUri(uri), readWhole(f)), true});
  }
  return docs;
}

}  // namespace sysmlls::testing

// Skips the test (or fails it under CI) when the standard library is absent.
#define SYSML_LS_REQUIRE_LIBRARY()                                                          \
  do {                                                                                      \
    if (!::sysmlls::testing::sharedLibrary()) {                                             \
      if (std::getenv("CI")) FAIL() << "the corpus's sysml.library is missing under CI";    \
      GTEST_SKIP() << "the corpus's sysml.library is absent (../shared/corpus)";            \
    }                                                                                       \
  } while (0)
