#pragma once
// The part of a graph around one element, the subject: the whole graph, the
// subject and its direct neighbours, the subject's package siblings, or
// everything connected to it. Pure functions: the input is only read, so a
// cached graph may be projected by several requests at once, and the whole
// graph is handed on as the same shared object rather than copied.
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "graph/graph.h"

namespace kavor::graph {

// `subject` names a node by qualified name or identifier (exact, letter
// case included). `scope`: "whole" gives `graph` itself (not a copy), "focused" the
// subject and the other end of each of its edges, "package" the subject and
// the direct members of its owning package, anything else the connected
// component of the subject. A subject that names no node gives one "block"
// node named "unresolved: " and the subject's last segment. Annotations and
// comments are carried only by "whole".
std::shared_ptr<const Graph> ProjectSubgraph(std::shared_ptr<const Graph> graph, const std::string& subject,
                                             std::string_view scope);

// The first node in graph order whose FQN, or failing that whose ID, is
// `text`; null when none.
const Node* nodeByFQN(const Graph& graph, std::string_view text);

// The other end of every edge that has `id` as an end.
std::set<std::string> neighborIDs(const Graph& graph, const std::string& id);

// Identifiers reachable from `id` over edges in either direction, `id`
// included; edge ends that are no node may be among them.
std::set<std::string> connectedComponentIDs(const Graph& graph, const std::string& id);

// Identifiers of the nodes whose qualified name (or identifier, without
// one) is the subject's owning package, "::" and one further segment; empty
// for a subject without an owner.
std::set<std::string> packageMemberIDs(const Graph& graph, std::string_view subject);

// The nodes in `ids` and the edges between them, in input order, with the
// imports, flows, feature relationships and satisfactions owned by a
// selected node; views, viewpoints, sequences, warnings and the maximum
// depth as in the input; no annotations or comments.
Graph subgraph(const Graph& graph, const std::set<std::string>& ids);

}  // namespace kavor::graph
