/*
 * Turns a graph into the list of diagrams that drawing tests walk. The other collectors obtain an
 * analysed graph from a program run and hand it to diagramsOf, which puts the general diagram
 * first and then tries each behaviour kind on its possible subjects. Names are built from the
 * caller's label, so that sumOver can report a failing check under the diagram it came from.
 */
#include "drawn_diagrams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "graph/behaviour_view.h"
#include "graph/svg_draw.h"
#include "recovery_harness.h"
#include "support/files.h"
#include "support/sysml_ls_model.h"
#include "support/temp_dir.h"

namespace kavor::graph::testing {

std::vector<DrawnDiagram> diagramsOf(const Graph& graph, const std::string& what) {
  std::vector<DrawnDiagram> out;
  DrawnDiagram general{what + " general", graph, {}, true};
  general.options.PackageOverview = std::any_of(graph.Nodes.begin(), graph.Nodes.end(),
                                                [](const Node& n) { return n.Kind == nodekind::Package; });
  out.push_back(std::move(general));
  NodesByID byID;
  // The map points into graph.Nodes, so the graph must stay unchanged while byID is used. For a
  // duplicate identifier the first node wins.
  for (const Node& n : graph.Nodes) byID.try_emplace(n.ID, &n);
  for (const BehaviourDiagramKind& kind : behaviourDiagramKinds()) {
    // Every name above a node of the kind that may be a subject: its
    // drawn owner, and each shorter name its identifier starts with (a
    // definition read from the text alone is no node of its own).
    std::set<std::string, std::less<>> subjects;
    for (const Node& n : graph.Nodes) {
      if (std::find(kind.nodeKinds.begin(), kind.nodeKinds.end(), n.Kind) == kind.nodeKinds.end()) continue;
      if (std::string_view owner = drawnOwner(n, byID); !owner.empty()) subjects.emplace(owner);
      std::string_view id = n.ID;
      // "A::B::c" adds "A::B" and then "A". An identifier without "::" adds nothing, and a leading
      // "::" ends the walk before an empty name is added.
      for (std::size_t at = id.rfind("::"); at != std::string_view::npos && at > 0; at = id.rfind("::")) {
        id = id.substr(0, at);
        subjects.emplace(id);
      }
    }
    for (const std::string& subject : subjects) {
      auto behaviour = BehaviourGraph(graph, kind.kind, subject);
      // The subjects are candidates, so one that yields no graph is passed over and is no failure.
      if (!behaviour) continue;
      DrawnDiagram d{what + " " + std::string(kind.name) + " " + subject, std::move(*behaviour), {}, false};
      d.options.Title = subject;
      out.push_back(std::move(d));
    }
  }
  return out;
}

std::vector<DrawnDiagram> analysedDiagrams(const std::string& binary, const std::string& name,
                                           const std::string& source) {
  kavor::test::TempDir dir;
  // The analysis reads the model by path, so dir has to live until diagramsOf has returned.
  return diagramsOf(analysedGraph(binary, dir.write("model.sysml", source), ""), name + " analysed");
}

std::vector<DrawnDiagram> demoDiagrams(const std::string& binary) {
  const std::filesystem::path demo = std::filesystem::path(kavor::test::sourceDir()) / "Demo";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(demo)) {
    if (entry.path().extension() == ".sysml") files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps the order of the diagrams the same from run to
  // run.
  std::sort(files.begin(), files.end());
  EXPECT_FALSE(files.empty()) << "no model files in " << demo;
  std::vector<DrawnDiagram> out;
  for (const auto& path : files) {
    for (DrawnDiagram& d : diagramsOf(analysedGraph(binary, path.string(), ""), path.filename().string())) {
      out.push_back(std::move(d));
    }
  }
  return out;
}

int sumOver(const std::vector<DrawnDiagram>& diagrams, const std::function<int(const DrawnDiagram&)>& check) {
  int sum = 0;
  for (const DrawnDiagram& d : diagrams) {
    // The trace lasts for one iteration, so a failure inside check names just its own diagram.
    SCOPED_TRACE(d.name);
    sum += check(d);
  }
  return sum;
}

std::vector<DrawnDiagram> corpusBehaviourDiagrams(const std::string& binary) {
  static const std::vector<std::string> kFiles = {
      "14. Action Definitions/Action Succession Example-2.sysml",
      "17. Control/Decision Example.sysml",
      "17. Control/Merge Example.sysml",
      "23. State Definitions/State Definition Example-1.sysml",
      "24. States/State Decomposition-2.sysml",
  };
  std::vector<DrawnDiagram> out;
  for (const std::string& file : kFiles) {
    const std::string path = kavor::test::corpusDir() + "/sysml-v2-release/sysml/src/training/" + file;
    for (DrawnDiagram& d : diagramsOf(analysedGraph(binary, path, kavor::test::corpusLibrary()), file)) {
      out.push_back(std::move(d));
    }
  }
  return out;
}

}  // namespace kavor::graph::testing
