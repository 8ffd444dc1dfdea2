/*
 * Turns nodes and edges into positions by one of three layouts: a centred tree, a layered flow or
 * a square grid. A rendering text is reduced to a token, then to a drawing kind, and autoLayout
 * picks the layout from that kind. resolvePositions keeps saved positions and calls autoLayout for
 * the rest when too few are saved. Each layout keeps the first node of a repeated identifier and
 * sorts by name before placing. The helper tables hold pointers and string views into the caller's
 * nodes and edges, so these must stay alive and unchanged during a call.
 */
#include "graph/layout.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/unicode.h"

namespace kavor::graph {

namespace {

constexpr double kTreeColumn = 300;
constexpr double kTreePitch = 210;
constexpr double kFlowPitch = 160;
constexpr double kFlowGap = 80;
constexpr double kGridColumn = 320;
constexpr double kGridRowGap = 70;
constexpr double kRowClearance = 40;
constexpr double kUnsavedBlockGap = 220;

// The given nodes, each identifier once (its first node), with an index.
struct NodeSet {
  NodeRefs unique;
  std::unordered_map<std::string_view, const Node*> byID;
};

// The keys are views of the nodes' own ID strings, so the set must not outlive the nodes. emplace
// refuses an identifier it already holds, which is how the first node wins.
NodeSet indexNodes(const NodeRefs& nodes) {
  NodeSet set;
  set.byID.reserve(nodes.size());
  for (const Node* n : nodes) {
    if (set.byID.emplace(n->ID, n).second) set.unique.push_back(n);
  }
  return set;
}

bool contains(std::initializer_list<std::string_view> words, std::string_view text) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// Row tops for rows whose tallest nodes are `tallest`: each row starts
// `pitch` below the one before, or lower when the row above is taller.
std::vector<double> rowTops(const std::vector<double>& tallest, double pitch) {
  // With heights 200 and 50 and a pitch of 210, the second row starts at max(210, 200 + 40) = 240.
  // The last height is never read, as no row follows it.
  std::vector<double> tops(tallest.size(), 0);
  for (std::size_t k = 1; k < tallest.size(); ++k) {
    tops[k] = tops[k - 1] + std::max(pitch, tallest[k - 1] + kRowClearance);
  }
  return tops;
}

}  // namespace

NodeRefs nodeRefs(const Graph& graph) {
  NodeRefs refs;
  refs.reserve(graph.Nodes.size());
  for (const Node& n : graph.Nodes) refs.push_back(&n);
  return refs;
}

std::string renderingToken(std::string_view rendering) {
  std::string t = platform::lowerUnicode(platform::trimSpace(rendering));
  if (t.empty()) return "auto";
  // The order of these tests decides texts that match several groups, and words match inside
  // longer ones: "interaction table" contains "action", so it gives "flow" before "table" is
  // tried.
  if (contains({"tree", "browser"}, t)) return "tree";
  if (contains({"state", "transition", "action", "flow"}, t)) return "flow";
  if (contains({"table", "grid"}, t)) return "table";
  if (contains({"interconnection", "connection", "general", "geometry"}, t)) return "grid";
  return "auto";
}

bool graphHasFlow(const Graph& graph) {
  for (const Node& n : graph.Nodes) {
    if (n.Kind == nodekind::Fork || n.Kind == nodekind::State || n.Kind == nodekind::Action ||
        n.Kind == nodekind::Decision || n.Kind == nodekind::PseudoState) {
      return true;
    }
  }
  for (const Edge& e : graph.Edges) {
    if (e.Kind == edgekind::Transition || e.Kind == edgekind::ActionSuccession) return true;
  }
  return false;
}

std::string RenderingKindFor(std::string_view rendering, const Graph* graph) {
  std::string token = renderingToken(rendering);
  if (token != "auto") return token;
  if (graph != nullptr && graphHasFlow(*graph)) return "flow";
  return "grid";
}

NodeRefs sortedByName(const NodeRefs& nodes) {
  NodeRefs out = nodes;
  // The ID breaks ties between equal names, so nodes with distinct identifiers get the same order
  // whatever order they came in.
  std::stable_sort(out.begin(), out.end(), [](const Node* a, const Node* b) {
    if (a->Name != b->Name) return a->Name < b->Name;
    return a->ID < b->ID;
  });
  return out;
}

PositionMap autoLayout(const NodeRefs& nodes, const std::vector<Edge>& edges, std::string_view kind) {
  if (kind == "flow") return layoutFlow(nodes, edges);
  if (kind == "tree") return layoutTree(nodes, edges);
  // "table" has no layout of its own here and ends up in the grid, as does an unknown kind.
  return layoutGrid(nodes);
}

PositionMap layoutTree(const NodeRefs& nodes, const std::vector<Edge>& edges) {
  NodeSet set = indexNodes(nodes);
  std::unordered_map<std::string_view, std::vector<std::string_view>> children;
  std::unordered_set<std::string_view> hasParent;
  for (const Edge& e : edges) {
    if (e.Kind != edgekind::Composition && e.Kind != edgekind::Aggregation) continue;
    auto s = set.byID.find(e.Source);
    auto t = set.byID.find(e.Target);
    if (s == set.byID.end() || t == set.byID.end()) continue;
    std::vector<std::string_view>& list = children[s->first];
    // The same pair can be joined by both a composition and an aggregation. Listing the child
    // twice would place it twice and use up an extra column.
    if (std::find(list.begin(), list.end(), t->first) == list.end()) list.push_back(t->first);
    hasParent.insert(t->first);
  }

  struct Place {
    double x = 0;
    std::size_t depth = 0;
  };
  std::unordered_map<std::string_view, Place> placed;
  double leaves = 0;
  // Places a subtree and returns the x of its root. Leaves take columns from left to right, and a
  // parent sits midway between its first and last child: three leaves at 0, 300 and 600 put their
  // parent at 300.
  auto place = [&](auto& self, std::string_view id, std::size_t depth) -> double {
    // Marks the node before descending, so that its descendants leave it out of their children and
    // a cycle ends. The real position is written once the children are known.
    placed[id];
    std::vector<std::string_view> kids;
    if (auto it = children.find(id); it != children.end()) {
      for (std::string_view k : it->second) {
        // A child that another branch has already placed does not count, so a node whose children
        // are all taken becomes a leaf.
        if (!placed.contains(k)) kids.push_back(k);
      }
    }
    double x = 0;
    if (kids.empty()) {
      x = kTreeColumn * leaves;
      leaves += 1;
    } else {
      double first = self(self, kids.front(), depth + 1);
      double last = first;
      for (std::size_t i = 1; i < kids.size(); ++i) last = self(self, kids[i], depth + 1);
      x = (first + last) / 2;
    }
    placed[id] = Place{x, depth};
    return x;
  };

  // Roots go first, in name order. The extra leaf after each tree leaves one empty column: a tree
  // with leaves at 0 and 300 makes the next one start at 900.
  NodeRefs sorted = sortedByName(set.unique);
  for (const Node* n : sorted) {
    if (hasParent.contains(n->ID) || placed.contains(n->ID)) continue;
    place(place, n->ID, 0);
    leaves += 1;
  }
  // Nodes still unplaced have no root above them because they hang on a cycle. The first by name
  // serves as root: with A owning B and B owning A, A gets depth 0 and B depth 1.
  for (const Node* n : sorted) {
    if (placed.contains(n->ID)) continue;
    place(place, n->ID, 0);
    leaves += 1;
  }

  // Depth rows are shared by all trees, so one tall node pushes down the next depth everywhere.
  // Every node has been placed by now, so the lookups below find real entries.
  std::vector<double> tallest;
  for (const Node* n : set.unique) {
    std::size_t d = placed[n->ID].depth;
    if (tallest.size() <= d) tallest.resize(d + 1, 0);
    tallest[d] = std::max(tallest[d], svgNodeHeight(*n));
  }
  std::vector<double> tops = rowTops(tallest, kTreePitch);
  PositionMap out;
  for (const Node* n : set.unique) {
    const Place& p = placed[n->ID];
    out[n->ID] = NodePosition{p.x, tops[p.depth]};
  }
  return out;
}

// Wider than the edge test in graphHasFlow: flow and succession-flow edges shape the layers, but
// do not by themselves make a graph count as a flow.
bool isFlowEdgeKind(std::string_view kind) {
  return kind == edgekind::Transition || kind == edgekind::ActionSuccession || kind == edgekind::Flow ||
         kind == edgekind::SuccessionFlow;
}

std::vector<NodeRefs> flowLayers(const NodeRefs& nodes, const std::vector<FlowLink>& links) {
  NodeSet set = indexNodes(nodes);
  std::unordered_map<std::string_view, int> inDegree;
  std::unordered_map<std::string_view, std::vector<std::string_view>> successors;
  for (const FlowLink& link : links) {
    auto s = set.byID.find(link.first);
    auto t = set.byID.find(link.second);
    if (s == set.byID.end() || t == set.byID.end()) continue;
    successors[s->first].push_back(t->first);
    // Repeated links are counted again without effect, since only a zero count is tested and a
    // layered successor is skipped. A link from a node to itself keeps that node from being a
    // start.
    ++inDegree[t->first];
  }

  // Where the flow starts goes first, so its successors follow it down.
  NodeRefs sorted = sortedByName(set.unique);
  std::stable_partition(sorted.begin(), sorted.end(), [](const Node* n) { return isInitialNode(*n); });
  std::unordered_map<std::string_view, std::size_t> layer;
  std::deque<std::string_view> queue;
  for (const Node* n : sorted) {
    if (inDegree[n->ID] == 0) {
      layer[n->ID] = 0;
      queue.push_back(n->ID);
    }
  }
  // When every node has an incoming link, the flow is entered at the first in sorted order, an
  // initial node if there is one. Otherwise the walk would have nowhere to begin.
  if (queue.empty() && !sorted.empty()) {
    layer[sorted.front()->ID] = 0;
    queue.push_back(sorted.front()->ID);
  }
  while (!queue.empty()) {
    std::string_view front = queue.front();
    queue.pop_front();
    std::size_t next = layer[front] + 1;
    if (auto it = successors.find(front); it != successors.end()) {
      for (std::string_view s : it->second) {
        // The first visit fixes the layer, so a node lies at its shortest distance from a start,
        // and cycles end. With A to B, B to C and A to C, both B and C land in layer 1.
        if (layer.contains(s)) continue;
        layer[s] = next;
        queue.push_back(s);
      }
    }
  }

  std::vector<NodeRefs> rows;
  NodeRefs finals;
  for (const Node* n : sorted) {
    // Final nodes leave their breadth-first layer, so a layer that held nothing else can remain as
    // an empty row. Callers must accept empty rows.
    if (isFinalNode(*n)) {
      finals.push_back(n);
      continue;
    }
    // A cycle that no start leads to is never reached by the walk; its nodes join the top layer.
    std::size_t l = layer.contains(n->ID) ? layer[n->ID] : 0;
    if (rows.size() <= l) rows.resize(l + 1);
    rows[l].push_back(n);
  }
  // Where the flow ends goes last, under everything else.
  if (!finals.empty()) rows.push_back(std::move(finals));
  return rows;
}

PositionMap layoutFlow(const NodeRefs& nodes, const std::vector<Edge>& edges) {
  // Each link holds views of the edge's strings, so the loop must bind edges by reference, not by
  // copy.
  std::vector<FlowLink> links;
  for (const Edge& e : edges) {
    if (isFlowEdgeKind(e.Kind)) links.emplace_back(e.Source, e.Target);
  }
  const std::vector<NodeRefs> rows = flowLayers(nodes, links);
  std::vector<double> widths(rows.size(), 0);
  std::vector<double> tallest(rows.size(), 0);
  double widest = 0;
  for (std::size_t l = 0; l < rows.size(); ++l) {
    for (std::size_t i = 0; i < rows[l].size(); ++i) {
      // The gap counts only between neighbours, so a row of one node is exactly as wide as that
      // node.
      widths[l] += svgNodeWidthFor(*rows[l][i]) + (i > 0 ? kFlowGap : 0);
      tallest[l] = std::max(tallest[l], svgNodeHeight(*rows[l][i]));
    }
    widest = std::max(widest, widths[l]);
  }
  std::vector<double> tops = rowTops(tallest, kFlowPitch);
  PositionMap out;
  for (std::size_t l = 0; l < rows.size(); ++l) {
    // Centres each row on the widest one: a row 300 wide under a widest row of 500 starts at x =
    // 100.
    double x = (widest - widths[l]) / 2;
    for (const Node* n : rows[l]) {
      out[n->ID] = NodePosition{x, tops[l]};
      x += svgNodeWidthFor(*n) + kFlowGap;
    }
  }
  return out;
}

PositionMap layoutGrid(const NodeRefs& nodes) {
  NodeRefs sorted = sortedByName(indexNodes(nodes).unique);
  PositionMap out;
  if (sorted.empty()) return out;
  std::size_t n = sorted.size();
  // Rounding the root up gives enough columns for a near-square shape: 5 nodes make 3 columns, in
  // rows of 3 and 2.
  std::size_t k = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n < 2 ? 1 : n))));
  k = std::max<std::size_t>(k, 1);
  double top = 0;
  for (std::size_t row = 0; row * k < n; ++row) {
    double tallest = 0;
    for (std::size_t j = row * k; j < n && j < row * k + k; ++j) {
      out[sorted[j]->ID] = NodePosition{static_cast<double>(j % k) * kGridColumn, top};
      tallest = std::max(tallest, svgNodeHeight(*sorted[j]));
    }
    // Unlike the tree and the flow, the grid has no minimum pitch; the next row follows the
    // tallest node of this one.
    top += tallest + kGridRowGap;
  }
  return out;
}

PositionMap wrapRows(const NodeRefs& nodes, const PositionMap& positions, double maxWidth) {
  struct Placed {
    const Node* node;
    NodePosition at;
    double width;
  };
  // Rows are keyed by the exact Y value, so nodes whose tops differ even slightly fall into
  // separate rows. The map's order then runs from top to bottom.
  std::map<double, std::vector<Placed>> rows;
  for (const Node* n : indexNodes(nodes).unique) {
    auto it = positions.find(n->ID);
    if (it == positions.end()) continue;
    rows[it->second.Y].push_back(Placed{n, it->second, svgNodeWidthFor(*n)});
  }
  // Starting from a copy keeps entries that belong to none of the given nodes where they were.
  PositionMap out = positions;
  double top = rows.empty() ? 0 : rows.begin()->first;
  for (auto row = rows.begin(); row != rows.end(); ++row) {
    std::vector<Placed>& placed = row->second;
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.at.X < b.at.X; });
    double tallest = 0;
    for (const Placed& p : placed) tallest = std::max(tallest, svgNodeHeight(*p.node));
    // The room the layout left under this row, kept under each row it
    // breaks into.
    auto next = std::next(row);
    // Rows at 0 and 160 with a tallest node of 100 leave a gap of 60. The last row has nothing
    // below to measure, and overlapping rows would give a negative gap, so both use the 40
    // minimum.
    const double gap = std::max(kRowClearance, next == rows.end() ? kRowClearance : next->first - row->first - tallest);
    const double left = placed.front().at.X;
    double start = left;
    for (const Placed& p : placed) {
      // The second test keeps a row's first node from breaking, so an oversized node adds no empty
      // row before it. With a limit of 500 and nodes 200 wide at 0, 280 and 560, the third would
      // end at 760 and starts a new row.
      if (p.at.X + p.width - start > maxWidth && p.at.X > start) {
        start = p.at.X;
        top += tallest + gap;
      }
      out[p.node->ID] = NodePosition{p.at.X - start + left, top};
    }
    top += tallest + gap;
  }
  return out;
}

std::vector<Edge> edgesAmong(const NodeRefs& nodes, const std::vector<Edge>& edges) {
  std::unordered_set<std::string_view> ids;
  for (const Node* n : nodes) ids.insert(n->ID);
  std::vector<Edge> out;
  for (const Edge& e : edges) {
    if (ids.contains(e.Source) && ids.contains(e.Target)) out.push_back(e);
  }
  return out;
}

ResolvedPositions resolvePositions(const NodeRefs& nodes, const std::vector<Edge>& edges, const PositionMap& saved,
                                   std::string_view kind) {
  ResolvedPositions result;
  NodeRefs savedNodes, unsaved;
  for (const Node* n : nodes) {
    auto it = saved.find(n->ID);
    if (it == saved.end()) {
      unsaved.push_back(n);
      continue;
    }
    savedNodes.push_back(n);
    result.positions[n->ID] = it->second;
  }
  if (savedNodes.empty()) {
    result.positions = autoLayout(nodes, edges, kind);
    result.toDraw = sortedByName(nodes);
    return result;
  }
  // Of 10 nodes, 6 saved ones mean the 4 others are neither positioned nor drawn; with 5 saved,
  // the other 5 are laid out below.
  if (static_cast<double>(savedNodes.size()) >= 0.6 * static_cast<double>(nodes.size())) {
    result.toDraw = savedNodes;
    return result;
  }
  PositionMap automatic = autoLayout(unsaved, edgesAmong(unsaved, edges), kind);
  double sx = std::numeric_limits<double>::infinity();
  double sy = -std::numeric_limits<double>::infinity();
  double bottom = -std::numeric_limits<double>::infinity();
  // The lowest top and the lowest bottom edge are tracked separately, because a tall node higher
  // up may reach below the node with the lowest top.
  for (const Node* n : savedNodes) {
    const NodePosition& p = result.positions[n->ID];
    sx = std::min(sx, p.X);
    sy = std::max(sy, p.Y);
    bottom = std::max(bottom, p.Y + svgNodeHeight(*n));
  }
  double ax = std::numeric_limits<double>::infinity();
  double ay = std::numeric_limits<double>::infinity();
  for (const auto& [id, p] : automatic) {
    ax = std::min(ax, p.X);
    ay = std::min(ay, p.Y);
  }
  // A lowest saved node at Y 300 with height 80 puts the block at max(520, 420) = 520; with height
  // 250 it goes to 590, clear of the node.
  const double top = std::max(sy + kUnsavedBlockGap, bottom + kRowClearance);
  // Subtracting the block's own minimum aligns its left edge with the leftmost saved node and
  // keeps the spacing inside the block.
  for (const auto& [id, p] : automatic) result.positions[id] = NodePosition{p.X - ax + sx, p.Y - ay + top};
  result.toDraw = sortedByName(nodes);
  return result;
}

}  // namespace kavor::graph
