/*
 * Builds a printable HTML report of a model and, on request, a zip archive that holds the page
 * with the model's source files. The handler checks the request and calls buildModelReport, which
 * gathers the graph, sources and warnings, has the diagrams drawn and then the page written from
 * them. reportArchive packs that finished result without analysing anything again. Warnings must
 * be complete before the page is rendered, because the page quotes them. File names that no
 * archive entry may hold are sorted out while gathering, since the archive step fails as a whole
 * on such a name.
 */
#include "server/handlers/report.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <utility>

#include "graph/svg.h"
#include "manifest/manifest.h"
#include "manifest/model_index.h"
#include "platform/crashpoint.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/export.h"
#include "server/handlers/interchange.h"
#include "server/handlers/model_access.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

using platform::fail;

// Works byte by byte; the bytes of a multi-byte UTF-8 character match no case and pass through
// whole. Both kinds of quote are replaced too, so the result fits inside a quoted attribute as
// well as in text.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// The sorted names of the sources of the `kind` edges among `into` (edges
// that all end at one node).
std::vector<std::string> sourceNames(const std::vector<const graph::Edge*>& into, std::string_view kind,
                                     const std::unordered_map<std::string, std::string>& nameByID) {
  std::vector<std::string> names;
  for (const graph::Edge* e : into) {
    if (e->Kind != kind) continue;
    auto it = nameByID.find(e->Source);
    // A source that is not in the map or has no name is left out. Repeats stay: two edges of the
    // kind from one source list its name twice.
    if (it != nameByID.end() && !it->second.empty()) names.push_back(it->second);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Scans every edge on each call. For many targets, gather the edges once and use sourceNames, as
// the requirements table does.
std::vector<std::string> edgeSourcesInto(const graph::Graph& graph, std::string_view nodeID, std::string_view kind,
                                         const std::unordered_map<std::string, std::string>& nameByID) {
  std::vector<const graph::Edge*> into;
  for (const graph::Edge& e : graph.Edges) {
    if (e.Target == nodeID) into.push_back(&e);
  }
  return sourceNames(into, kind, nameByID);
}

namespace {

// The diagram frame stays white in the dark colour scheme too. The print rules need !important on
// .diagram-page because its min-width is an inline style, which a plain rule would not override;
// without it a wide drawing would not shrink to the paper.
constexpr std::string_view kStyle = R"(
:root { color-scheme: light dark; --fg: #1d2430; --muted: #5f6b7a; --bg: #ffffff; --panel: #f5f7fa;
  --line: #d8dee6; --accent: #1f6feb; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #e6edf3; --muted: #9aa7b4; --bg: #0f1419; --panel: #161c24; --line: #2e3846; --accent: #4493f8; }
}
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 1100px; padding: 1.5rem 2rem 3rem; color: var(--fg); background: var(--bg);
  font: 15px/1.5 "Segoe UI", system-ui, sans-serif; }
h1 { margin: 1rem 0 0.25rem; font-size: 1.9rem; }
h2 { margin: 2.2rem 0 0.8rem; font-size: 1.25rem; border-bottom: 1px solid var(--line); padding-bottom: 0.3rem; }
.sub { margin: 0 0 1.5rem; color: var(--muted); }
.muted { color: var(--muted); }
.cards { display: flex; flex-wrap: wrap; gap: 0.75rem; }
.card { min-width: 8.5rem; padding: 0.7rem 0.9rem; border: 1px solid var(--line); border-radius: 8px;
  background: var(--panel); }
.card b { display: block; font-size: 1.6rem; line-height: 1.2; }
.card span { font-size: 0.72rem; letter-spacing: 0.06em; text-transform: uppercase; color: var(--muted); }
.diagram { overflow: auto; max-height: 80vh; padding: 0.5rem; border: 1px solid var(--line); border-radius: 8px;
  background: #ffffff; }
.diagram svg { display: block; max-width: 100%; height: auto; }
table { width: 100%; border-collapse: collapse; margin: 0.5rem 0 1rem; }
th, td { padding: 0.4rem 0.6rem; border: 1px solid var(--line); text-align: left; vertical-align: top; }
th { background: var(--panel); font-weight: 600; }
code { font-family: ui-monospace, "Cascadia Code", Consolas, monospace; font-size: 0.9em; }
.report-toolbar { position: sticky; top: 0; z-index: 1; display: flex; align-items: center; gap: 1rem;
  padding: 0.6rem 0; background: color-mix(in srgb, var(--bg) 85%, transparent); backdrop-filter: blur(6px); }
.report-toolbar button { padding: 0.45rem 0.9rem; border: 0; border-radius: 6px; background: var(--accent);
  color: #ffffff; font: inherit; cursor: pointer; }
@page { margin: 14mm; }
@media print {
  .no-print { display: none !important; }
  body { max-width: none; padding: 0; }
  .diagram { border: 0; padding: 0; max-height: none; overflow: visible; }
  .diagram-page { min-width: 0 !important; }
}
)";

// The smallest scale the report draws its diagram at.
constexpr double kReadableScale = 0.75;

// The width the renderer gave its drawing: the root element's width
// attribute.
std::optional<double> svgWidth(std::string_view svg) {
  std::size_t root = svg.find("<svg");
  if (root == std::string_view::npos) return std::nullopt;
  std::size_t end = svg.find('>', root);
  // The leading space keeps attributes such as stroke-width from matching, and the test against
  // the end of the root tag keeps a child element's width from being taken.
  std::size_t at = svg.find(" width=\"", root);
  if (at == std::string_view::npos || at > end) return std::nullopt;
  // Eight characters: the space, the word width, the equals sign and the opening quote.
  at += 8;
  std::size_t close = svg.find('"', at);
  if (close == std::string_view::npos) return std::nullopt;
  double width = 0;
  auto [ptr, ec] = std::from_chars(svg.data() + at, svg.data() + close, width);
  // The whole value must be a number, so "100%" or "640px" gives no width. The negated comparison
  // also refuses a NaN, which a plain test for zero or less would let through.
  if (ec != std::errc{} || ptr != svg.data() + close || !(width > 0)) return std::nullopt;
  return width;
}

// The identifier of the nearest package that owns `node`: up its owners,
// and by its qualified name where an owner is not a node of the graph;
// empty outside every package.
std::string_view owningPackage(const graph::Node& node,
                               const std::unordered_map<std::string_view, const graph::Node*>& byID) {
  // "A::B::C" gives "A::B", and "A" gives an empty view, which ends the search.
  auto enclosing = [](std::string_view id) {
    std::size_t at = id.rfind("::");
    return at == std::string_view::npos ? std::string_view{} : id.substr(0, at);
  };
  std::string_view at = node.ParentID.empty() ? enclosing(node.ID) : std::string_view(node.ParentID);
  // Bounded, so owners that name each other cannot hold the loop.
  for (std::size_t steps = 0; !at.empty() && steps <= byID.size(); ++steps) {
    auto it = byID.find(at);
    if (it == byID.end()) {
      // The owner is named but is not a node, so the search goes on by its name: from "P::Q::R" to
      // "P::Q", until a known node or the outermost name is reached.
      at = enclosing(at);
      continue;
    }
    // The returned view is the map's key, so it stays valid only as long as the text that key
    // points to, here the ids in the graph's nodes.
    if (it->second->Kind == graph::nodekind::Package) return it->first;
    // A node without a parent, or one that names itself as parent, is left by its qualified name;
    // following the parent would make no headway.
    at = it->second->ParentID.empty() || it->second->ParentID == at ? enclosing(at)
                                                                    : std::string_view(it->second->ParentID);
  }
  return {};
}

// The headers go out unescaped, so pass only fixed text that holds no markup characters. Each call
// must be paired with endTable after the rows.
void appendTable(std::string& out, std::initializer_list<std::string_view> headers) {
  out += "<table><thead><tr>";
  for (std::string_view h : headers) {
    out += "<th>";
    out += h;
    out += "</th>";
  }
  out += "</tr></thead><tbody>";
}

void endTable(std::string& out) { out += "</tbody></table>"; }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// The "page" form is for reading and stops at minutes; every other value of `form` gives the
// compact stamp with seconds, which holds no colon and so suits a file name.
std::string localStamp(platform::Instant at, std::string_view form) {
  platform::CivilTime t = platform::civilTime(at, platform::localOffset(at));
  if (form == "page") return platform::format("%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  return platform::format("%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The report's note for a model file the baseline archive leaves out.
std::string leftOutOfArchive(std::string_view relative) {
  return platform::format(
      "%q is left out of the baseline archive: its name holds a control character, a backslash or a path step "
      "that no archive entry may hold. Rename the file to keep it in the archive.",
      relative);
}

}  // namespace

// Draws the whole model first and keeps that drawing if it is no wider than kReportDiagramWidth.
// Otherwise the nodes are shared out by their nearest package and each share is drawn by itself.
// The first drawing that fails ends the call with its error.
platform::Result<std::vector<reportDiagram>> reportDiagrams(const graph::Graph& graph,
                                                            const graph::SVGOptions& options) {
  auto whole = graph::RenderSVG(&graph, options);
  if (!whole) return fail(whole.error());
  std::optional<double> width = svgWidth(*whole);
  // A drawing whose width cannot be read is kept whole, as there is nothing to compare with the
  // limit.
  if (!width || *width <= kReportDiagramWidth) return std::vector<reportDiagram>{{options.Title, std::move(*whole)}};

  std::unordered_map<std::string_view, const graph::Node*> byID;
  byID.reserve(graph.Nodes.size());
  // Keys and pointers refer into graph.Nodes, as do the keys of `parts` below, so the graph must
  // not change while they are in use.
  for (const graph::Node& n : graph.Nodes) byID.emplace(n.ID, &n);
  // Outside every package first, then the packages by qualified name.
  std::map<std::string_view, graph::Graph> parts;
  for (const graph::Node& n : graph.Nodes) {
    // Containers are not put into any part themselves; a package appears only through the nodes it
    // owns, and one that owns no other node directly gets no diagram.
    if (graph::isSVGContainerKind(n.Kind)) continue;
    parts[owningPackage(n, byID)].Nodes.push_back(n);
  }
  std::vector<reportDiagram> diagrams;
  diagrams.reserve(parts.size());
  for (auto& [package, part] : parts) {
    // The edges are chosen by the part's own nodes, so this can only run once all nodes have been
    // shared out.
    part.Edges = graph::edgesAmong(graph::nodeRefs(part), graph.Edges);
    // A fresh copy for each part, so one package's title does not carry over to the next. The part
    // outside every package keeps the model's title.
    graph::SVGOptions fitted = options;
    fitted.MaxWidth = kReportDiagramWidth;
    if (!package.empty()) {
      // The lookup cannot miss: owningPackage returns either an empty view or a key of this same
      // map.
      const graph::Node& owner = *byID.at(package);
      fitted.Title = owner.FQN.empty() ? owner.ID : owner.FQN;
    }
    auto svg = graph::RenderSVG(&part, fitted);
    if (!svg) return fail(svg.error());
    diagrams.push_back({fitted.Title, std::move(*svg)});
  }
  return diagrams;
}

// Writes the page from top to bottom into one string. Text from the model must go through
// htmlEscape on its way in; the SVG goes in as it is, because it has to stay markup. The lookup
// tables built first serve the cards and the requirements table.
std::string renderReportHTML(std::string_view modelName, std::string_view version, const graph::Graph& graph,
                             const std::vector<reportDiagram>& diagrams, bool print, platform::Instant builtAt,
                             const std::vector<std::string>& warnings) {
  std::unordered_map<std::string, std::string> nameByID;
  nameByID.reserve(graph.Nodes.size());
  std::map<std::string, std::size_t> kinds;
  for (const graph::Node& n : graph.Nodes) {
    nameByID[n.ID] = n.Name;
    // The map is ordered, so the kind cards come out sorted by kind and in the same order on every
    // build.
    ++kinds[n.Kind];
  }
  const std::string name = htmlEscape(modelName);

  std::size_t drawn = 0;
  // Only an estimate to spare regrowth: 256 bytes of frame for each diagram, then 200 for each
  // node and 8 KiB for the fixed parts. A longer page still grows as needed.
  for (const reportDiagram& d : diagrams) drawn += d.svg.size() + d.title.size() + 256;
  std::string out;
  out.reserve(drawn + 200 * graph.Nodes.size() + 8192);
  out += "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  out += "<title>" + name + " — model report</title><style>";
  out += kStyle;
  out += "</style></head><body>";
  out += "<div class=\"report-toolbar no-print\"><button type=\"button\" onclick=\"window.print()\">Save as PDF / "
         "Print</button><span class=\"muted\">Tip: choose “Save as PDF” as the printer destination.</span></div>";
  out += "<h1>" + name + "</h1>";
  out += "<p class=\"sub\">Version <strong>" + (version.empty() ? std::string("—") : htmlEscape(version)) +
         "</strong> · baseline generated " + localStamp(builtAt, "page") + "</p>";

  out += "<div class=\"cards\">";
  auto card = [&out](std::size_t count, std::string_view label) {
    out += platform::format("<div class=\"card\"><b>%d</b><span>", count);
    out += htmlEscape(label);
    out += "</span></div>";
  };
  card(graph.Nodes.size(), "Elements");
  card(graph.Edges.size(), "Relations");
  for (const auto& [kind, count] : kinds) card(count, kind);
  out += "</div>";
  if (!warnings.empty()) {
    out += "<h2>Warnings</h2><ul>";
    for (const std::string& w : warnings) out += "<li>" + htmlEscape(w) + "</li>";
    out += "</ul>";
  }

  // The drawing shrinks to the page's width, but never below a scale its
  // text can be read at: a wide model scrolls in its frame instead of
  // becoming a thin strip. On paper it fits the page.
  // A model too wide for one readable drawing comes as one diagram per
  // package, each under its package's name.
  out += diagrams.size() == 1 ? "<h2>Diagram</h2>" : "<h2>Diagrams</h2>";
  for (const reportDiagram& d : diagrams) {
    // A single diagram needs no title of its own, as the page heading already names the model.
    if (diagrams.size() > 1) out += "<h3>" + htmlEscape(d.title) + "</h3>";
    out += "<div class=\"diagram\">";
    if (std::optional<double> width = svgWidth(d.svg)) {
      // The width becomes a whole number of pixels, rounded to the nearest: a drawing 1601 wide
      // gives 1200.75, plus 0.5 is 1201.25, so 1201px. Below that the frame scrolls.
      out += platform::format("<div class=\"diagram-page\" style=\"min-width:%dpx\">",
                              static_cast<int>(*width * kReadableScale + 0.5));
      out += d.svg;
      out += "</div>";
    } else {
      // Without a readable width there is no minimum to set, so the drawing goes straight into the
      // frame.
      out += d.svg;
    }
    out += "</div>";
  }

  out += "<h2>Requirements</h2>";
  std::vector<const graph::Node*> requirements;
  for (const graph::Node& n : graph.Nodes) {
    if (n.Kind == graph::nodekind::Requirement) requirements.push_back(&n);
  }
  // Equal names keep a fixed order too, so two builds of one model agree.
  auto byNameThenID = [](const graph::Node* a, const graph::Node* b) {
    return a->Name != b->Name ? a->Name < b->Name : a->ID < b->ID;
  };
  // Pointers are sorted, not nodes, so the graph keeps its own order.
  std::sort(requirements.begin(), requirements.end(), byNameThenID);
  if (requirements.empty()) {
    out += "<p class=\"muted\">No requirements in this model.</p>";
  } else {
    // The edges into each requirement, gathered in one pass over the edges.
    std::unordered_map<std::string_view, std::vector<const graph::Edge*>> into;
    // The requirement ids are entered before the edges are read, so the pass below keeps just the
    // edges that end at a requirement and skips the others with one lookup each.
    for (const graph::Node* r : requirements) into.try_emplace(r->ID);
    for (const graph::Edge& e : graph.Edges) {
      if (auto it = into.find(e.Target); it != into.end()) it->second.push_back(&e);
    }
    appendTable(out, {"Requirement", "Statement", "Satisfied by", "Verified by"});
    for (const graph::Node* r : requirements) {
      // The entry exists for every requirement, with an empty list where no edge arrived, which
      // leaves the last two cells blank.
      const std::vector<const graph::Edge*>& edges = into[r->ID];
      out += "<tr><td><strong>" + htmlEscape(r->Name) + "</strong></td><td>" + htmlEscape(r->Doc) + "</td><td>" +
             htmlEscape(joined(sourceNames(edges, "satisfy", nameByID))) + "</td><td>" +
             htmlEscape(joined(sourceNames(edges, "verify", nameByID))) + "</td></tr>";
    }
    endTable(out);
  }

  // Both the absent and the empty list count as having none, so no heading or table appears
  // without rows.
  bool hasViews = graph.Views && !graph.Views->empty();
  bool hasViewpoints = graph.Viewpoints && !graph.Viewpoints->empty();
  if (hasViews || hasViewpoints) {
    out += "<h2>Views &amp; viewpoints</h2>";
    if (hasViews) {
      appendTable(out, {"View", "Renders as", "Exposes", "Viewpoint"});
      for (const graph::View& v : *graph.Views) {
        out += "<tr><td><strong>" + htmlEscape(v.Name) + "</strong></td><td>" +
               (v.Rendering.empty() ? std::string("—") : "<code>" + htmlEscape(v.Rendering) + "</code>") +
               "</td><td class=\"muted\">" + htmlEscape(joined(v.Exposes.value_or(std::vector<std::string>{}))) +
               "</td><td>" + htmlEscape(v.Viewpoint) + "</td></tr>";
      }
      endTable(out);
    }
    if (hasViewpoints) {
      appendTable(out, {"Viewpoint", "Framed concern"});
      for (const graph::Viewpoint& v : *graph.Viewpoints) {
        out += "<tr><td><strong>" + htmlEscape(v.Name) + "</strong></td><td>" + htmlEscape(v.Concern) + "</td></tr>";
      }
      endTable(out);
    }
  }

  out += "<h2>Element index</h2>";
  std::vector<const graph::Node*> index;
  index.reserve(graph.Nodes.size());
  for (const graph::Node& n : graph.Nodes) index.push_back(&n);
  std::sort(index.begin(), index.end(), byNameThenID);
  appendTable(out, {"Name", "Kind", "Qualified name"});
  for (const graph::Node* n : index) {
    // The id serves as the qualified name in this column, and it also decides the order of
    // elements that share a name.
    out += "<tr><td>" + htmlEscape(n->Name) + "</td><td><code>" + htmlEscape(n->Kind) + "</code></td><td class=\"muted\">" +
           htmlEscape(n->ID) + "</td></tr>";
  }
  endTable(out);

  out += "<p class=\"muted\" style=\"margin-top:2.5rem\">Generated by Kavor — the diagram and tables above are derived "
         "from the model; the <code>.sysml</code> source is the single source of truth.</p>";
  if (print) {
    // Waits for the load event and a further 300 milliseconds before the print dialog opens.
    out += "<script>window.addEventListener(\"load\", function () { setTimeout(function () { window.print(); }, 300); "
           "});</script>";
  }
  out += "</body></html>";
  return out;
}

// Takes one of two ways. With a manifest, the graph covers every model file that the manifest's
// index finds; without one, only the target file is analysed and its base name stands for the
// model. Drawing and rendering are the same for both. A failed load, analysis or drawing ends the
// call, while a source file that cannot be read is just missing from the archive.
platform::Result<builtReport> buildModelReport(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                               const std::string& projectRoot, const std::string& target,
                                               bool print, platform::Instant builtAt) {
  builtReport report;
  std::optional<graph::Graph> graph;
  if (auto dir = locateManifestDir(projectRoot, target)) {
    auto loaded = manifest::Load(*dir);
    if (!loaded) return fail(loaded.error());
    auto index = manifest::Discover(*loaded);
    if (!index) return fail(index.error());
    report.modelName = loaded->modelName;
    report.version = loaded->version;
    auto unified = unifiedGraph(ctx, analyzer, *index);
    if (!unified) return fail(unified.error());
    // Copied, so the partial graph notices and the drawing below work on the report's own graph.
    graph = *unified->graph;
    // A file that cannot be read now (deleted since the analysis) is left
    // out of the archive; the report itself stands.
    for (const std::string& relative : unified->relative) {
      // Checked before reading, because reportArchive gives up on the whole archive when it meets
      // such a name. Here it costs one file and leaves a warning on the page.
      if (!archiveEntryNameSafe(relative)) {
        report.warnings.push_back(leftOutOfArchive(relative));
        continue;
      }
      if (auto bytes = platform::readModelFile(platform::posix::join(index->root, relative), index->root)) {
        report.sources.push_back({"source/" + relative, std::move(*bytes)});
      }
    }
    // The manifest goes to the top of the archive, beside the page and outside "source/". If it
    // cannot be read, the report is still built.
    if (auto bytes = platform::readFile(platform::posix::join(index->root, "kavor.manifest.json"), platform::FileKind::manifest)) {
      report.sources.push_back({"kavor.manifest.json", std::move(*bytes)});
    }
  } else {
    auto analysis = analyzer.AnalyzeFileForGraph(ctx, target);
    if (!analysis) return fail(analysis.error());
    auto mapped = fileGraphOfAnalysis(ctx, target, *analysis);
    if (!mapped) return fail(mapped.error());
    graph = std::move(*mapped);
    report.modelName = platform::posix::base(target);
    // The same rule as for project files: a name the archive could not hold leaves the source out,
    // but the report is still written.
    if (!archiveEntryNameSafe(report.modelName)) {
      report.warnings.push_back(leftOutOfArchive(report.modelName));
    } else if (auto bytes = platform::readModelFile(target)) {
      report.sources.push_back({"source/" + report.modelName, std::move(*bytes)});
    }
  }

  // A graph drawn from less than the analysed model says so on the page.
  for (std::string& notice : partialGraphNotices(*graph)) report.warnings.push_back(std::move(notice));

  graph::SVGOptions options;
  options.Title = report.modelName;
  // Only the working arrangement's shared positions: a report shows the
  // model as a whole, not one view's presentation.
  if (auto doc = readLayoutDocumentForView(canonicalLayoutPath(target), "default")) {
    // Without a readable layout document no positions are handed over, and the drawing goes ahead
    // without them.
    options.Positions = selectExportLayout("", false, *doc).positions;
  }
  // The whole model's drawing and its packages' are held together, before
  // the page that quotes them both is written: their memory is taken first.
  if (auto charged = graph::chargeDrawingMemory(ctx, *graph, 2); !charged) return fail(charged.error());
  auto diagrams = reportDiagrams(*graph, options);
  if (!diagrams) return fail(diagrams.error());
  // Rendered last, when report.warnings holds both the archive notes and the partial graph
  // notices; a warning added later would not show on the page.
  report.html = renderReportHTML(report.modelName, report.version, *graph, *diagrams, print, builtAt, report.warnings);
  return report;
}

// Builds the archive in memory with libzip and returns its bytes. Each path out must release what
// it holds at that point: the error record and the sink are freed by scope guards, the open
// archive by zip_close or, on failure, by zip_discard.
platform::Result<std::string> reportArchive(const builtReport& report) {
  std::vector<const reportFile*> entries;
  // This local and the report's sources must live until zip_close returns: the entries below only
  // borrow their bytes, and libzip reads them when it writes the archive.
  reportFile page{"report.html", report.html};
  entries.push_back(&page);
  for (const reportFile& f : report.sources) entries.push_back(&f);

  zip_error_t error;
  zip_error_init(&error);
  platform::ScopeExit finishError([&error] { zip_error_fini(&error); });
  zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!sink) return fail(platform::format("start the archive: %s", zip_error_strerror(&error)));
  // Once this succeeds the archive owns the sink; when it fails ownership stays here, which is why
  // only the failure branch frees it directly.
  zip_t* archive = zip_open_from_source(sink, ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_source_free(sink);
    return fail(platform::format("start the archive: %s", zip_error_strerror(&error)));
  }
  // Kept past zip_close, so the finished bytes can be read back from it.
  zip_source_keep(sink);
  // Gives back the extra reference taken above, on every path from here on, including the failures
  // inside the loop.
  platform::ScopeExit freeSink([sink] { zip_source_free(sink); });

  for (const reportFile* entry : entries) {
    auto refuse = [&](std::string_view why) {
      // The message is composed before the discard, because `why` may point at error text that
      // belongs to the archive.
      std::string text = platform::format("add %s to the archive: %s", entry->name, why);
      zip_discard(archive);
      return fail(text);
    };
    // The last check on names. It covers each entry, the page included, whoever filled the report.
    if (!archiveEntryNameSafe(entry->name)) return refuse("the name cannot stand in an archive");
    if (KAVOR_FAIL_POINT("report.zip-entry")) return refuse("injected write failure");
    zip_source_t* data = zip_source_buffer(archive, entry->content.data(), entry->content.size(), 0);
    if (!data) return refuse(zip_strerror(archive));
    zip_int64_t added = zip_file_add(archive, entry->name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (added < 0) {
      // The archive takes over the data source only when the add succeeds, so a refused one must
      // be freed here.
      zip_source_free(data);
      return refuse(zip_strerror(archive));
    }
    // Negative results have been turned away above, so the cast keeps the value.
    auto index = static_cast<zip_uint64_t>(added);
    // Deflate even tiny entries (libzip would store them), and write no
    // file mode: the archive carries content only. No time stamp either:
    // every entry carries the one fixed, valid DOS date 0x0021 with time 0
    // (1980-01-01 00:00:00, whatever the local zone), as the interchange
    // archive does.
    if (zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive, index, 0, 0x0021, 0) != 0 ||
        zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_DOS, 0) != 0) {
      return refuse(zip_strerror(archive));
    }
  }
  // The compression and the writing happen here, so errors from entry data can first show at this
  // point. After a failed close the archive is still open and must be discarded, once its error
  // text has been copied.
  if (zip_close(archive) != 0) {
    std::string text = platform::format("write the archive: %s", zip_strerror(archive));
    zip_discard(archive);
    return fail(text);
  }

  zip_stat_t st;
  zip_stat_init(&st);
  // The size may be used only if its bit in `valid` is set; it decides how large the result buffer
  // is.
  if (zip_source_stat(sink, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
    return fail(platform::format("read the archive: %s", zip_error_strerror(zip_source_error(sink))));
  }
  std::string bytes(st.size, '\0');
  if (zip_source_open(sink) != 0) {
    return fail(platform::format("read the archive: %s", zip_error_strerror(zip_source_error(sink))));
  }
  zip_int64_t got = bytes.empty() ? 0 : zip_source_read(sink, bytes.data(), bytes.size());
  zip_source_close(sink);
  // A negative count means a read error, and a smaller one would leave zero bytes at the end of
  // the buffer. Both are refused, so a cut-off archive is never returned as complete.
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) return fail("read the archive: it came back short");
  return bytes;
}

// The model name is sanitized for use as a file name, and the stamp runs down to seconds, so
// archives made a second or more apart get different names on an unchanged clock setting.
std::string reportArchiveName(std::string_view modelName, platform::Instant at) {
  return platform::format("%s-baseline-%s.zip", sanitizeFileComponent(modelName), localStamp(at, "archive"));
}

server::Handler Report(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                       ReportClock clock, std::chrono::steady_clock::duration deadline) {
  // An empty clock is replaced once, when the handler is made, so the calls below need no check.
  if (!clock) {
    clock = [] { return platform::Instant(std::chrono::system_clock::now()); };
  }
  // The shared pointers are captured by value and keep the analyzer and the project alive for as
  // long as the handler exists.
  return [analyzer, project, clock, deadline](server::Request& req, server::Response& res) {
    if (!analyzer) return writeExportError(res, 503, "lsp_unavailable", "language server not available");
    std::string file(platform::trimSpace(req.queryValue("file").value_or("")));
    if (file.empty()) return writeExportError(res, 400, "missing_file", "query parameter 'file' is required");
    auto target = resolveModelFileTarget(file);
    if (!target) return writeExportError(res, 400, "invalid_file", publicDetail(target.error()));
    std::string root = project ? project->root() : "";
    // The manifest is loaded here only to tell errors apart: a broken manifest or index answers
    // model_access_failed, while a failure in buildModelReport, which loads them again, answers
    // report_failed.
    if (auto dir = locateManifestDir(root, *target)) {
      auto loaded = manifest::Load(*dir);
      // Either failure ends up in `index`, so one check below covers loading and discovery.
      auto index = loaded ? manifest::Discover(*loaded) : platform::Result<manifest::ModelIndex>(fail(loaded.error()));
      if (!index) return writeExportError(res, 502, "model_access_failed", publicDetail(index.error()));
    }

    auto [ctx, cancel] = platform::withTimeout(req.context, deadline);
    // Ends the timed context on every way out of the handler, also when the report was finished
    // well before the deadline.
    platform::ScopeExit cancelAtEnd(cancel);
    // Spaces and letter case do not matter, so " ZIP " works too. Any other value, or none, gives
    // the HTML page.
    bool archive = platform::lowerASCII(platform::trimSpace(req.queryValue("format").value_or(""))) == "zip";
    std::string printValue = platform::lowerASCII(platform::trimSpace(req.queryValue("print").value_or("")));
    // Printing is ignored for an archive; otherwise the stored page would open the print dialog
    // whenever somebody opened it.
    bool print = !archive && (printValue == "1" || printValue == "true");
    auto report = buildModelReport(ctx, *analyzer, root, *target, print, clock());
    if (!report) return writeExportError(res, 502, "report_failed", publicDetail(report.error()));
    if (!archive) {
      res.headers.set("Content-Type", "text/html; charset=utf-8");
      res.status = 200;
      res.body = std::move(report->html);
      return;
    }
    // Packs the report already built, so the page in the archive and the sources beside it come
    // from the same call.
    auto zip = reportArchive(*report);
    if (!zip) return writeExportError(res, 500, "zip_failed", publicDetail(zip.error()));
    res.headers.set("Content-Type", "application/zip");
    res.headers.set("Content-Disposition",
                    "attachment; filename=" + platform::quote(reportArchiveName(report->modelName, clock())));
    res.status = 200;
    res.body = std::move(*zip);
  };
}

}  // namespace kavor::handlers
