// The corpus gate: every model file of the development corpus is opened the
// way the server opens documents (each project folder as one set of open
// documents) and must draw no error and no misplacement warning. A failure
// lists every offending diagnostic as "path:line:col code message".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lsp/analyse.h"
#include "support/corpus.h"
#include "support/schema_check.h"
#include "analysis/document_store.h"
#include "text/uri.h"

namespace sysmlls::lsp {
namespace {

namespace fs = std::filesystem;

// The project folders whose files import one another.
const char* const kProjects[] = {
    "kerml/src/examples", "sysml/src/examples", "sysml/src/training", "sysml/src/validation", "sysml.library",
};

std::string projectOf(const fs::path& root, const fs::path& file) {
  std::string rel = fs::relative(file, root).generic_string();
  for (const char* p : kProjects)
    if (rel.starts_with(std::string(p) + "/")) return p;
  return "";
}

TEST(CorpusGate, EveryCorpusFileParsesWithoutErrors) {
  auto root = testing::corpusRoot();
  if (!root) {
    if (std::getenv("CI")) FAIL() << "the corpus (shared/corpus/sysml-v2-release) is missing; CI needs it";
    GTEST_SKIP() << "the corpus (shared/corpus/sysml-v2-release beside the repository) is absent";
  }
  std::vector<fs::path> files = testing::corpusFiles();
  ASSERT_EQ(files.size(), 302u) << "the corpus should hold 302 model files";

  std::map<std::string, std::vector<fs::path>> byProject;
  for (const auto& f : files) byProject[projectOf(*root, f)].push_back(f);

  std::string offending;
  std::size_t clean = 0;
  for (const auto& [project, members] : byProject) {
    analysis::DocumentStore store;
    std::vector<std::pair<std::string, fs::path>> opened;
    for (const auto& f : members) {
      std::string uri = "file://" + f.generic_string();
      store.open(uri, testing::readWhole(f), 1);
      opened.emplace_back(uri, f);
    }
    for (const auto& [uri, path] : opened) {
      analysis::Document* doc = store.find(uri);
      ASSERT_NE(doc, nullptr);
      Json diagnostics = diagnosticsFor(*doc, {});
      bool ok = true;
      for (const Json& d : diagnostics) {
        std::string code = d.value("code", "");
        if (d.value("severity", 1) != 1 && code != "semantic.misplaced" && code != "internal.analysis-failed")
          continue;
        ok = false;
        offending += fs::relative(path, *root).generic_string() + ":" +
                     std::to_string(d["range"]["start"]["line"].get<int64_t>() + 1) + ":" +
                     std::to_string(d["range"]["start"]["character"].get<int64_t>() + 1) + " " + code + " " +
                     d.value("message", "") + "\n";
      }
      if (ok) ++clean;
    }
  }
  // The count of clean files only ever grows; all of them are clean today.
  EXPECT_EQ(clean, files.size());
  EXPECT_EQ(offending, "");
}

TEST(CorpusGate, EveryCorpusModelAndSymbolAnswerIsWellFormed) {
  auto root = testing::corpusRoot();
  if (!root) GTEST_SKIP() << "the corpus is absent";
  for (const auto& f : testing::corpusFiles()) {
    SCOPED_TRACE(f.generic_string());
    std::string uri = "file://" + f.generic_string();
    auto doc = analysis::parseDocument(uri, analysis::languageForUri(uri), testing::readWhole(f));
    auto problems = testing::SchemaChecker::modelResult().check(analysis::modelAnswer(*doc));
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems.front());
    EXPECT_TRUE(analysis::documentSymbols(*doc).is_array());
  }
}

}  // namespace
}  // namespace sysmlls::lsp
