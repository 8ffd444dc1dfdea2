#pragma once
// What a view draws: the nodes and edges its exposes select ("P" the
// element, "P::*" with its direct members, "P::**" with everything below
// it, each optionally narrowed by a bracketed metadata filter such as
// "[@Safety]"), after the view's own metadata filters.
//
// The metadata filter language: "@Name" tests that an annotation of that
// name is applied (any letter case); "(as Name).prop" tests that its
// property prop is "true" (or "false" with "=false"). Several tests must
// all hold, unless the filter is an either-or one ("|", "@A or @B",
// "(@A) or (@B)"). White space in the filter separates names, so
// "@A or @B" and "@A and @B" test A and B.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/graph.h"

namespace kavor::graph {

// The graph the view draws. Never fails; the input is not changed. In tree
// mode (a rendering that names a tree or browser) filtered candidates bring
// their owners up to the anchor, and edges lose label and source
// multiplicity. The outermost package (a package without parent) is the
// diagram's frame and never a box.
Graph FilterGraphByView(const Graph& graph, const View& view);
// The same; a missing graph gives an empty one.
Graph FilterGraphByView(const Graph* graph, const View& view);

// A copy of the graph in which every part row whose FQN is not yet a node
// becomes a "usage" node, joined to its owner by a "view-member::<fqn>"
// composition (aggregation for a reference) edge backed by "feature_usage".
Graph materializeViewMembers(const Graph& graph);

struct ExposeParts {
  std::string path;
  std::string filter;  // the bracketed filter, "" without one
  friend bool operator==(const ExposeParts&, const ExposeParts&) = default;
};
// "P::*[@Safety]" -> ("P::*", "@Safety"); the filter only when the text
// ends with "]".
ExposeParts splitExposeFilter(std::string_view expose);

// The identifiers, in graph order, of the nodes the expose's path names.
std::vector<std::string> exposeAnchorIDs(const Graph& graph, std::string_view expose);

// Whether the node's metadata satisfies every non-blank filter.
bool matchesAllMetadataFilters(const std::vector<std::string>& filters, const Node& node);

// Evaluates one filter text against a list of annotations. A blank filter
// matches; a filter holding no test matches nothing.
bool matchesMetadataFilter(const List<MetadataAnnotation>& metadata, std::string_view filter);

// Whether a rendering text asks for a tree ("tree" or "browser" in it, any
// case).
bool isTreeRendering(std::string_view rendering);

}  // namespace kavor::graph
