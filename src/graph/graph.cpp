/*
 * Lists the kinds a mapping produces, collects and logs warnings without twins, charges a graph's
 * size to a memory budget, and gives write access to shared graphs. A warning passes through
 * appendGraphWarning to the index kept in the graph, which decides whether it joins the list. The
 * index and the list have to move together, so the index checks itself against the list on each
 * call.
 */
#include "graph/graph.h"
#include "platform/format.h"
#include "platform/memory_budget.h"
#include "platform/log.h"

namespace kavor::graph {

// Built once, on the first call. The views point at the constants in the header, so no text is
// copied; a kind added there has to be added here too.
const std::vector<std::string_view>& allNodeKinds() {
  static const std::vector<std::string_view> kinds = {
      nodekind::Package,         nodekind::Block,
      nodekind::Usage,           nodekind::Port,
      nodekind::Interface,       nodekind::Attribute,
      nodekind::AttributeDefinition, nodekind::ItemDefinition,
      nodekind::OccurrenceDefinition, nodekind::Enumeration,
      nodekind::Connection,      nodekind::Constraint,
      nodekind::Requirement,     nodekind::UseCase,
      nodekind::Actor,           nodekind::AnalysisCase,
      nodekind::VerificationCase, nodekind::Case,
      nodekind::Calculation,     nodekind::FlowDefinition,
      nodekind::View,            nodekind::ViewDefinition,
      nodekind::State,           nodekind::Action,
      nodekind::PseudoState,     nodekind::Fork,
      nodekind::Decision,
  };
  return kinds;
}

const std::vector<std::string_view>& allEdgeKinds() {
  static const std::vector<std::string_view> kinds = {
      edgekind::Composition,  edgekind::Aggregation,      edgekind::Association,   edgekind::DirectedAssociation,
      edgekind::Subclassification, edgekind::FeatureTyping, edgekind::Subsetting,  edgekind::ReferenceSubsetting,
      edgekind::Redefinition, edgekind::Dependency,       edgekind::Binding,       edgekind::Flow,
      edgekind::SuccessionFlow, edgekind::ActionSuccession, edgekind::Transition,  edgekind::Verify,
      edgekind::Message,      edgekind::Satisfy,          edgekind::Include,       edgekind::Allocation,
  };
  return kinds;
}

std::string GraphWarningIndex::key(const GraphWarning& w) {
  // Lengths first, so that no text can run into the next field.
  return platform::format("%d:%d:%d:%s%s%s%d", w.Code.size(), w.File.size(), w.Name.size(), w.Code, w.File, w.Name,
                          w.Line);
}

bool GraphWarningIndex::admit(const std::vector<GraphWarning>& list, const GraphWarning& warning) {
  // The size test comes first, as it keeps the look at element indexed_ - 1 inside the list. A
  // mismatch drops all keys, and the loop below rebuilds them from the first element.
  if (indexed_ > list.size() || (indexed_ > 0 && key(list[indexed_ - 1]) != lastKey_)) {
    keys_.clear();
    indexed_ = 0;
  }
  // Takes in elements pushed onto the list directly since the last call; with none pushed, it does
  // nothing.
  for (; indexed_ < list.size(); ++indexed_) {
    lastKey_ = key(list[indexed_]);
    keys_.insert(lastKey_);
  }
  std::string k = key(warning);
  if (!keys_.insert(k).second) return false;
  lastKey_ = std::move(k);
  // Counts the element the caller is about to append. With 3 warnings listed, indexed_ becomes 4;
  // if the caller did not append, the next call would find 4 > 3 and start over.
  ++indexed_;
  return true;
}

void appendGraphWarning(Graph& graph, GraphWarning warning) {
  std::vector<GraphWarning>& list = items(graph.Warnings);
  if (!graph.warningIndex.admit(list, warning)) return;
  list.push_back(std::move(warning));
}

std::string graphWarningLogLine(const GraphWarning& warning) {
  std::string location = warning.File;
  if (warning.Line > 0) location = platform::format("%s:%d", warning.File, warning.Line);
  return platform::format("[graph] silent-loss WARN %s (%s %q) %s \u2014 %s", warning.Code, warning.Construct,
                          warning.Name, location, warning.Message);
}

void logGraphWarnings(const Graph& graph) {
  if (!graph.Warnings) return;
  for (const GraphWarning& w : *graph.Warnings) platform::logLine(graphWarningLogLine(w));
}

std::uint64_t graphBytes(const Graph& graph) {
  return (graph.Nodes.size() + graph.Edges.size()) * kGraphElementBytes;
}

platform::Status chargeGraphMemory(const platform::Context& ctx, const Graph& graph) {
  return platform::chargeMemory(ctx, graphBytes(graph));
}

platform::Status chargeDrawingMemory(const platform::Context& ctx, const Graph& graph, std::uint64_t copies) {
  // For 10 nodes, 5 edges and 2 copies this is 15 * 1024 * 2 = 30720 bytes.
  return platform::chargeMemory(ctx, (graph.Nodes.size() + graph.Edges.size()) * kDrawingElementBytes * copies);
}

Graph& writable(std::shared_ptr<const Graph>& shared) {
  // The handle has to hold a graph, since an empty one has a use count of 0 and would be
  // dereferenced here. Other holders keep the old graph; the copy includes the warning index,
  // which still fits the copied list.
  if (shared.use_count() != 1) shared = std::make_shared<Graph>(*shared);
  // Made as a Graph (see the header), so changing it through this handle,
  // the only one, is sound.
  return const_cast<Graph&>(*shared);
}

}  // namespace kavor::graph
