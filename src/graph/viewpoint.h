#pragma once
// The views declared in the model, the viewpoints declared in the source
// with the concern each frames, the sequence diagrams of the model, and the
// two warnings about view exposes that contribute nothing.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "graph/mapper.h"
#include "lsp/protocol.h"

namespace kavor::graph {

// Every named element with expose targets ("exposeTargets") becomes a view
// with its filters ("viewFilters"), rendering ("viewRendering"), declared
// type ("partType"), qualified name and 1-based line.
List<View> collectViews(const lsp::ModelResult* model);

// The comma-separated references, trimmed, empty ones dropped.
std::vector<std::string> AttributeReferenceTargets(std::string_view text);
// The references as expose targets (normalizeExposeTarget of each).
std::vector<std::string> exposeTargetsFromAttribute(std::string_view text);
// The path unquoted, its bracketed filter kept: "'my part'::C[f]" ->
// "my part::C[f]".
std::string normalizeExposeTarget(std::string_view text);

// One viewpoint per viewpoint header line, with the first concern its body
// frames (only when the header line opens the body).
List<Viewpoint> collectViewpoints(const std::vector<std::string>& lines);

// Sets the viewpoint of each view without one from the first known
// viewpoint its body satisfies.
void linkViewsToViewpoints(List<View>& views, const std::vector<std::string>& lines,
                           const std::set<std::string>& knownViewpoints);

struct KnownViewpoint {
  std::string name;
  bool known = false;
};
// The reference, unquoted, or its last "::" segment, when known.
KnownViewpoint knownViewpointName(const std::set<std::string>& knownViewpoints, std::string_view reference);

// The model's sequence diagrams that have messages, messages ordered by
// occurrence (stably); absent when the model has none.
List<Sequence> collectSequences(const lsp::ModelResult* model);

// Element name -> qualified names of every element with that name, in walk
// order.
std::map<std::string, std::vector<std::string>> modelElementFQNsByName(const lsp::ModelResult* model);

// "view.expose_resolves_to_nothing" for every expose of a view with a file
// and line that names no node of the graph with its part rows made nodes.
void warnUnresolvedViewExposes(Mapper& m, const List<View>& views);
// "view.expose_draws_nothing" for every unfiltered expose of an unfiltered
// view with a file and line that names nodes but whose view alone draws no
// node.
void warnViewExposesThatDrawNothing(Mapper& m, const List<View>& views);

}  // namespace kavor::graph
