#include "server/handlers/file_graph.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "support/fake_analyzer.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::FakeAnalyzer;
using test::TempDir;
using Kind = FileGraphRefusal::Kind;

const char* const kModelFiles[] = {"kavor.manifest.json", "vehicle.sysml", "parts.sysml", "empty.sysml"};

void copyFixture(const TempDir& dir) {
  for (const char* name : kModelFiles) dir.write(name, test::readFixture(std::string("graph-model/") + name));
}

const graph::Node* nodeByFQN(const graph::Graph& g, const std::string& fqn) {
  for (const graph::Node& n : g.Nodes) {
    if (n.FQN == fqn) return &n;
  }
  return nullptr;
}

bool hasLink(const graph::Node& n, const std::string& kind, const std::string& target) {
  if (!n.Links) return false;
  for (const graph::Link& l : *n.Links) {
    if (l.Kind == kind && l.TargetFQN == target) return true;
  }
  return false;
}

TEST(FileGraph, Refusals) {
  TempDir model;
  copyFixture(model);
  TempDir broken;
  copyFixture(broken);
  broken.write("kavor.manifest.json", "{");
  const std::string vehicle = model.join("vehicle.sysml");
  const std::string gone = model.join("gone.sysml");

  struct Case {
    const char* name;
    std::function<void(FakeAnalyzer&)> script;
    std::string target;
    std::string context;
    Kind kind;
    std::string error;
  };
  const Case cases[] = {
      {"a manifest that is not JSON", [](FakeAnalyzer&) {}, broken.join("vehicle.sysml"), "", Kind::modelAccess,
       "parse kavor.manifest.json: invalid JSON at line 1, column 2: syntax error while parsing object key - "
       "unexpected end of input; expected string literal"},
      {"the analysis fails", [](FakeAnalyzer& a) { a.fileError = platform::Error("language server is not available"); },
       vehicle, "", Kind::analysis, "language server is not available"},
      {"the analysis runs past the deadline", [](FakeAnalyzer& a) { a.blockFile = true; }, vehicle, "",
       Kind::analysis, "context deadline exceeded"},
      {"no model for an internal structure", [](FakeAnalyzer& a) { a.noFileModel = true; }, vehicle, "Vehicle",
       Kind::ibdUnavailable, "no semantic model for this document"},
      {"an unknown part", [](FakeAnalyzer&) {}, vehicle, "Nope", Kind::ibdFailed, "part \"Nope\" not found"},
      {"no model and no symbols",
       [](FakeAnalyzer& a) {
         a.noFileModel = true;
         a.readsFile = false;
       },
       gone, "", Kind::mapping, "read source file: open " + gone + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAnalyzer analyzer(test::fixturePath("graph-model-recordings"));
    c.script(analyzer);
    auto [ctx, cancel] = platform::withTimeout(platform::Context(), std::chrono::milliseconds(50));
    auto out = buildFileGraph(ctx, analyzer, {c.target, c.context, model.path()});
    cancel();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, c.kind);
    EXPECT_EQ(out.error().error.message(), c.error);
  }
}

TEST(FileGraph, Graphs) {
  TempDir model;
  copyFixture(model);
  model.write("more.sysml", "package Parts {\n    part def Cylinder;\n}\n");
  TempDir alone;
  alone.write("parts.sysml", test::readFixture("graph-model/parts.sysml"));
  TempDir project;  // holds a refused workspace transaction
  project.write(".kavor/transactions-unresolved/r1/transaction.json",
                R"({"operationId":"op-1","phase":"presentation_committed","sourcePath":")" +
                    model.join("vehicle.sysml") +
                    R"(","layoutPath":"","layoutExists":false,"quarantineReason":"changed","quarantinedAt":"2026-01-31T09:05:00Z"})");

  struct Case {
    const char* name;
    std::string target;
    std::string context;
    std::vector<std::string> firstNodes;  // ids, in order
    std::optional<std::string> usedBy;    // a usages link Parts::Engine must carry
    std::vector<std::string> warnings;    // codes, in order
    std::size_t modelAnalyses;            // paths of the whole-model analysis; 0: none asked
  };
  // more.sysml has no recorded model: the whole-model analysis leaves it
  // out, and the graphs of the model's files say so.
  const Case cases[] = {
      {"a file of the model", model.join("parts.sysml"), "", {}, "Vehicles::Vehicle",
       {"model.file_not_analyzed", "namespace.indistinguishable_members", "workspace.recovery_refused"}, 4},
      {"a file alone", alone.join("parts.sysml"), "", {}, std::nullopt, {"workspace.recovery_refused"}, 0},
      {"an internal structure", model.join("vehicle.sysml"), "Vehicle",
       {"ibd::Vehicle::(self)", "ibd::Vehicle::engine", "ibd::Vehicle::wheels"}, std::nullopt,
       {"model.file_not_analyzed"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAnalyzer analyzer(test::fixturePath("graph-model-recordings"));
    auto out = buildFileGraph(platform::Context(), analyzer, {c.target, c.context, project.path()});
    ASSERT_TRUE(out) << out.error().error.message();
    const graph::Graph& g = **out;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.firstNodes.size() && i < g.Nodes.size(); ++i) ids.push_back(g.Nodes[i].ID);
    EXPECT_EQ(ids, c.firstNodes);
    if (c.usedBy) {
      const graph::Node* engine = nodeByFQN(g, "Parts::Engine");
      ASSERT_NE(engine, nullptr);
      EXPECT_TRUE(hasLink(*engine, "usages", *c.usedBy));
    } else if (const graph::Node* engine = nodeByFQN(g, "Parts::Engine")) {
      EXPECT_FALSE(hasLink(*engine, "usages", "Vehicles::Vehicle"));
    }
    std::vector<std::string> codes;
    if (g.Warnings) {
      for (const graph::GraphWarning& w : *g.Warnings) codes.push_back(w.Code);
    }
    EXPECT_EQ(codes, c.warnings);
    // The file is analysed once; a file alone is its whole model, which
    // that analysis gives.
    EXPECT_EQ(analyzer.fileCalls, 1);
    ASSERT_EQ(analyzer.modelRequests().size(), c.modelAnalyses > 0 ? 1u : 0u);
    if (c.modelAnalyses > 0) {
      EXPECT_EQ(analyzer.modelRequests()[0].size(), c.modelAnalyses);
    }
  }
}

// What a test compares of two graphs: node and edge identities and
// warning codes with their lines, in order.
std::vector<std::string> graphOutline(const graph::Graph& g) {
  std::vector<std::string> out;
  for (const graph::Node& n : g.Nodes) out.push_back("node " + n.ID);
  for (const graph::Edge& e : g.Edges) out.push_back("edge " + e.ID);
  if (g.Warnings) {
    for (const graph::GraphWarning& w : *g.Warnings) out.push_back(w.Code + " " + std::to_string(w.Line));
  }
  return out;
}

// The parts fixture, which has a recorded model, long enough that its
// lines are read ahead while it is analysed: comment lines after its end
// leave the model as recorded. `tail` goes after them.
std::string longParts(const std::string& tail) {
  std::string text = test::readFixture("graph-model/parts.sysml");
  for (int i = 0; i < 600; ++i) text += "// a comment line that only makes the file longer than a read ahead needs\n";
  return text + tail;
}

// Rewrites the file it analyses just before it answers, as a save during
// the analysis would.
class RewritingAnalyzer : public FakeAnalyzer {
 public:
  RewritingAnalyzer(std::string recordings, std::string text)
      : FakeAnalyzer(std::move(recordings)), text_(std::move(text)) {}
  platform::Result<lsp::AnalysisResult> AnalyzeFileForGraph(const platform::Context& ctx,
                                                            const std::string& path) override {
    auto out = FakeAnalyzer::AnalyzeFileForGraph(ctx, path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text_;
    return out;
  }

 private:
  std::string text_;
};

TEST(FileGraph, ALongFileGivesTheGraphOfTheTextItMaps) {
  TempDir shortDir;
  shortDir.write("parts.sysml", test::readFixture("graph-model/parts.sysml"));
  FakeAnalyzer plain(test::fixturePath("graph-model-recordings"));
  auto expected = buildFileGraph(platform::Context(), plain, {shortDir.join("parts.sysml"), "", shortDir.path()});
  ASSERT_TRUE(expected) << expected.error().error.message();
  const std::vector<std::string> outline = graphOutline(**expected);

  // The concern declared at the end is the only thing the texts' graphs
  // differ by: a warning that it is not carried.
  const std::string concern = "concern def Unheard;\n";
  struct Case {
    const char* name;
    std::string text;                    // the file when the request starts
    std::optional<std::string> rewrite;  // the file once the analysis ends
    bool warns;
  };
  const Case cases[] = {
      {"a long file", longParts(""), std::nullopt, false},
      {"a long file with a concern", longParts(concern), std::nullopt, true},
      {"a long file rewritten during its analysis", longParts(concern), longParts(""), false},
      {"a long file given a concern during its analysis", longParts(""), longParts(concern), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.write("parts.sysml", c.text);
    RewritingAnalyzer analyzer(test::fixturePath("graph-model-recordings"), c.rewrite.value_or(c.text));
    auto out = buildFileGraph(platform::Context(), analyzer, {target, "", dir.path()});
    ASSERT_TRUE(out) << out.error().error.message();
    std::vector<std::string> got = graphOutline(**out);
    const auto carried = std::find_if(got.begin(), got.end(), [](const std::string& line) {
      return line.starts_with("concern.not_carried");
    });
    EXPECT_EQ(carried != got.end(), c.warns);
    if (carried != got.end()) got.erase(carried);
    EXPECT_EQ(got, outline);
  }
}

}  // namespace
}  // namespace kavor::handlers
