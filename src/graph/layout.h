#pragma once
// Automatic layout of diagrams: how a view's free-text rendering setting is
// drawn (tree, layered flow, table or grid), the three automatic layouts,
// and how saved positions and automatic ones are merged into the positions
// of one diagram. Pure functions; positions are top-left corners.
//
// Rows never overlap: a row's pitch is the layout's fixed pitch (210 for
// tree depths, 160 for flow layers) or the tallest node of the row above
// plus 40, whichever is larger.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/graph.h"
#include "graph/node_size.h"

namespace kavor::graph {

using PositionMap = std::map<std::string, NodePosition, std::less<>>;
// Nodes by reference, in a chosen order; the graph owns them.
using NodeRefs = std::vector<const Node*>;
// Every node of a graph, in graph order.
NodeRefs nodeRefs(const Graph& graph);

// "tree", "flow", "table", "grid" or "auto".
std::string renderingToken(std::string_view rendering);
// A node or edge that makes a graph a flow (states, actions, transitions).
bool graphHasFlow(const Graph& graph);
// The drawing kind: "tree", "flow", "table" or "grid"; "auto" is decided by
// the graph (flow content gives "flow", anything else, or no graph, "grid").
std::string RenderingKindFor(std::string_view rendering, const Graph* graph);

// By Name, then ID, byte by byte; equal nodes keep their input order.
NodeRefs sortedByName(const NodeRefs& nodes);

// "flow" -> layoutFlow, "tree" -> layoutTree, anything else -> layoutGrid.
PositionMap autoLayout(const NodeRefs& nodes, const std::vector<Edge>& edges, std::string_view kind);
// Ownership tree over composition and aggregation edges.
PositionMap layoutTree(const NodeRefs& nodes, const std::vector<Edge>& edges);
// Breadth-first layers over transition, succession and flow edges.
PositionMap layoutFlow(const NodeRefs& nodes, const std::vector<Edge>& edges);
// Transitions, successions and flows: the edges a layered flow follows.
bool isFlowEdgeKind(std::string_view kind);
// A step of a flow, from one node's identifier to another's.
using FlowLink = std::pair<std::string_view, std::string_view>;
// The layers of a flow over `links` among `nodes`: breadth-first from the
// nodes nothing leads to (an initial node first), each layer in name order;
// the final nodes make a last layer of their own.
std::vector<NodeRefs> flowLayers(const NodeRefs& nodes, const std::vector<FlowLink>& links);
// A square grid in name order.
PositionMap layoutGrid(const NodeRefs& nodes);

// `positions` with no row wider than `maxWidth`: the nodes that share a top
// make a row, and a wider row is broken, left to right, into rows that fit,
// each under the one before and as far apart as the rows it came from. A
// single node wider than `maxWidth` keeps a row of its own.
PositionMap wrapRows(const NodeRefs& nodes, const PositionMap& positions, double maxWidth);

// The edges whose two ends are both among `nodes`.
std::vector<Edge> edgesAmong(const NodeRefs& nodes, const std::vector<Edge>& edges);

struct ResolvedPositions {
  PositionMap positions;
  NodeRefs toDraw;
};
// Saved positions merged with automatic ones. With 60 % or more of the
// nodes saved only the saved nodes are drawn; otherwise the unsaved ones are
// laid out and placed as one block under the saved ones.
ResolvedPositions resolvePositions(const NodeRefs& nodes, const std::vector<Edge>& edges,
                                   const PositionMap& saved, std::string_view kind);

}  // namespace kavor::graph
