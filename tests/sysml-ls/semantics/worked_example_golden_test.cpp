// The worked example of the model format, answered in full with the standard
// library loaded: resolved `refs`, each element's own relationships and the
// model-wide ones, compared as a whole (key order included) with the golden
// file. The syntax-only answer of the same source has its own golden.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "analysis/analysis.h"
#include "analysis/parsed.h"
#include "analysis/workspace.h"
#include "semantics/library_support.h"
#include "support/corpus.h"
#include "support/schema_check.h"

namespace sysmlls::testing {
namespace {

using analysis::Json;

TEST(WorkedExampleGolden, ResolvedAnswerMatchesTheGoldenFile) {
  SYSML_LS_REQUIRE_LIBRARY();
  const std::string uri = "file:///fixtures/worked-example.sysml";
  const std::string text = readWhole(fixturePath("worked-example.sysml"));
  ASSERT_FALSE(text.empty());
  std::vector<analysis::Workspace::Doc> docs = {
      {analysis::parseDocument(uri, analysis::languageForUri(uri), text), true}};
  analysis::Workspace ws(docs, sharedLibrary());
  EXPECT_EQ(analysis::syntaxDiagnostics(*docs.front().parsed), Json::array());
  EXPECT_EQ(ws.semanticDiagnostics(*docs.front().parsed), Json::array());

  const Json model = ws.modelAnswer(*docs.front().parsed);
  for (const auto& problem : SchemaChecker::modelResult().check(model)) ADD_FAILURE() << problem;
  const Json golden = Json::parse(readWhole(fixturePath("worked-example.resolved.model.json")));
  // Set SYSML_LS_WRITE_GOLDEN to a path to get the answer written out for review.
  if (const char* out = std::getenv("SYSML_LS_WRITE_GOLDEN"); out && *out) std::ofstream(out) << model.dump(1) << "\n";
  EXPECT_EQ(model, golden) << model.dump(1);
}

}  // namespace
}  // namespace sysmlls::testing
