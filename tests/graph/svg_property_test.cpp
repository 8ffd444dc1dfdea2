// Randomized checks of the layouts and the writers: automatically placed
// boxes never overlap, positions do not change between runs, and every
// document is well-formed XML whatever the texts hold.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "graph/svg_draw.h"
#include "svg_test_support.h"
#include "support/temp_dir.h"
#include "svg_xmllint.h"

namespace kavor::graph {
namespace {

using svgtest::attr;
using svgtest::makeEdge;
using svgtest::makeNode;

const std::vector<std::string> kTexts = {"a", "Engine", "x<y", "A & B", "\"quoted\"", "Ünïcödé", "\x01" "ctl",
                                         std::string(80, 'W'), "bad\xC3 utf8", "two words here and there"};

struct Box {
  std::string id;
  double x, y, w, h;
  bool automatic;
  std::set<std::string> ancestors;
};

bool overlap(const Box& a, const Box& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// A node of random content: heights from 22 (a pseudo state) to about 400.
Node randomNode(std::mt19937& rng, int i) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  Node n = makeNode("n" + std::to_string(i), pick(10) == 0 ? "pseudo_state" : (pick(2) ? "block" : "state"),
                    kTexts[pick(kTexts.size())] + std::to_string(i % 7));
  const std::size_t attributes = pick(14);
  for (std::size_t a = 0; a < attributes; ++a) items(n.Attributes).push_back(attr(kTexts[pick(kTexts.size())], "T"));
  if (pick(3) == 0) n.Doc = kTexts[pick(kTexts.size())] + " " + kTexts[pick(kTexts.size())];
  if (pick(4) == 0) items(n.Ports).push_back(Port{kTexts[pick(kTexts.size())]});
  if (pick(6) == 0) {
    Compartment c{"entry", std::vector<std::string>{kTexts[pick(kTexts.size())], std::string(90, 'e')}};
    items(n.Compartments).push_back(c);
  }
  return n;
}

struct RandomGraph {
  Graph graph;
  SVGOptions options;
};

// kind: "tree", "flow", "grid", "overview" or "saved".
RandomGraph randomGraph(std::mt19937& rng, const std::string& kind) {
  RandomGraph r;
  const int count = 1 + static_cast<int>(rng() % 300);
  std::vector<std::string> containers;
  for (int i = 0; i < count; ++i) {
    Node n = randomNode(rng, i);
    if (kind == "overview") {
      if (rng() % 5 == 0) n.Kind = rng() % 4 ? "package" : "boundary";
      if (!containers.empty() && rng() % 4 != 0) n.ParentID = containers[rng() % containers.size()];
      if (n.Kind == "package" || n.Kind == "boundary") containers.push_back(n.ID);
    }
    r.graph.Nodes.push_back(std::move(n));
  }
  const std::vector<std::string> flowKinds = {"transition", "flow", "association", "composition"};
  for (int i = 1; i < count; ++i) {
    if (kind == "tree") {
      // An ownership forest: every node owned at most once, by an earlier one.
      if (rng() % 5 != 0) {
        r.graph.Edges.push_back(makeEdge("n" + std::to_string(rng() % i), "composition", "n" + std::to_string(i)));
      }
    } else {
      for (int k = 0; k < 2; ++k) {
        r.graph.Edges.push_back(makeEdge("n" + std::to_string(rng() % count), flowKinds[rng() % flowKinds.size()],
                                         "n" + std::to_string(rng() % count), kTexts[rng() % kTexts.size()]));
      }
    }
  }
  r.options.Rendering = kind == "overview" || kind == "saved" ? "grid" : kind;
  r.options.PackageOverview = kind == "overview";
  if (kind == "saved") {
    for (int i = 0; i < count; ++i) {
      if (rng() % 2 == 0) r.options.Positions["n" + std::to_string(i)] = {double(rng() % 2000), double(rng() % 2000)};
    }
    // Stay below the share at which unsaved nodes are left out.
    while (r.options.Positions.size() >= 0.6 * count) r.options.Positions.erase(r.options.Positions.begin());
  }
  return r;
}

std::vector<Box> placedBoxes(const RandomGraph& r) {
  std::vector<Box> boxes;
  NodeRefs all = nodeRefs(r.graph);
  MeasureMap widths, heights;
  for (const Node* n : all) {
    widths[n->ID] = svgNodeWidthFor(*n);
    heights[n->ID] = svgNodeHeight(*n);
  }
  std::map<std::string, std::string> parentOf;
  for (const Node* n : all) parentOf[n->ID] = n->ParentID;
  auto ancestors = [&](std::string id) {
    std::set<std::string> out;
    while (!parentOf[id].empty() && out.insert(parentOf[id]).second) id = parentOf[id];
    return out;
  };
  if (r.options.PackageOverview) {
    ContainerOverview o = resolveContainerOverview(all, widths, heights, {}, {});
    for (const SVGContainerBox& b : o.boxes) boxes.push_back({b.ID, b.X, b.Y, b.Width, b.Height, true, ancestors(b.ID)});
    for (const Node* n : o.toDraw) {
      if (!o.positions.contains(n->ID)) continue;
      const NodePosition& p = o.positions[n->ID];
      boxes.push_back({n->ID, p.X, p.Y, widths[n->ID], heights[n->ID], true, ancestors(n->ID)});
    }
    return boxes;
  }
  ResolvedPositions p = resolvePositions(all, r.graph.Edges, r.options.Positions, r.options.Rendering);
  for (const Node* n : p.toDraw) {
    const NodePosition& at = p.positions[n->ID];
    boxes.push_back({n->ID, at.X, at.Y, widths[n->ID], heights[n->ID], !r.options.Positions.contains(n->ID), {}});
  }
  return boxes;
}

TEST(SVGProperties, AutomaticBoxesNeverOverlapAndRepeat) {
  std::mt19937 rng(20261214);
  for (std::string kind : {"tree", "flow", "grid", "overview", "saved"}) {
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(kind + " round " + std::to_string(round));
      RandomGraph r = randomGraph(rng, kind);
      std::vector<Box> boxes = placedBoxes(r);
      ASSERT_EQ(boxes.size(), r.graph.Nodes.size());
      for (std::size_t i = 0; i < boxes.size(); ++i) {
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
          const Box& a = boxes[i];
          const Box& b = boxes[j];
          if (!a.automatic && !b.automatic) continue;
          if (a.ancestors.contains(b.id) || b.ancestors.contains(a.id)) continue;
          ASSERT_FALSE(overlap(a, b)) << a.id << " and " << b.id;
        }
      }
      std::vector<Box> again = placedBoxes(r);
      for (std::size_t i = 0; i < boxes.size(); ++i) {
        ASSERT_EQ(boxes[i].x, again[i].x);
        ASSERT_EQ(boxes[i].y, again[i].y);
      }
    }
  }
}

TEST(SVGProperties, EveryDocumentIsWellFormed) {
  std::mt19937 rng(7);
  test::TempDir tmp;
  std::vector<std::string> files;
  int index = 0;
  auto save = [&](const std::string& svg) {
    files.push_back(tmp.write("doc" + std::to_string(index++) + ".svg", svg));
  };
  for (std::string kind : {"tree", "flow", "grid", "overview", "saved"}) {
    for (int round = 0; round < 3; ++round) {
      RandomGraph r = randomGraph(rng, kind);
      r.options.Title = kTexts[rng() % kTexts.size()];
      r.options.Frame = rng() % 2 == 0;
      r.options.FrameKindLabel = kTexts[rng() % kTexts.size()];
      r.options.NodeColours["n0"] = kTexts[rng() % kTexts.size()];
      SVGNote note;
      note.ID = kTexts[rng() % kTexts.size()];
      note.Text = kTexts[rng() % kTexts.size()] + "\n\n" + kTexts[rng() % kTexts.size()];
      note.Links = {"n0", "n1"};
      r.options.Notes.push_back(note);
      r.options.Images.push_back(SVGImage{kTexts[rng() % kTexts.size()], 0, 0, 0, 0, "", kTexts[rng() % kTexts.size()],
                                          ""});
      Annotation a;
      a.Anchor = kTexts[rng() % kTexts.size()];
      a.Kind = "comment";
      a.Name = kTexts[rng() % kTexts.size()];
      a.Text = kTexts[rng() % kTexts.size()];
      a.Targets = std::vector<AnnotationTarget>{{"n0", "n0", "n0"}};
      r.graph.Annotations = std::vector<Annotation>{a};
      auto svg = RenderSVG(&r.graph, r.options);
      ASSERT_TRUE(svg.has_value());
      save(*svg);
      r.options.Rendering = "table";
      save(*RenderSVG(&r.graph, r.options));
    }
  }
  for (int round = 0; round < 5; ++round) {
    Sequence s;
    s.Name = kTexts[rng() % kTexts.size()];
    s.Participants.emplace();
    s.Messages.emplace();
    for (int i = 0; i < 4; ++i) s.Participants->push_back({kTexts[rng() % kTexts.size()], kTexts[rng() % kTexts.size()]});
    for (int i = 0; i < 6; ++i) {
      s.Messages->push_back({kTexts[rng() % kTexts.size()], kTexts[rng() % kTexts.size()],
                             rng() % 5 ? kTexts[rng() % kTexts.size()] : "", kTexts[rng() % kTexts.size()], i});
    }
    save(*RenderSequenceSVG(s));
  }
  expectWellFormedXML(files);
}

}  // namespace
}  // namespace kavor::graph
