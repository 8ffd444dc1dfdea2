#pragma once
// The internal-structure (IBD) graph of one definition: the definition as a
// frame, the part, item, ref and occurrence usages it owns, the ownership
// lines to them, and the connections, bindings, successions, feature flows
// and satisfactions between them, with the ports at their ends. Every node
// identifier begins "ibd::", so an IBD never shares identifiers with the
// file's main graph.
//
// Also the cross-file steps the graph endpoint runs on a finished IBD with
// all analysed files of the model: which usages have an inside of their own,
// and the ports every usage's type declares anywhere in the model.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "lsp/protocol.h"
#include "platform/error.h"

namespace kavor::graph {

// Usage name (as the analysed model spells it) -> node identifier; a later
// usage of the same name replaces the earlier entry.
using UsageNameTable = std::map<std::string, std::string, std::less<>>;

// The behaviour entries the definitions of one name declare.
struct DefBehaviors {
  std::vector<std::string> perform;
  std::vector<std::string> exhibit;
};

// "ibd::<context>::<name>".
std::string ibdNodeID(std::string_view context, std::string_view name);

// Part, item, ref or occurrence: the usages an IBD draws.
bool isInternalUsageType(std::string_view type);

// Builds the IBD of the definition named `context` (trimmed) from the model
// and, when `source` is not blank, the relationships written in the
// definition's body. Fails with "no semantic model available", "no IBD
// context part specified" or "part \"<name>\" not found".
platform::Result<Graph> ModelToIBDGraph(const lsp::ModelResult* model, std::string_view context,
                                        std::string_view source = {});

// The IBD of the file at `path`: the file's text completes it (an unreadable
// file adds nothing there), then the file's main graph supplies feature
// flows and satisfactions. Fails like ModelToIBDGraph, or like ModelToGraph
// when the file cannot be mapped.
platform::Result<Graph> ModelToIBDGraphFromSource(const std::string& path, const lsp::ModelResult* model,
                                                  std::string_view context);

// Draws feature flows between nodes found by FQN; ports named at the ends
// are added to the nodes. Changes the graph in place.
void attachFeatureFlowsToIBD(Graph* graph, const List<FeatureFlow>& flows);
// Draws the context's satisfactions, adding a requirement node for a
// requirement not yet drawn (reused by later satisfactions of it).
void attachUsageSatisfactionsToIBD(Graph* graph, const List<UsageSatisfaction>& satisfactions);

// Gives the node a port row of that name: adds one, fills an empty
// direction, or turns a connector-derived direction that differs into
// "inout". A declared direction is kept.
void ensurePortOnNode(Graph& graph, std::string_view nodeID, std::string_view portName, std::string_view direction);

// Appends the edge unless one of the same kind joins the same ends with the
// same ports (a binding also matches reversed). Returns whether it was added.
bool appendIBDRelationship(Graph& graph, Edge edge);

// Walks the elements depth first, each before its children, and gives the
// first whose name is `name` and whose type passes `test`, with its path of
// non-empty names; nullptr when none.
struct FoundElement {
  const lsp::ModelElement* element = nullptr;
  std::vector<std::string> path;
};
FoundElement findElementPathByName(const List<lsp::ModelElement>& elements, std::string_view name,
                                   bool (*test)(std::string_view type));

// Definition name -> its declared port rows (the last definition of a name
// with ports wins).
std::map<std::string, std::vector<Port>, std::less<>> collectPortsByDefinition(const lsp::ModelResult* model);
// Definition name -> its perform and exhibit entries (definitions sharing a
// name accumulate).
std::map<std::string, DefBehaviors, std::less<>> collectBehaviorsByDefinition(const lsp::ModelResult* model);

// The connect, bind and first/then statements written in the context's
// body in `source`, drawn between the usages of the table.
void recoverIBDRelationshipsFromSource(Graph& graph, std::string_view context, const UsageNameTable& usages,
                                       std::string_view source);
void appendIBDSourceEdge(Graph& graph, const UsageNameTable& usages, std::string_view context, std::int64_t line,
                         std::string_view sourceChain, std::string_view targetChain, std::string_view kind);

// The part after the first " : " of a usage node's name, trimmed; "" without.
std::string usageTypeName(std::string_view name);

// Definitions that own usages, over every file that has a model.
std::set<std::string> CompositeDefNames(const std::vector<lsp::FileModel>& files);
// Sets HasInternalParts on every usage whose type is in `names`; never
// clears it.
void MarkUsageInternals(Graph* graph, const std::set<std::string>& names);
// Port rows per definition name; the first file with rows for a name
// decides them.
std::map<std::string, std::vector<Port>, std::less<>> PortsByDefNames(const std::vector<lsp::FileModel>& files);
// Gives every usage the ports of its type's definition ("~Type": conjugated,
// directions reversed). A port already on the node only takes a declared
// direction over a connector-derived or empty one.
void ResolveUsagePorts(Graph* graph, const std::map<std::string, std::vector<Port>, std::less<>>& ports);

}  // namespace kavor::graph
