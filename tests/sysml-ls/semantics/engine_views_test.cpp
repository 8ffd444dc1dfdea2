// The views the engine collects from our model answers: for a fixture that
// exposes with "::*", "::**" and "[filter]", filters, renders by name and by
// a rendering usage, and types a view by a view definition; and for the
// training models of viewpoints and filtering, which declare no view at all
// (a viewpoint, a package filter and an import filter make none). A view
// usage carries only its own exposes, filters and rendering, never its
// definition's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The engine's protocol records first: the readers' headers name them.
#include "../../../src/lsp/protocol.h"
#include "../../../src/graph/viewpoint.h"
#include "../../../src/platform/json.h"
#include "analysis/parsed.h"
#include "analysis/workspace.h"
#include "semantics/library_support.h"
#include "support/corpus.h"
#include "text/uri.h"

namespace sysmlls::testing {
namespace {

using analysis::Json;

std::string joined(const kavor::platform::List<std::string>& list) {
  std::string out;
  if (!list) return out;
  for (const std::string& s : *list) out += (out.empty() ? "" : " | ") + s;
  return out;
}

// One line per view of each document, as the engine collects them from the
// document's model answer over the workspace of all of them.
std::vector<std::string> viewsOf(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<analysis::Workspace::Doc> docs;
  for (const auto& [uri, text] : files) {
    docs.push_back({analysis::parseDocument(uri, analysis::languageForUri(uri), text), true});
  }
  analysis::Workspace ws(docs, sharedLibrary());
  std::vector<std::string> out;
  for (const auto& d : docs) {
    if (sharedLibrary()) {
      EXPECT_EQ(ws.semanticDiagnostics(*d.parsed), Json::array()) << d.parsed->uri;
    }
    const std::string body = ws.modelAnswer(*d.parsed).dump(-1, ' ', false, Json::error_handler_t::replace);
    auto model = kavor::platform::decodeJSON<kavor::lsp::ModelResult>(body);
    EXPECT_TRUE(model.has_value()) << (model ? "" : model.error().message());
    if (!model) return out;
    EXPECT_TRUE(model->Elements && !model->Elements->empty()) << d.parsed->uri;
    std::string got;
    if (auto views = kavor::graph::collectViews(&*model)) {
      for (const auto& v : *views) {
        got += v.FQN + " line " + std::to_string(v.Line) + " [" + v.Definition + "] exposes " + joined(v.Exposes) +
               "; filters " + joined(v.Filters) + "; render " + v.Rendering + "\n";
      }
    }
    out.push_back(got);
  }
  return out;
}

TEST(EngineViews, Fixture) {
  const std::string text = readWhole(fixturePath("views.sysml"));
  ASSERT_FALSE(text.empty());
  const std::vector<std::string> views = viewsOf({{"file:///m/views.sysml", text}});
  ASSERT_EQ(views.size(), 1u);
  // TableOnly exposes nothing and the unnamed view has no name: neither is
  // collected.
  EXPECT_EQ(views[0],
            "Site::StructureView line 10 [] exposes vehicle::**; filters @Safety; render asTreeDiagram\n"
            "Site::structure line 16 [StructureView] exposes vehicle::* | Parts List::*[@Safety]; filters @Safety and "
            "(as Safety).isMandatory | @SysML::PartUsage; render TreeRendering\n"
            "Site::Nested::engine only line 25 [] exposes Site::vehicle::engine; filters ; render plain\n");
}

TEST(EngineViews, TrainingViewpointsAndFilteringDeclareNoView) {
  SYSML_LS_REQUIRE_LIBRARY();
  const std::vector<std::string> files = {
      "sysml/src/training/42. Views/Viewpoint Example.sysml",
      "sysml/src/training/40. Filtering/Filtering Example-1.sysml",
      "sysml/src/training/40. Filtering/Filtering Example-2.sysml",
  };
  auto root = corpusRoot();
  ASSERT_TRUE(root.has_value());
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const auto path = *root / f;
    if (!std::filesystem::is_regular_file(path)) {
      if (std::getenv("CI")) FAIL() << "missing from the corpus";
      GTEST_SKIP() << f << " is absent from the corpus";
    }
    const std::vector<std::string> views = viewsOf({{text::fileUri(path.string()), readWhole(path)}});
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0], "");
  }
}

}  // namespace
}  // namespace sysmlls::testing
