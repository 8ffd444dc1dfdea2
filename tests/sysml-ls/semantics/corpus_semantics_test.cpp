// The whole corpus in one workspace with the standard library: no name stays
// unresolved, and no `refs` value names a library element.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis/parsed.h"
#include "analysis/workspace.h"
#include "sema/resolve.h"
#include "semantics/library_support.h"
#include "support/paths.h"
#include "text/uri.h"

namespace sysmlls::testing {
namespace {

using analysis::Json;

void collectRefs(const Json& elements, std::vector<std::string>& out) {
  for (const Json& e : elements) {
    const std::string refs = e.at("attributes").value("refs", "");
    std::size_t start = 0;
    while (!refs.empty() && start <= refs.size()) {
      std::size_t comma = refs.find(", ", start);
      out.push_back(refs.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 2;
    }
    collectRefs(e.at("children"), out);
  }
}

TEST(CorpusSemantics, EveryNameResolvesAndNoRefsNameTheLibrary) {
  SYSML_LS_REQUIRE_LIBRARY();
  const auto files = corpusFiles("sysml/src");
  ASSERT_FALSE(files.empty());
  const std::vector<analysis::Workspace::Doc> docs = openCorpusDocs(files);
  auto lib = sharedLibrary();
  analysis::Workspace ws(docs, lib);
  // Top-level names of the library that no corpus file declares.
  std::set<std::string> workspaceTop, libraryOnly;
  for (const auto& u : ws.index().units())
    for (const sema::Node* m : ws.index().rootOf(*u)->members) workspaceTop.insert(m->name);
  for (const auto& u : lib->index->units())
    for (const sema::Node* m : lib->index->rootOf(*u)->members)
      if (!workspaceTop.count(m->name)) libraryOnly.insert(m->name);
  ASSERT_TRUE(libraryOnly.count("ScalarValues"));

  std::size_t refsSeen = 0;
  for (const auto& d : docs) {
    SCOPED_TRACE(d.parsed->uri);
    for (const Json& diag : ws.semanticDiagnostics(*d.parsed)) {
      const std::string code = diag.at("code").get<std::string>();
      EXPECT_TRUE(code != "semantic.unresolved" && code != "semantic.unresolved-import") << diag.dump();
    }
    std::vector<std::string> refs;
    collectRefs(ws.modelAnswer(*d.parsed).at("elements"), refs);
    refsSeen += refs.size();
    for (const std::string& r : refs) {
      const std::string top = r.substr(0, r.find("::"));
      EXPECT_FALSE(libraryOnly.count(top)) << r;
    }
  }
  EXPECT_GT(refsSeen, 1000u);
}

// Each project folder loaded together with the library: no syntax error, and
// no more `semantic.unresolved` warnings than the checked-in baseline.
TEST(CorpusSemantics, ProjectFoldersAgainstTheBaseline) {
  SYSML_LS_REQUIRE_LIBRARY();
  std::map<std::string, std::vector<std::filesystem::path>> folders;
  for (const auto& f : corpusFiles("sysml/src")) folders[f.parent_path().string()].push_back(f);
  ASSERT_FALSE(folders.empty());
  std::size_t unresolved = 0, errors = 0;
  std::string list;
  for (const auto& [folder, files] : folders) {
    const std::vector<analysis::Workspace::Doc> docs = openCorpusDocs(files);
    analysis::Workspace ws(docs, sharedLibrary());
    for (const auto& d : docs) {
      for (const Json& diag : analysis::syntaxDiagnostics(*d.parsed)) {
        ++errors;
        ADD_FAILURE() << d.parsed->uri << ": " << diag.dump();
      }
      for (const Json& diag : ws.semanticDiagnostics(*d.parsed)) {
        if (diag.at("code") != "semantic.unresolved") continue;
        ++unresolved;
        list += d.parsed->uri + ":" + std::to_string(diag["range"]["start"]["line"].get<int64_t>() + 1) + " " +
                diag.at("message").get<std::string>() + "\n";
      }
    }
  }
  std::ifstream baselineFile(sourceDir() + "/tests/sysml-ls/corpus-unresolved-baseline.txt");
  std::size_t baseline = 0;
  ASSERT_TRUE(baselineFile >> baseline);
  std::printf("corpus: %zu folders, %zu semantic.unresolved warnings (baseline %zu)\n%s", folders.size(), unresolved,
              baseline, list.c_str());
  EXPECT_EQ(errors, 0u);
  EXPECT_LE(unresolved, baseline) << list;
}

}  // namespace
}  // namespace sysmlls::testing
