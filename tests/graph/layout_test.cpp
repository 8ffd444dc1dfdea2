/*
 * Checks how a rendering text becomes a layout kind and where the tree, flow and grid layouts then
 * put each node. The layouts take references to nodes plus edges and return positions by node
 * identifier, which wrapRows can break into narrower rows. Expected coordinates are exact, so a
 * changed gap or box height shows up here.
 */
#include "graph/layout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "svg_test_support.h"

namespace kavor::graph {
namespace {

using svgtest::attr;
using svgtest::makeEdge;
using svgtest::makeNode;
using svgtest::refs;

TEST(Layout, RenderingTokens) {
  struct Case {
    std::string text, token;
  };
  // Several texts hold more than one hint, so precedence matters: "state table" gives "flow", not
  // "table". The word "grid" itself means a table, while the token "grid" comes from
  // "Interconnection". Blank and unknown texts both give "auto".
  const Case cases[] = {{"asElementTable", "table"}, {"asTreeDiagram", "tree"}, {"Interconnection", "grid"},
                        {"StateMachine", "flow"},    {"", "auto"},              {"  ", "auto"},
                        {"state table", "flow"},     {"grid", "table"},         {"browser", "tree"},
                        {"something", "auto"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(renderingToken(c.text), c.token);
  }
  Graph states;
  states.Nodes.push_back(makeNode("s", "state"));
  Graph parts;
  parts.Nodes.push_back(makeNode("p", "usage"));
  // With no text the nodes decide: a state node gives "flow", a usage or no graph at all gives
  // "grid". A text that names a kind wins over the nodes, as the last check shows.
  EXPECT_EQ(RenderingKindFor("", &states), "flow");
  EXPECT_EQ(RenderingKindFor("", &parts), "grid");
  EXPECT_EQ(RenderingKindFor("", nullptr), "grid");
  EXPECT_EQ(RenderingKindFor("asTreeDiagram", &states), "tree");
}

TEST(Layout, EmptyInputGivesNoPositions) {
  for (std::string kind : {"tree", "flow", "grid"}) EXPECT_TRUE(autoLayout({}, {}, kind).empty()) << kind;
}

TEST(Layout, Tree) {
  std::vector<Node> nodes = {makeNode("root"), makeNode("a"), makeNode("b"), makeNode("second")};
  std::vector<Edge> edges = {makeEdge("root", "composition", "a"), makeEdge("root", "composition", "b")};
  PositionMap p = layoutTree(refs(nodes), edges);
  // Siblings stand 300 apart and their parent is centred over them, (0 + 300) / 2 = 150. "second"
  // has no incoming edge, so it is another root in the top row, clear of the first tree.
  EXPECT_EQ(p["a"], (NodePosition{0, 210}));
  EXPECT_EQ(p["b"], (NodePosition{300, 210}));
  EXPECT_EQ(p["root"], (NodePosition{150, 0}));
  EXPECT_EQ(p["second"], (NodePosition{900, 0}));

  // A tall parent pushes its children's row down (never over the box).
  for (int i = 0; i < 12; ++i) items(nodes[0].Attributes).push_back(attr("a" + std::to_string(i)));
  p = layoutTree(refs(nodes), edges);
  // The box with twelve attributes is 268 high and 40 is the gap under it; the usual row step of
  // 210 would put the children inside the box.
  EXPECT_EQ(p["a"].Y, 268 + 40);
}

TEST(Layout, Flow) {
  // a -> b -> a has no entry: the first by name starts.
  std::vector<Node> cycle = {makeNode("b", "state"), makeNode("a", "state")};
  // "b" comes first in the input, yet "a" must take row 0, so the start does not depend on input
  // order.
  PositionMap p =
      layoutFlow(refs(cycle), {makeEdge("a", "transition", "b"), makeEdge("b", "transition", "a")});
  EXPECT_EQ(p["a"].Y, 0);
  EXPECT_EQ(p["b"].Y, 160);

  // A root r -> s; a separate cycle x <-> y stays in row 0 beside r.
  std::vector<Node> nodes = {makeNode("r", "state"), makeNode("s", "state"), makeNode("x", "state"),
                             makeNode("y", "state")};
  p = layoutFlow(refs(nodes), {makeEdge("r", "transition", "s"), makeEdge("x", "transition", "y"),
                               makeEdge("y", "transition", "x")});
  EXPECT_EQ(p["r"], (NodePosition{0, 0}));
  EXPECT_EQ(p["x"], (NodePosition{310, 0}));
  EXPECT_EQ(p["y"], (NodePosition{620, 0}));
  // Row 0 runs from 0 to 620, and the lone node of row 1 sits at its middle, 310.
  EXPECT_EQ(p["s"], (NodePosition{310, 160}));
}

TEST(Layout, WrappedRowsFitTheirWidthAndKeepTheirOrder) {
  // Two rows of five, 300 apart, the second 210 below the first.
  std::vector<Node> nodes;
  PositionMap laid;
  for (int row = 0; row < 2; ++row) {
    for (int i = 0; i < 5; ++i) {
      nodes.push_back(makeNode("n" + std::to_string(row) + std::to_string(i)));
      laid[nodes.back().ID] = NodePosition{300.0 * i, 210.0 * row};
    }
  }
  const double width = svgNodeWidthFor(nodes[0]);
  struct Case {
    double maxWidth;
    std::size_t rowsEach;
  };
  // rowsEach is how many rows one row of five becomes. At 300 + width two nodes fit exactly, so
  // five need three rows; at width + 1 there is room for one, giving five. A limit of 10 is
  // narrower than a node and still leaves one node a row.
  for (const Case& c : {Case{5000, 1}, Case{700, 3}, Case{300 + width, 3}, Case{width + 1, 5}, Case{10, 5}}) {
    SCOPED_TRACE(c.maxWidth);
    PositionMap p = wrapRows(refs(nodes), laid, c.maxWidth);
    ASSERT_EQ(p.size(), nodes.size());
    std::map<double, std::vector<double>> rows;
    // Nodes are visited in reading order, so front() is the leftmost and back() the rightmost of a
    // row as long as the order check below holds.
    for (const Node& n : nodes) rows[p[n.ID].Y].push_back(p[n.ID].X);
    EXPECT_EQ(rows.size(), 2 * c.rowsEach);
    for (const auto& [top, xs] : rows) {
      // A single node cannot be split, so a row may be as wide as one node even where the limit is
      // less.
      EXPECT_LE(xs.back() + width - xs.front(), std::max(c.maxWidth, width)) << top;
    }
    // Reading order holds: each node after the one before it, and the
    // second row wholly under the first.
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      const NodePosition& a = p[nodes[i - 1].ID];
      const NodePosition& b = p[nodes[i].ID];
      EXPECT_TRUE(b.Y > a.Y || (b.Y == a.Y && b.X > a.X)) << nodes[i].ID;
    }
  }
}

TEST(Layout, GridAndNameOrder) {
  std::vector<Node> nodes;
  for (std::string id : {"e", "d", "c", "b", "a"}) nodes.push_back(makeNode(id));
  for (int i = 0; i < 12; ++i) items(nodes[3].Attributes).push_back(attr("a" + std::to_string(i)));  // "b" tall
  // The input is in reverse, so the positions also prove the sorting. Three columns stand 320
  // apart, and the second row starts below the tallest box of the first: 268 for "b" plus a gap of
  // 70.
  PositionMap p = layoutGrid(refs(nodes));
  EXPECT_EQ(p["a"], (NodePosition{0, 0}));
  EXPECT_EQ(p["b"], (NodePosition{320, 0}));
  EXPECT_EQ(p["c"], (NodePosition{640, 0}));
  EXPECT_EQ(p["d"], (NodePosition{0, 268 + 70}));
  EXPECT_EQ(p["e"], (NodePosition{320, 268 + 70}));

  std::vector<Node> same = {makeNode("z", "block", "Same"), makeNode("y", "block", "Same"),
                            makeNode("x", "block", "Other")};
  // "Other" sorts before "Same"; the two equal names are then ordered by identifier, "y" before
  // "z", which keeps the result independent of the input order.
  NodeRefs sorted = sortedByName(refs(same));
  EXPECT_EQ(sorted[0]->ID, "x");
  EXPECT_EQ(sorted[1]->ID, "y");
  EXPECT_EQ(sorted[2]->ID, "z");
}

}  // namespace
}  // namespace kavor::graph
