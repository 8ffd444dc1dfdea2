#include "graph/model_mapper.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include <boost/unordered/unordered_flat_set.hpp>

#include "graph/feature_relationships.h"
#include "graph/internals.h"
#include "graph/model_members.h"
#include "graph/model_nodes.h"
#include "graph/model_relationships.h"
#include "graph/port_definitions.h"
#include "graph/recovery.h"
#include "graph/source_text.h"
#include "graph/viewpoint.h"
#include "platform/free_later.h"
#include "platform/parallel.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::trimSpace;

namespace {

// How many lines a file has per thread worth starting to read its
// declarations' relations beside the model walk.
constexpr std::size_t kLinesWorthAThread = 400;

// The warnings of the file being read, by line and name ("<line>:<name>"),
// made on first use: a relationship definition already reported there is
// not reported again, without a scan of every warning per definition.
class ReportedInFile {
 public:
  explicit ReportedInFile(const Mapper& m) : m_(m) {}

  bool contains(std::int64_t line, std::string_view name) {
    if (!keys_) {
      keys_.emplace();
      if (m_.graph.Warnings) {
        for (const GraphWarning& w : *m_.graph.Warnings) {
          if (w.File == m_.sourceFile) keys_->insert(key(w.Line, w.Name));
        }
      }
    }
    return keys_->count(key(line, name)) > 0;
  }
  void add(std::int64_t line, std::string_view name) {
    if (keys_) keys_->insert(key(line, name));
  }

 private:
  static std::string key(std::int64_t line, std::string_view name) {
    std::string k = std::to_string(line);
    k += ':';
    k += name;
    return k;
  }
  const Mapper& m_;
  std::optional<std::unordered_set<std::string>> keys_;
};

// The names the graph's edges carry (backing names and labels), trimmed,
// gathered only when a relationship definition asks: most models declare
// none, and their edges are not read again.
class ReferencedNames {
 public:
  explicit ReferencedNames(const Graph& graph) : graph_(graph) {}

  bool contains(std::string_view name) {
    if (!names_) {
      names_.emplace();
      names_->reserve(graph_.Edges.size());
      for (const Edge& e : graph_.Edges) {
        if (e.Backing) {
          std::string_view backing = trimSpace(e.Backing->Name);
          if (!backing.empty()) names_->insert(backing);
        }
        std::string_view label = trimSpace(e.Label);
        if (!label.empty()) names_->insert(label);
      }
    }
    return names_->contains(name);
  }

 private:
  const Graph& graph_;
  std::optional<boost::unordered_flat_set<std::string_view>> names_;
};

// The model's relationship definitions, each after the elements it owns.
void collectConnectionDefinitions(const List<lsp::ModelElement>& elements,
                                  std::vector<const lsp::ModelElement*>& out) {
  if (!elements) return;
  for (const lsp::ModelElement& e : *elements) {
    collectConnectionDefinitions(e.Children, out);
    if (e.Type.find("connection def") == std::string::npos || trimSpace(e.Type) != "connection def") continue;
    out.push_back(&e);
  }
}

std::vector<const lsp::ModelElement*> connectionDefinitions(const lsp::ModelResult* model) {
  std::vector<const lsp::ModelElement*> out;
  if (model) collectConnectionDefinitions(model->Elements, out);
  return out;
}

void warnUnreachable(Mapper& m, const std::vector<const lsp::ModelElement*>& definitions) {
  if (definitions.empty()) return;
  ReferencedNames referenced(m.graph);
  ReportedInFile reported(m);
  for (const lsp::ModelElement* definition : definitions) {
    const lsp::ModelElement& e = *definition;
    std::string name(trimSpace(e.Name));
    if (name.empty()) continue;
    if (referenced.contains(name) || m.nodesByName.count(name)) continue;
    const std::int64_t line = e.Range.Start.Line + 1;
    if (reported.contains(line, name)) continue;
    GraphWarning w;
    w.Code = "relationship_definition.unreachable";
    w.Construct = "connection def";
    w.Name = name;
    w.File = m.sourceFile;
    w.Line = line;
    w.Message = "The relationship definition `" + name +
                "` is declared but reaches no board. Kavor draws a relationship definition as the LINE between its "
                "ends, never as a box, so one that declares no ends and that no usage instantiates has nothing to be "
                "drawn on. Nothing is wrong with your model.";
    appendGraphWarning(m.graph, std::move(w));
    reported.add(line, name);
  }
}

// The elements of a model at every depth.
std::size_t countElements(const List<lsp::ModelElement>& elements) {
  if (!elements) return 0;
  std::size_t count = elements->size();
  for (const lsp::ModelElement& e : *elements) count += countElements(e.Children);
  return count;
}

// What the model and the lines alone give the graph, read apart from the
// mapper.
struct ReadAside {
  std::set<std::string> withInternals;  // definitions with internal parts
  List<View> views;                     // linked to the viewpoints
  List<Viewpoint> viewpoints;
  List<Sequence> sequences;
  std::vector<const lsp::ModelElement*> connectionDefinitions;
};

ReadAside readAside(const lsp::ModelResult* model, const std::vector<std::string>& lines) {
  ReadAside out;
  out.withInternals = definitionsWithInternals(model);
  out.views = collectViews(model);
  out.viewpoints = collectViewpoints(lines);
  std::set<std::string> known;
  if (out.viewpoints) {
    for (const Viewpoint& vp : *out.viewpoints) known.insert(vp.Name);
  }
  linkViewsToViewpoints(out.views, lines, known);
  out.sequences = collectSequences(model);
  out.connectionDefinitions = connectionDefinitions(model);
  return out;
}

}  // namespace

void mapModelBeforeRecovery(Mapper& m) {
  if (m.model && m.model->Elements) {
    // Most edges come from an element or a relationship: room for them at
    // once, so that the index does not grow table by table.
    std::size_t relationships = m.model->Relationships ? m.model->Relationships->size() : 0;
    m.edgesByID.reserve(m.edgesByID.size() + countElements(m.model->Elements) + relationships);
    for (const lsp::ModelElement& e : *m.model->Elements) collectModelNodes(m, false, {}, "", e);
    shareWalkedDocumentation(m);
    // Members change nodes through their indexed records only.
    Mapper::SyncBatch batch(m);
    for (const lsp::ModelElement& e : *m.model->Elements) applyModelMembers(m, nullptr, {}, e);
  }
  assignUseCaseActorPackages(m);
  drawModelRelationships(m);
}

void drawModelRelationships(Mapper& m) {
  if (!m.model || !m.model->Relationships) return;
  std::unordered_set<std::string> skip = propagatedSpecializations(m.model);
  const ModelNameIndex index(m.model);
  for (const lsp::ModelRelationship& r : *m.model->Relationships) {
    EdgeKindResult kind = relationshipEdgeKind(index, r.Type, r.Source, r.Target);
    if (!kind.known) continue;
    if (skip.count(specializationKey(r.Source, r.Target))) continue;
    RelationshipEnds ends = resolveRelationshipEnds(m, r.Source, r.Target);
    if (!ends.found) continue;
    m.addEdge(ends.source->ID, ends.target->ID, kind.kind, trimSpace(r.Name));
    if (kind.kind == edgekind::Subclassification) addSpecializes(m, *ends.source, ends.target->Name);
  }
}

void drawAllocations(Mapper& m) {
  if (!m.model || !m.model->Relationships) return;
  for (const lsp::ModelRelationship& r : *m.model->Relationships) {
    if (r.Type != "allocation") continue;
    RelationshipEnds ends = resolveRelationshipEnds(m, r.Source, r.Target);
    if (!ends.found) continue;
    m.addEdge(ends.source->ID, ends.target->ID, edgekind::Allocation, trimSpace(r.Name));
    assignLane(m, *ends.source, *ends.target);
    assignLane(m, *ends.target, *ends.source);
  }
}

void markInternalStructure(Mapper& m, const lsp::ModelResult* model) {
  markInternalStructure(m, definitionsWithInternals(model));
}

void markInternalStructure(Mapper& m, const std::set<std::string>& definitions) {
  if (definitions.empty()) return;
  for (Node& n : m.graph.Nodes) {
    if (definitions.count(n.Name)) n.HasInternalParts = true;
  }
}

void warnUnreachableRelationshipDefinitions(Mapper& m) { warnUnreachable(m, connectionDefinitions(m.model)); }

void completeQualifiedNames(Graph& graph) {
  for (Node& n : graph.Nodes) {
    if (n.FQN.empty()) n.FQN = n.ID;
  }
}

platform::Result<Graph> ModelToGraph(const std::string& path, const lsp::ModelResult* model,
                                     const platform::Context& ctx, ReadAheadSource* ahead) {
  if (!model) return platform::fail("no semantic model available");
  platform::Result<std::vector<std::string>> lines = readSourceLines(path);
  if (!lines) return platform::fail(lines.error());

  // On the heap, to be freed off the request once its graph is taken.
  auto mapper = std::make_unique<Mapper>();
  Mapper& m = *mapper;
  m.model = model;
  m.lines = std::move(*lines);
  m.sourceFile = path;
  // A reading made over other lines than these would map another text.
  std::unique_ptr<SourceText> ready;
  if (ahead && ahead->text && ahead->lines == m.lines) ready = std::move(ahead->text);
  if (!ready) ready = std::make_unique<SourceText>(m.lines);

  // What the declarations write needs only the model and the text, and the
  // imports (unless read with the lines) only the text and the files around
  // it: a second thread reads them while the model walk builds the graph
  // (which reads neither the reading nor anything the thread writes).
  const bool together = platform::usefulThreads(m.lines.size(), kLinesWorthAThread) > 1;
  platform::runTogether(together ? 2 : 1, [&](std::size_t task) {
    if (task == 0) {
      mapModelBeforeRecovery(m);
      return;
    }
    readDeclaredRelationsAhead(*ready, *model, path);
    readImportsAhead(*ready, path);
  });
  if (auto s = chargeGraphMemory(ctx, m.graph); !s) return platform::fail(s.error());
  // The recovery passes write neither the model nor the lines: what those
  // alone give is read beside them, on a second thread when the file is
  // large enough to be worth one.
  ReadAside aside;
  platform::Status recovered;
  if (platform::usefulThreads(m.lines.size(), kLinesWorthAThread) > 1) {
    platform::runTogether(2, [&](std::size_t task) {
      if (task == 0) recovered = recoverFromSource(m, ctx, std::move(ready));
      else aside = readAside(model, m.lines);
    });
  } else {
    recovered = recoverFromSource(m, ctx, std::move(ready));
    if (recovered) aside = readAside(model, m.lines);
  }
  if (!recovered) return platform::fail(recovered.error());
  if (auto err = ctx.err()) return platform::fail(*err);
  resolvePortDefinitions(m);
  drawAllocations(m);
  markInternalStructure(m, aside.withInternals);
  m.graph.Views = std::move(aside.views);
  m.graph.Viewpoints = std::move(aside.viewpoints);
  m.graph.Sequences = std::move(aside.sequences);
  warnUnreachable(m, aside.connectionDefinitions);
  completeQualifiedNames(m.graph);
  logGraphWarnings(m.graph);
  // The mapper's records are a second copy of every node, with its rows:
  // freeing them would hold the answer back.
  Graph graph = std::move(m.graph);
  platform::freeLater(std::move(mapper), graphBytes(graph));
  return graph;
}

}  // namespace kavor::graph
