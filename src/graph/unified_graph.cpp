#include "graph/unified_graph.h"

#include <set>
#include <string>
#include <unordered_set>

#include "graph/internals.h"
#include "graph/mapper.h"
#include "graph/model_mapper.h"
#include "graph/model_members.h"
#include "graph/model_nodes.h"
#include "graph/model_relationships.h"
#include "graph/port_definitions.h"
#include "graph/recovery.h"
#include "graph/source_text.h"
#include "graph/viewpoint.h"
#include "platform/unicode.h"

namespace kavor::graph {

namespace {

struct PreparedFile {
  const lsp::ModelResult* model;
  std::vector<std::string> lines;
  std::string path;
};

// Keeps the first entry of each name, in order.
template <class T>
void keepFirstByName(List<T>& list) {
  if (!list) return;
  std::unordered_set<std::string> seen;
  std::vector<T> kept;
  kept.reserve(list->size());
  for (T& item : *list) {
    if (seen.insert(item.Name).second) kept.push_back(std::move(item));
  }
  *list = std::move(kept);
}

template <class T>
void appendAll(List<T>& into, List<T> from) {
  if (!from) return;
  if (!into) into.emplace();
  for (T& item : *from) into->push_back(std::move(item));
}

}  // namespace

platform::Result<Graph> ModelToUnifiedGraph(const std::vector<lsp::FileModel>& files, const platform::Context& ctx) {
  Mapper m;

  std::vector<PreparedFile> prepared;
  for (const lsp::FileModel& f : files) {
    if (!f.Model) continue;
    platform::Result<std::vector<std::string>> lines = readSourceLines(f.Path);
    prepared.push_back({f.Model.get(), lines ? std::move(*lines) : std::vector<std::string>{}, f.Path});
  }
  if (prepared.empty()) return platform::fail("no semantic models to assemble");

  // Nodes of every file first, so that members and relationships resolve
  // across files.
  for (const PreparedFile& f : prepared) {
    if (auto err = ctx.err()) return platform::fail(*err);
    m.sourceFile = f.path;
    if (!f.model->Elements) continue;
    for (const lsp::ModelElement& e : *f.model->Elements) collectModelNodes(m, false, {}, "", e);
  }
  shareWalkedDocumentation(m);
  {
    // Members change nodes through their indexed records only.
    Mapper::SyncBatch batch(m);
    for (const PreparedFile& f : prepared) {
      if (!f.model->Elements) continue;
      for (const lsp::ModelElement& e : *f.model->Elements) applyModelMembers(m, nullptr, {}, e);
    }
  }
  // Relationship edges carry no label here: the same relationship listed
  // by two files, or two of one kind between the same nodes, is one edge.
  for (const PreparedFile& f : prepared) {
    if (!f.model->Relationships) continue;
    const ModelNameIndex index(f.model);
    for (const lsp::ModelRelationship& r : *f.model->Relationships) {
      EdgeKindResult kind = relationshipEdgeKind(index, r.Type, r.Source, r.Target);
      if (!kind.known) continue;
      RelationshipEnds ends = resolveRelationshipEnds(m, r.Source, r.Target);
      if (!ends.found) continue;
      m.addEdge(ends.source->ID, ends.target->ID, kind.kind, "");
    }
  }
  if (auto s = chargeGraphMemory(ctx, m.graph); !s) return platform::fail(s.error());
  for (const PreparedFile& f : prepared) {
    m.lines = f.lines;
    m.sourceFile = f.path;
    m.model = f.model;
    if (auto s = recoverFromSource(m, ctx); !s) return platform::fail(s.error());
  }
  if (auto err = ctx.err()) return platform::fail(*err);
  resolvePortDefinitions(m);
  for (const PreparedFile& f : prepared) {
    if (!f.model->Relationships) continue;
    for (const lsp::ModelRelationship& r : *f.model->Relationships) {
      if (r.Type != "allocation") continue;
      RelationshipEnds ends = resolveRelationshipEnds(m, r.Source, r.Target);
      if (!ends.found) continue;
      m.addEdge(ends.source->ID, ends.target->ID, edgekind::Allocation, platform::trimSpace(r.Name));
      assignLane(m, *ends.source, *ends.target);
      assignLane(m, *ends.target, *ends.source);
    }
  }
  for (const PreparedFile& f : prepared) {
    markInternalStructure(m, f.model);
    List<View> views = collectViews(f.model);
    if (views) {
      for (View& v : *views) v.File = f.path;
    }
    appendAll(m.graph.Views, std::move(views));
    appendAll(m.graph.Viewpoints, collectViewpoints(f.lines));
    appendAll(m.graph.Sequences, collectSequences(f.model));
  }
  if (m.graph.Views && m.graph.Views->size() > 1) keepFirstByName(m.graph.Views);
  keepFirstByName(m.graph.Viewpoints);
  if (m.graph.Sequences && m.graph.Sequences->size() > 1) keepFirstByName(m.graph.Sequences);

  std::set<std::string> known;
  if (m.graph.Viewpoints) {
    for (const Viewpoint& vp : *m.graph.Viewpoints) known.insert(vp.Name);
  }
  for (const PreparedFile& f : prepared) linkViewsToViewpoints(m.graph.Views, f.lines, known);
  for (const PreparedFile& f : prepared) {
    m.sourceFile = f.path;
    m.model = f.model;
    warnUnreachableRelationshipDefinitions(m);
  }
  warnUnresolvedViewExposes(m, m.graph.Views);
  warnViewExposesThatDrawNothing(m, m.graph.Views);
  completeQualifiedNames(m.graph);
  logGraphWarnings(m.graph);
  return std::move(m.graph);
}

}  // namespace kavor::graph
