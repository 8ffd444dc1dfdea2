/*
 * Turns a model index into an ordered file list, has the language server analyse those files and
 * maps the result into graphs, with the index also supplying the qualified names for links. Where
 * the analysis falls short, a warning with a code from partialGraphCode goes into the graph, and
 * IsIncompleteModel and partialGraphNotices later recognise such a graph by that code alone. The
 * last steps take a shared graph and ask for a writable one only once they know there is something
 * to change.
 */
#include "server/handlers/model_access.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "graph/links.h"
#include "graph/model_mapper.h"
#include "graph/symbols_mapper.h"
#include "graph/unified_graph.h"
#include "manifest/manifest.h"
#include "platform/format.h"
#include "platform/memory_budget.h"
#include "platform/path.h"
#include "server/handlers/project.h"
#include "server/handlers/public_detail.h"

namespace kavor::handlers {

namespace {

// Paths are compared as written: "/" is the only separator here, and a
// backslash is an ordinary file-name character.
const std::string& slashed(const std::string& path) { return path; }

std::string baseName(const std::string& path) {
  auto at = path.rfind('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

std::vector<std::string> orderedModelFiles(const manifest::ModelIndex& index) {
  std::map<std::string, std::int64_t, std::less<>> order;
  for (const manifest::Package& p : index.packages) {
    // Negative orders are replaced before the minimum is taken, since -1 would otherwise beat
    // every real distance. A file whose packages have the orders 3, -1 and 1 goes from 3 to 3 to
    // 1, while one with only -1 ends at kUnorderedModelFile.
    std::int64_t o = p.order < 0 ? kUnorderedModelFile : p.order;
    auto [it, added] = order.try_emplace(p.file, o);
    if (!added) it->second = std::min(it->second, o);
  }
  auto rank = [&](const std::string& file) {
    auto it = order.find(file);
    // A file that no package names gets the same rank as one with only negative orders, so the two
    // kinds mix at the end, sorted by path.
    return it == order.end() ? kUnorderedModelFile : it->second;
  };
  std::vector<std::string> files = index.files;
  std::stable_sort(files.begin(), files.end(), [&](const std::string& a, const std::string& b) {
    std::int64_t ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    // The tie on the path makes the result independent of the order in which the index lists its
    // files.
    return a < b;
  });
  return files;
}

ModelFileList modelFiles(const manifest::ModelIndex& index) {
  ModelFileList out;
  out.relative = orderedModelFiles(index);
  // Both lists keep the same order, so one position names the same file in each.
  for (const std::string& rel : out.relative) out.absolute.push_back(platform::posix::join(index.root, rel));
  return out;
}

AnalyzedFiles analyzeFiles(const platform::Context& ctx, lsp::Analyzer& analyzer, const manifest::ModelIndex& index) {
  ModelFileList list = modelFiles(index);
  AnalyzedFiles out;
  // Only the relative list is moved out; list.absolute is still needed for the analysis. The
  // relative paths are set even when the analysis fails, so the caller gets the file names along
  // with the error.
  out.relative = std::move(list.relative);
  auto models = analyzer.AnalyzeModel(ctx, list.absolute);
  if (!models) {
    out.error = models.error();
  } else {
    out.files = std::move(*models);
  }
  return out;
}

graph::FQNIndex fqnIndex(const manifest::ModelIndex& index, const std::vector<std::string>& files) {
  std::set<std::string, std::less<>> wanted;
  for (const std::string& f : files) wanted.insert(slashed(f));
  graph::FQNIndex out;
  for (const manifest::Package& p : index.packages) {
    for (const manifest::Member& m : p.members) {
      // The filter looks at the file of the member, not that of the package, so a package can
      // contribute some of its members and not others.
      if (!wanted.contains(slashed(m.file))) continue;
      // Members sharing a short name are all kept: two packages that each declare "Engine" give
      // that key two entries.
      out[m.name].push_back({m.qualifiedName, m.kind});
    }
  }
  return out;
}

std::optional<graph::FQNIndex> fqnIndexForFile(const std::string& projectRoot, const std::string& file) {
  auto dir = locateManifestDir(projectRoot, file);
  if (!dir) return std::nullopt;
  auto loaded = manifest::Load(*dir);
  if (!loaded) return std::nullopt;
  auto index = manifest::Discover(*loaded);
  if (!index) return std::nullopt;
  return fqnIndex(*index, orderedModelFiles(*index));
}

std::vector<std::string> missingModelFiles(const std::vector<std::string>& requested,
                                           const std::vector<lsp::FileModel>& models) {
  std::set<std::string, std::less<>> returned;
  for (const lsp::FileModel& m : models) returned.insert(slashed(m.Path));
  std::vector<std::string> out;
  for (const std::string& path : requested) {
    // Whole paths are compared and only the result is shortened, so the requested paths must be
    // spelled as the models report them. Two missing files with the same name in different folders
    // appear as two equal entries.
    if (!returned.contains(slashed(path))) out.push_back(baseName(slashed(path)));
  }
  return out;
}

// A failed analysis or mapping fails the whole call, whereas files that merely came back without a
// model still give a graph, with a warning.
platform::Result<UnifiedModelGraph> unifiedGraph(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                 const manifest::ModelIndex& index) {
  ModelFileList list = modelFiles(index);
  auto models = analyzer.AnalyzeModel(ctx, list.absolute);
  if (!models) return platform::fail(models.error());
  auto mapped = graph::ModelToUnifiedGraph(*models, ctx);
  if (!mapped) return platform::fail(mapped.error());
  // Held as a mutable graph until the return, so the links and the warning can be added in place
  // before it is handed out as read-only.
  auto unified = std::make_shared<graph::Graph>(std::move(*mapped));
  graph::FQNIndex names = fqnIndex(index, list.relative);
  graph::ComputeLinks(*unified, &names);

  std::vector<std::string> missing = noteMissingFiles(*unified, list.absolute, *models);
  return UnifiedModelGraph{std::move(unified), std::move(list.relative), std::move(missing)};
}

const char* partialGraphCode(PartialGraph kind) {
  // There is no default label, so a compiler that checks switches over enums can point out a new
  // kind that was not given a code here.
  switch (kind) {
    case PartialGraph::missingFiles:
    case PartialGraph::fileOutline: return "model.file_not_analyzed";
    case PartialGraph::modelLinks: break;
  }
  return "model.not_analyzed";
}

std::vector<std::string> noteMissingFiles(graph::Graph& graph, const std::vector<std::string>& requested,
                                          const std::vector<lsp::FileModel>& files) {
  std::vector<std::string> missing = missingModelFiles(requested, files);
  if (missing.empty()) return missing;
  std::string joined;
  for (const std::string& name : missing) joined += (joined.empty() ? "" : ", ") + name;
  graph::GraphWarning w;
  w.Code = partialGraphCode(PartialGraph::missingFiles);
  w.Construct = "model";
  // The warning has room for one file, so it takes the first missing one; the message counts and
  // lists them all, as in "2 of 5 model files".
  w.File = missing.front();
  w.Message = platform::format(
      "The language server did not return a model for %d of %d model files, so their elements are missing "
      "from this diagram: %s",
      static_cast<std::int64_t>(missing.size()), static_cast<std::int64_t>(requested.size()), joined);
  graph::items(graph.Warnings).push_back(std::move(w));
  return missing;
}

graph::GraphWarning partialGraphWarning(PartialGraph kind, const std::string& file, const platform::Error& why) {
  graph::GraphWarning w;
  w.Code = partialGraphCode(kind);
  w.Construct = "model";
  w.File = baseName(file);
  // Any kind but modelLinks gets the outline wording, so missingFiles must go through
  // noteMissingFiles, which writes its own message.
  if (kind == PartialGraph::modelLinks) {
    w.Message = platform::format(
        "The language server could not analyse the rest of the model (%s), so links to elements of its other files "
        "are missing from the diagram of %s; reload to try again",
        publicDetail(why), w.File);
  } else {
    w.Message = platform::format(
        "The language server did not return a model for %s (%s), so this diagram is drawn from its outline: "
        "packages, relationships and details are missing; reload to try again",
        w.File, publicDetail(why));
  }
  return w;
}

bool stopsTheWork(const platform::Context& ctx, const platform::Error& err) {
  // Once the context is done, any error counts as a stop, whatever it says, because the failure
  // may only be a result of the request ending.
  return ctx.done() || platform::is(err, platform::errOverMemoryBudget());
}

platform::Result<graph::Graph> fileGraphOfAnalysis(const platform::Context& ctx, const std::string& file,
                                                   const lsp::AnalysisResult& analysis,
                                                   graph::ReadAheadSource* ahead) {
  // Stands as the reason when the analysis holds no model; a mapping failure below replaces it, so
  // the outline's warning names the actual cause.
  platform::Error why("no model was returned");
  if (analysis.Model) {
    auto mapped = graph::ModelToGraph(file, analysis.Model.get(), ctx, ahead);
    if (mapped) return mapped;
    // Checked before falling back to the outline: otherwise a cancelled request or a refusal for
    // memory would be passed off as a file that could not be mapped.
    if (stopsTheWork(ctx, mapped.error())) return platform::fail(mapped.error());
    why = mapped.error();
  }
  auto outline = graph::SymbolsToGraph(file, analysis.Symbols);
  if (!outline) return outline;
  graph::items(outline->Warnings).push_back(partialGraphWarning(PartialGraph::fileOutline, file, why));
  return outline;
}

namespace {

bool isPartialGraphWarning(const graph::GraphWarning& w) {
  // Goes through kPartialGraphs, so a new kind with a code of its own must be added to that array
  // too, or its graphs would pass as complete.
  return std::any_of(std::begin(kPartialGraphs), std::end(kPartialGraphs),
                     [&](PartialGraph kind) { return w.Code == partialGraphCode(kind); });
}

}  // namespace

bool IsIncompleteModel(const graph::Graph* graph) {
  if (!graph || !graph->Warnings) return false;
  return std::any_of(graph->Warnings->begin(), graph->Warnings->end(),
                     [](const graph::GraphWarning& w) { return isPartialGraphWarning(w); });
}

std::vector<std::string> partialGraphNotices(const graph::Graph& graph) {
  std::vector<std::string> out;
  if (!graph.Warnings) return out;
  for (const graph::GraphWarning& w : *graph.Warnings) {
    if (isPartialGraphWarning(w)) out.push_back(w.Message);
  }
  return out;
}

GraphPtr attachIndistinguishableMembers(const manifest::ModelIndex* index, GraphPtr graph) {
  if (!graph || !index) return graph;
  std::vector<std::string> texts = manifest::IndistinguishableMemberWarnings(index->packages);
  if (texts.empty()) return graph;
  // Reached only when there is a warning to add, since this may copy the whole graph. The
  // reference points into the graph that `graph` now holds, so returning `graph` hands over the
  // changed one.
  graph::Graph& copy = graph::writable(graph);
  for (std::string& text : texts) {
    graph::GraphWarning w;
    w.Code = "namespace.indistinguishable_members";
    w.Construct = "package";
    w.Message = std::move(text);
    graph::items(copy.Warnings).push_back(std::move(w));
  }
  return graph;
}

namespace {

// Calls `visit` on every list publishableGraph makes present.
template <class G, class Visit>
void forEachPublishedList(G& g, Visit visit) {
  for (auto& n : g.Nodes) {
    visit(n.Attributes);
    visit(n.Ports);
    if (n.State) {
      visit(n.State->EntryActions);
      visit(n.State->DoActions);
      visit(n.State->ExitActions);
    }
  }
  // Null Views or Sequences are passed over and stay null; only the lists inside their entries are
  // visited.
  if (g.Views) {
    for (auto& v : *g.Views) visit(v.Exposes);
  }
  if (g.Sequences) {
    for (auto& s : *g.Sequences) {
      visit(s.Participants);
      visit(s.Messages);
    }
  }
}

}  // namespace

GraphPtr publishableGraph(GraphPtr graph) {
  if (!graph) return graph;
  bool absent = false;
  // This pass only reads, so a shared graph whose lists are all present is returned without a
  // copy. A single node with null Ports is enough to start the second pass, where graph::items
  // puts an empty list in each gap.
  forEachPublishedList(*graph, [&](const auto& list) { absent = absent || !list; });
  if (absent) forEachPublishedList(graph::writable(graph), [](auto& list) { graph::items(list); });
  return graph;
}

}  // namespace kavor::handlers
