/*
 * Turns a request for one diagram into a standalone SVG answer or a refusal in JSON. The handler
 * returned by Export checks the query and body into an ExportRequest, and buildExport draws from
 * it under a deadline. buildExport takes one of four routes: sequence, internal structure,
 * behaviour, or the file's own graph narrowed by a view. The last three fill one graph and one set
 * of SVG options, then share the memory charge and the renderer; a sequence has its own renderer
 * and returns early. Saved layout JSON is read by tolerant helpers, so a malformed entry costs
 * that entry or value and not the export. Warnings gather in order along the way and leave with
 * the drawing.
 */
#include "server/handlers/export.h"

#include <set>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "graph/ibd.h"
#include "graph/model_mapper.h"
#include "graph/view_filter.h"
#include "lsp/rpc_session.h"
#include "manifest/manifest.h"
#include "manifest/model_index.h"
#include "platform/codec.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/file_graph.h"
#include "server/handlers/image.h"
#include "server/handlers/model_access.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

using platform::Json;

// ---------------------------------------------------------------------------
// Answers.

void writeExportError(server::Response& res, int status, std::string_view code, std::string_view message) {
  setJSONContentType(res);
  Json body = Json::object();
  body["message"] = redactPublicDetail(message);
  body["status"] = std::string(code);
  res.status = status;
  res.body = platform::writeJSON(body, {.sortKeys = true});
  res.body += '\n';
}

void writeSVG(server::Response& res, std::string_view svg, std::string_view download) {
  res.headers.set("Content-Type", "image/svg+xml; charset=utf-8");
  std::string_view name = platform::trimSpace(download);
  // A blank name sets no Content-Disposition at all, which leaves the client free to show the
  // image in place instead of saving it.
  if (!name.empty()) res.headers.set("Content-Disposition", "attachment; filename=" + platform::quote(name));
  res.status = 200;
  res.body.assign(svg);
}

platform::Result<OptionalBool> optionalBoolQuery(const server::Request& req, std::string_view name) {
  const std::string* last = nullptr;
  for (const server::QueryParam& p : req.query) {
    if (p.name == name) last = &p.value;
  }
  // The null pointer tells an absent parameter from one sent with no value. With
  // `?packageOverview=` the pointer is set and the value is empty, which is in neither set below,
  // so the request fails instead of counting as absent. When the parameter is repeated, the last
  // one decides.
  if (!last) return OptionalBool{};
  static const std::set<std::string_view> truths = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string_view> falsities = {"0", "f", "F", "FALSE", "false", "False"};
  std::string_view value = platform::trimSpace(*last);
  if (truths.contains(value)) return OptionalBool{true, true};
  if (falsities.contains(value)) return OptionalBool{false, true};
  return platform::fail(platform::format("query parameter %q must be true or false", name));
}

std::string exportWarningsHeader(const std::vector<std::string>& warnings) {
  Json list = Json::array();
  for (const std::string& w : warnings) list.push_back(w);
  // The escaping works on the finished JSON text and not on the single warnings. Quotes,
  // backslashes and line breaks inside a warning are already escaped by then, so ASCII can be
  // copied through as it stands and only the rest needs work.
  std::string json = platform::writeJSON(list);
  std::string out;
  out.reserve(json.size());
  auto escape16 = [&out](unsigned unit) { out += platform::format("\\u%04x", unit); };
  for (platform::CodePoint cp : platform::UTF8Decoder(json)) {
    char32_t v = cp.value;
    // DEL (0x7f) is ASCII, but JSON allows it unescaped inside a string, so the writer may leave
    // it in. It is singled out here because a control character must not reach a header field.
    if (v < 0x80 && v != 0x7f) {
      out += static_cast<char>(v);
    } else if (v < 0x10000) {
      escape16(static_cast<unsigned>(v));
    } else {
      v -= 0x10000;
      escape16(0xd800 + static_cast<unsigned>(v >> 10));
      escape16(0xdc00 + static_cast<unsigned>(v & 0x3ff));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Presentation.

namespace {

// One lasting null that the lookups below can return by reference. Because a missing key and a
// non-object both give this null, calls to member can be nested without a check at each level.
const Json kNull;

// The member `key` of an object, or null.
const Json& member(const Json& object, std::string_view key) {
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// The per-view map when the key is non-empty and its map has an entry, else
// the shared map.
const Json& perViewOrShared(const Json& perView, const Json& shared, std::string_view key) {
  if (!key.empty()) {
    const Json& entry = member(perView, key);
    // An empty per-view map counts as no entry: with {"v": {}} under the key "v", the shared map
    // is used. perViewIfPresent decides the same case the other way.
    if (entry.is_object() && !entry.empty()) return entry;
  }
  return shared;
}

// The per-view entry whenever the key is present among the per-view
// entries, even when it is null or empty, else the shared map.
const Json& perViewIfPresent(const Json& perView, const Json& shared, std::string_view key) {
  // The contains test has to come first, since operator[] on a const object requires the key to
  // exist. An empty key is looked up like any other here, with no special case.
  if (perView.is_object() && perView.contains(key)) return perView[std::string(key)];
  return shared;
}

// A missing value and one of the wrong type both read as 0, so a width saved as the text "200"
// comes back as 0 and not as an error.
double number(const Json& object, std::string_view key) {
  const Json& v = member(object, key);
  return v.is_number() ? v.get<double>() : 0;
}

std::string text(const Json& object, std::string_view key) {
  const Json& v = member(object, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// An entry that is not an object is skipped, but an object without coordinates is kept and placed
// at 0, 0. Having an entry therefore means having a place, even where the numbers are missing.
graph::PositionMap positionsOf(const Json& map) {
  graph::PositionMap out;
  if (!map.is_object()) return out;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!it.value().is_object()) continue;
    out[it.key()] = graph::NodePosition{number(it.value(), "x"), number(it.value(), "y")};
  }
  return out;
}

}  // namespace

ExportLayout selectExportLayout(std::string_view viewKey, bool packageOverview, const layoutDocument& doc) {
  ExportLayout out;
  out.positions = positionsOf(perViewOrShared(doc.viewNodes, doc.nodes, viewKey));
  if (!packageOverview) return out;
  const Json* packages = &doc.packages;
  // Only null falls back to the shared packages. An empty object under the key still hides them,
  // so that view gets no container places, while its node positions above would fall back to the
  // shared map when empty. The pointer refers into `doc` or to kNull, so no copy is made.
  if (!viewKey.empty() && !member(doc.viewPackages, viewKey).is_null()) packages = &member(doc.viewPackages, viewKey);
  if (packages->is_null()) return out;
  out.containerPositions = positionsOf(member(*packages, "nodes"));
  const Json& sizes = member(*packages, "sizes");
  if (sizes.is_object()) {
    for (auto it = sizes.begin(); it != sizes.end(); ++it) {
      if (!it.value().is_object()) continue;
      out.containerSizes[it.key()] = graph::NodeSize{number(it.value(), "width"), number(it.value(), "height")};
    }
  }
  return out;
}

// The layout is taken by value because its maps are merged and then moved into the options. Saved
// sizes alone do not choose the nested drawing; only container positions do.
void applyExportLayout(graph::SVGOptions& options, ExportLayout layout) {
  if (layout.containerPositions.empty()) {
    options.Positions = std::move(layout.positions);
  } else {
    // try_emplace leaves an existing entry alone, so a place inside a container wins over a free
    // one. With free places A (10, 10) and B (5, 5) and a container place A (1, 2), the result is
    // A (1, 2) and B (5, 5).
    for (auto& [id, at] : layout.positions) layout.containerPositions.try_emplace(id, at);
    options.Positions.clear();
  }
  options.ContainerPositions = std::move(layout.containerPositions);
  options.ContainerSizes = std::move(layout.containerSizes);
}

graph::ElementStyle decodeElementStyle(const Json& value) {
  if (!value.is_object()) return {};
  return graph::ElementStyle{text(value, "corners"), text(value, "weight"), text(value, "smoothing")};
}

// Colours, edges and styles each choose between per-view and shared on their own, so a view with
// its own colours but no saved edges mixes its colours with the shared edge colours.
ExportPresentation layoutPresentation(std::string_view viewKey, const layoutDocument& doc) {
  ExportPresentation out;
  const Json& colours = perViewOrShared(doc.viewColors, doc.colors, viewKey);
  if (colours.is_object()) {
    for (auto it = colours.begin(); it != colours.end(); ++it) {
      if (it.value().is_string()) out.nodeColours[it.key()] = it.value().get<std::string>();
    }
  }
  const Json& edges = perViewOrShared(doc.viewEdges, doc.edges, viewKey);
  if (edges.is_object()) {
    for (auto it = edges.begin(); it != edges.end(); ++it) {
      std::string colour = text(it.value(), "color");
      if (!colour.empty()) out.edgeColours[it.key()] = std::move(colour);
    }
  }
  const Json& styles = perViewOrShared(doc.viewElementStyles, doc.elementStyles, viewKey);
  if (styles.is_object()) {
    // Each entry is recorded, even one that does not decode to anything, in which case its style
    // has three empty texts. Node and edge colours differ: unusable entries there are dropped.
    for (auto it = styles.begin(); it != styles.end(); ++it) out.elementStyles[it.key()] = decodeElementStyle(it.value());
  }
  // The default style has no shared map to fall back on, so with an empty view key it keeps its
  // initial value.
  if (!viewKey.empty()) out.defaultStyle = decodeElementStyle(member(doc.viewDefaultStyles, viewKey));
  return out;
}

std::vector<graph::SVGNote> layoutNotes(std::string_view viewKey, const layoutDocument& doc) {
  std::vector<graph::SVGNote> out;
  // A present but empty entry must win here: a view whose own note map is empty would otherwise
  // show the shared notes. A null entry has the same effect, because the object test below then
  // returns no notes.
  const Json& notes = perViewIfPresent(doc.viewNotes, doc.notes, viewKey);
  if (!notes.is_object()) return out;
  for (auto it = notes.begin(); it != notes.end(); ++it) {
    const Json& v = it.value();
    if (!v.is_object()) continue;
    graph::SVGNote note;
    note.ID = it.key();
    note.X = number(v, "x");
    note.Y = number(v, "y");
    note.Width = number(v, "width");
    note.Height = number(v, "height");
    note.Text = text(v, "text");
    note.Color = text(v, "color");
    const Json& links = member(v, "links");
    if (links.is_array()) {
      for (const Json& link : links) {
        if (link.is_string()) note.Links.push_back(link.get<std::string>());
      }
    }
    out.push_back(std::move(note));
  }
  return out;
}

// Follows the same choice as layoutNotes, so an empty per-view entry hides the shared placements.
// The map keys are kept as saved, and nothing here checks that a note with that key is in the
// model.
std::map<std::string, graph::ModelNotePresentation, std::less<>> layoutModelNotePresentations(
    std::string_view viewKey, const layoutDocument& doc) {
  std::map<std::string, graph::ModelNotePresentation, std::less<>> out;
  const Json& placements = perViewIfPresent(doc.viewModelNotePresentations, doc.modelNotePresentations, viewKey);
  if (!placements.is_object()) return out;
  for (auto it = placements.begin(); it != placements.end(); ++it) {
    const Json& v = it.value();
    if (!v.is_object()) continue;
    out[it.key()] = graph::ModelNotePresentation{number(v, "x"), number(v, "y"), number(v, "width"),
                                                 number(v, "height"), text(v, "color")};
  }
  return out;
}

std::vector<graph::SVGImage> layoutImages(std::string_view viewKey, const std::string& pictureRoot,
                                          const layoutDocument& doc) {
  std::vector<graph::SVGImage> out;
  const Json& images = perViewIfPresent(doc.viewImages, doc.images, viewKey);
  if (!images.is_object()) return out;
  for (auto it = images.begin(); it != images.end(); ++it) {
    const Json& v = it.value();
    if (!v.is_object()) continue;
    graph::SVGImage image;
    image.ID = it.key();
    image.X = number(v, "x");
    image.Y = number(v, "y");
    image.Width = number(v, "width");
    image.Height = number(v, "height");
    image.Path = text(v, "path");
    image.Alt = text(v, "alt");
    if (image.Alt.empty()) image.Alt = image.Path;
    // The bytes go into the SVG as a data URI, so the document does not depend on the picture file
    // once it is sent. The image is added to the list even when resolving or reading fails,
    // keeping its place, size and alternative text for the placeholder.
    if (auto path = resolveStoredImage(pictureRoot, image.Path)) {
      if (auto bytes = platform::readFile(*path, platform::FileKind::picture, picturePlace(pictureRoot))) {
        image.Data = "data:" + std::string(*pictureContentType(*path)) + ";base64," + platform::base64Encode(*bytes);
      }
    }
    out.push_back(std::move(image));
  }
  return out;
}

// The context is cut to its last name before the key is built: "Car::Chassis::Wheel" reads from
// "internal structure:Wheel". Places inside the frame are written second with plain assignment so
// that they replace a free place of the same box.
graph::PositionMap internalStructurePositions(const layoutDocument& doc, std::string_view context) {
  const std::string key = "internal structure:" + simpleName(context);
  graph::PositionMap out = positionsOf(member(doc.viewNodes, key));
  for (auto& [id, at] : positionsOf(member(member(doc.viewPackages, key), "nodes"))) out[id] = at;
  return out;
}

// ---------------------------------------------------------------------------
// Graph steps.

graph::Graph dropIBDContextNode(const graph::Graph& graph, std::string_view context) {
  const std::string self = graph::ibdNodeID(context, "(self)");
  graph::Graph out;
  for (const graph::Node& n : graph.Nodes) {
    if (n.ID != self) out.Nodes.push_back(n);
  }
  for (const graph::Edge& e : graph.Edges) {
    // An edge with either end on the removed node goes too, or it would point at a node the graph
    // no longer has. Nodes that name the removed one as their parent keep that ParentID.
    if (e.Source != self && e.Target != self) out.Edges.push_back(e);
  }
  out.Views = graph.Views;
  out.Sequences = graph.Sequences;
  out.Warnings = graph.Warnings;
  return out;
}

// Works with views and pointers into `full` and copies the chosen ancestors only at the end, so
// `full` must stay unchanged during the call. Added nodes come after the filtered ones, nearest
// ancestor first for each walk.
graph::Graph retainContainerAncestors(const graph::Graph& filtered, const graph::Graph& full) {
  std::unordered_map<std::string_view, const graph::Node*> byID;
  for (const graph::Node& n : full.Nodes) byID.emplace(n.ID, &n);
  std::set<std::string, std::less<>> present;
  for (const graph::Node& n : filtered.Nodes) present.insert(n.ID);
  std::vector<const graph::Node*> added;
  for (const graph::Node& n : filtered.Nodes) {
    std::set<std::string_view> walked{n.ID};
    std::string_view parent = n.ParentID;
    while (!parent.empty() && walked.insert(parent).second) {
      auto found = byID.find(parent);
      if (found == byID.end()) break;
      const graph::Node* ancestor = found->second;
      bool container = ancestor->Kind == graph::nodekind::Package || ancestor->Kind == "boundary";
      // The walk goes on through an ancestor of another kind without adding it. For a part inside
      // a block inside package P, the block is passed over and P is added. `present` is updated at
      // once so that a second child of P does not add it again.
      if (container && !present.contains(ancestor->ID)) {
        present.insert(ancestor->ID);
        added.push_back(ancestor);
      }
      parent = ancestor->ParentID;
    }
  }
  graph::Graph out = filtered;
  for (const graph::Node* n : added) out.Nodes.push_back(*n);
  return out;
}

// Matches by substring after lowering the case, so longer rendering names are recognised as well:
// "asTreeDiagram" gives "browser view". Table and grid are tested first, so a name holding both
// "tree" and "table" gives "grid view".
std::string exportFrameBadge(std::string_view rendering) {
  std::string r = platform::lowerASCII(platform::trimSpace(rendering));
  if (r.find("table") != std::string::npos || r.find("grid") != std::string::npos) return "grid view";
  if (r.find("tree") != std::string::npos || r.find("browser") != std::string::npos) return "browser view";
  return "general view";
}

// The graph may be null, and then the path alone decides. Both slash kinds separate folders, and
// only the last dot starts the extension: "models/brake.v2.txt" gives "brake.v2". A file name
// whose only dot comes first gives an empty name.
std::string rootPackageName(const graph::Graph* graph, std::string_view path) {
  if (graph) {
    for (const graph::Node& n : graph->Nodes) {
      if (n.Kind == graph::nodekind::Package) return n.Name;
    }
  }
  std::size_t sep = path.find_last_of("/\\");
  std::string_view base = sep == std::string_view::npos ? path : path.substr(sep + 1);
  std::size_t dot = base.rfind('.');
  return std::string(dot == std::string_view::npos ? base : base.substr(0, dot));
}

std::size_t countNonPackageNodes(const graph::Graph& graph) {
  std::size_t n = 0;
  for (const graph::Node& node : graph.Nodes) {
    if (node.Kind != graph::nodekind::Package) ++n;
  }
  return n;
}

bool hasPackageNode(const graph::Graph& graph) {
  for (const graph::Node& node : graph.Nodes) {
    if (node.Kind == graph::nodekind::Package) return true;
  }
  return false;
}

// "Car::Wheel" gives "Wheel", and a name without "::" comes back whole. A name that ends in "::"
// gives an empty text.
std::string simpleName(std::string_view name) {
  std::size_t at = name.rfind("::");
  return std::string(at == std::string_view::npos ? name : name.substr(at + 2));
}

// ---------------------------------------------------------------------------
// The export.

namespace {

std::unexpected<ExportRefusal> refuse(int status, std::string code, std::string message) {
  return std::unexpected(ExportRefusal{status, std::move(code), std::move(message)});
}

std::unexpected<ExportRefusal> refuse(int status, std::string code, const platform::Error& err) {
  return refuse(status, std::move(code), publicDetail(err));
}

// Both cases answer 502, and only the code differs, so a client can tell a stopped language server
// from an analysis that failed.
std::unexpected<ExportRefusal> analysisRefusal(const platform::Error& err) {
  if (platform::is(err, lsp::ErrServerStopped())) return refuse(502, "language_server_stopped", err);
  return refuse(502, "analysis_failed", err);
}

// Turns the kind of failure into a status and a code that clients can test. The switch has no
// default, which lets a compiler warn about a kind that is not handled; the return after it serves
// the mapping failure.
std::unexpected<ExportRefusal> fileGraphRefusal(const FileGraphRefusal& r) {
  using Kind = FileGraphRefusal::Kind;
  switch (r.kind) {
    case Kind::modelAccess: return refuse(502, "model_access_failed", r.error);
    case Kind::analysis: return analysisRefusal(r.error);
    case Kind::ibdUnavailable: return refuse(422, "ibd_unavailable", "no semantic model for this document");
    case Kind::ibdFailed: return refuse(422, "ibd_failed", r.error);
    case Kind::mapping: break;
  }
  return refuse(500, "graph_failed", r.error);
}

// The presentation of `viewKey` from a document that was read.
void applyPresentation(graph::SVGOptions& options, std::string_view viewKey, const std::string& pictureRoot,
                       const layoutDocument& doc) {
  // Sets no positions or sizes, so it can run before or after the layout step without either
  // undoing the other.
  ExportPresentation p = layoutPresentation(viewKey, doc);
  options.NodeColours = std::move(p.nodeColours);
  options.EdgeColours = std::move(p.edgeColours);
  options.ElementStyles = std::move(p.elementStyles);
  options.DefaultStyle = std::move(p.defaultStyle);
  options.Notes = layoutNotes(viewKey, doc);
  options.ModelNotePresentations = layoutModelNotePresentations(viewKey, doc);
  options.Images = layoutImages(viewKey, pictureRoot, doc);
}

std::string unreadableArrangement(std::string_view viewName, const platform::Error& err) {
  return platform::format(
      "the saved arrangement %q could not be read (%s), so this diagram was placed automatically and does not show "
      "the arrangement you saved",
      viewName, publicDetail(err));
}

// The arrangement the request brought, else the saved one of the view;
// none when the saved one cannot be read. A saved one that cannot be read
// is told of to `warnings`, when given, also beside one brought: the page
// shows that diagram without it.
std::optional<layoutDocument> arrangementFor(const ExportRequest& request, const std::string& layoutPath,
                                             std::string_view viewName, std::vector<std::string>* warnings) {
  if (!request.arrangement) {
    auto saved = readLayoutDocumentForView(layoutPath, viewName);
    if (saved) return std::move(*saved);
    if (warnings) warnings->push_back(unreadableArrangement(viewName, saved.error()));
    return std::nullopt;
  }
  if (warnings) {
    // The saved document is read here only to learn whether it can be read; its content is
    // dropped, since the arrangement in the request is the one drawn.
    if (auto saved = readLayoutDocumentForView(layoutPath, viewName); !saved) {
      warnings->push_back(platform::format(
          "the saved arrangement %q could not be read (%s), so this diagram shows the arrangement on the page, "
          "which is not saved",
          viewName, publicDetail(saved.error())));
    }
  }
  return *request.arrangement;
}

// Lifelines and messages the modeller moved, kept under the sequence's own
// surface of the arrangement.
graph::SequenceMoves sequenceMoves(std::string_view viewKey, const layoutDocument& doc) {
  // Missing levels of the document end as null and leave both maps empty, which means nothing was
  // moved. A value that is not a number is skipped and not read as 0, because 0 is a real
  // coordinate and would move the lifeline.
  graph::SequenceMoves out;
  const Json& surface = member(member(doc.viewSurfaces, viewKey), "sequence");
  const auto read = [&](std::string_view key, std::map<std::string, double, std::less<>>& into) {
    const Json& places = member(surface, key);
    if (!places.is_object()) return;
    for (auto it = places.begin(); it != places.end(); ++it) {
      if (it.value().is_number()) into[it.key()] = it.value().get<double>();
    }
  };
  read("participantX", out.ParticipantX);
  read("messageY", out.MessageY);
  return out;
}

std::expected<ExportDrawing, ExportRefusal> drawSequence(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                         const ExportRequest& request) {
  auto analysis = analyzer.AnalyzeFile(ctx, request.target);
  if (!analysis) return analysisRefusal(analysis.error());
  if (!analysis->Model) return refuse(422, "sequence_unavailable", "no semantic model for this document");
  auto mapped = graph::ModelToGraph(request.target, analysis->Model.get());
  if (!mapped) return refuse(500, "graph_failed", mapped.error());
  // Points into the mapped graph, so `mapped` has to live until the sequence is rendered. When two
  // sequences share a name, the first is drawn.
  const graph::Sequence* found = nullptr;
  if (mapped->Sequences) {
    for (const graph::Sequence& s : *mapped->Sequences) {
      if (s.Name == request.sequence) {
        found = &s;
        break;
      }
    }
  }
  if (!found) return refuse(404, "sequence_not_found", platform::format("no sequence %q in model", request.sequence));
  // The page keeps a sequence's moved lifelines and messages under its own key.
  const std::string viewKey = request.viewKey.empty() ? fmt::format("sequence:{}", found->Name) : request.viewKey;
  // The view name and the view key do different jobs: the name chooses which saved document is
  // read, and the key chooses the entries within it.
  const std::string viewName = normalizeLayoutViewName(request.rendering);
  std::vector<std::string> warnings;
  graph::SequenceMoves moved;
  if (auto doc = arrangementFor(request, canonicalLayoutPath(request.target), viewName, &warnings)) {
    moved = sequenceMoves(viewKey, *doc);
  }
  auto svg = graph::RenderSequenceSVG(*found, moved);
  if (!svg) return refuse(500, "render_failed", svg.error());
  return ExportDrawing{std::move(*svg), std::move(warnings)};
}

// Accepts the short or the qualified name and returns the first view that matches either. The
// pointer refers into the graph given, so it is valid only while that graph lives.
const graph::View* findView(const graph::Graph& graph, std::string_view name) {
  if (!graph.Views) return nullptr;
  for (const graph::View& v : *graph.Views) {
    if (v.Name == name || v.FQN == name) return &v;
  }
  return nullptr;
}

}  // namespace

std::expected<ExportDrawing, ExportRefusal> buildExport(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                        const ExportRequest& request) {
  const std::string& target = request.target;
  std::optional<manifest::ModelIndex> index;
  // This runs before the kind of diagram is looked at, so a manifest that cannot be loaded refuses
  // a sequence or behaviour export as well. Having no manifest is not an error: the index stays
  // empty and a view is resolved in the file's graph alone.
  if (auto dir = locateManifestDir(request.projectRoot, target)) {
    auto loaded = manifest::Load(*dir);
    if (!loaded) return refuse(502, "model_access_failed", loaded.error());
    auto discovered = manifest::Discover(*loaded);
    if (!discovered) return refuse(502, "model_access_failed", discovered.error());
    index = std::move(*discovered);
  }
  // The order of the tests sets the precedence when a request names several subjects: sequence,
  // then context, then behaviour, then view.
  if (!request.sequence.empty()) return drawSequence(ctx, analyzer, request);

  const std::string layoutPath = canonicalLayoutPath(target);
  const std::string pictureRoot = platform::posix::dir(layoutPath);
  graph::SVGOptions options;
  options.Frame = true;
  std::vector<std::string> warnings;
  // A graph drawn from less than the analysed model says so beside the image.
  auto notePartial = [&warnings](const graph::Graph& g) {
    for (std::string& notice : partialGraphNotices(g)) warnings.push_back(std::move(notice));
  };
  bool declaredView = false;
  graph::Graph draw;

  if (!request.context.empty()) {
    auto ibd = buildFileGraph(ctx, analyzer, {target, request.context, request.projectRoot});
    if (!ibd) return fileGraphRefusal(ibd.error());
    notePartial(**ibd);
    draw = dropIBDContextNode(**ibd, request.context);
    std::string viewName = request.rendering.empty() ? request.view : request.rendering;
    // Without a readable sidecar the structure is drawn as laid out
    // automatically; an internal-structure diagram warns of nothing here.
    if (auto doc = arrangementFor(request, layoutPath, normalizeLayoutViewName(viewName), nullptr)) {
      // Positions are set directly instead of through applyExportLayout, because
      // internalStructurePositions has already merged the places inside the frame into one flat
      // map. The key comes from the context, and the request's viewKey is not used on this route.
      options.Positions = internalStructurePositions(*doc, request.context);
      applyPresentation(options, "internal structure:" + simpleName(request.context), pictureRoot, *doc);
    }
    options.Title = request.context;
    options.FrameKindLabel = "interconnection view";
  } else if (request.behaviourKind) {
    const graph::BehaviourDiagramKind& kind = graph::behaviourDiagramKind(*request.behaviourKind);
    auto fileGraph = buildFileGraph(ctx, analyzer, {target, "", request.projectRoot});
    if (!fileGraph) return fileGraphRefusal(fileGraph.error());
    notePartial(**fileGraph);
    auto behaviour = graph::BehaviourGraph(**fileGraph, kind.kind, request.behaviour);
    if (!behaviour) {
      // The code is built from the kind's name, so a missing state machine answers
      // "state_not_found" while the message uses the kind's title.
      return refuse(404, std::string(kind.name) + "_not_found",
                    platform::format("no %s %q in this file", kind.title, request.behaviour));
    }
    draw = std::move(*behaviour);
    options.Title = request.behaviour;
    options.FrameKindLabel = std::string(kind.title);
    // The page keeps a behaviour diagram's arrangement under its own key.
    const std::string viewKey =
        request.viewKey.empty() ? fmt::format("{}:{}", kind.name, request.behaviour) : request.viewKey;
    std::string viewName = normalizeLayoutViewName(request.rendering);
    if (auto doc = arrangementFor(request, layoutPath, viewName, &warnings)) {
      // A composite state holds its states: their places are kept inside it.
      applyExportLayout(options, selectExportLayout(viewKey, true, *doc));
      applyPresentation(options, viewKey, pictureRoot, *doc);
    }
  } else {
    auto fileGraph = buildFileGraph(ctx, analyzer, {target, "", request.projectRoot});
    if (!fileGraph) return fileGraphRefusal(fileGraph.error());
    GraphPtr source = *fileGraph;
    notePartial(*source);
    // A copy, so that narrowing it leaves the source graph whole for looking up views and
    // ancestors. If a view is named but not found, this full copy is what gets drawn, under the
    // root package's name.
    draw = *source;
    options.Title = rootPackageName(source.get(), target);
    options.FrameKindLabel = "general view";
    options.PackageOverview = hasPackageNode(*source);
    std::string defaultViewKey;

    std::string view(platform::trimSpace(request.view));
    if (!view.empty()) {
      const graph::View* found = findView(*source, view);
      if (index) {
        // A view may expose elements of other files: the whole model knows
        // it when the file's own graph does not. Without it the file's
        // graph stands, saying so.
        auto unified = unifiedGraph(ctx, analyzer, *index);
        // Errors that stopsTheWork picks out end the export. Other failures only cost the wider
        // graph, and the diagram goes on with the file's own graph and a warning.
        if (!unified && stopsTheWork(ctx, unified.error())) return analysisRefusal(unified.error());
        if (!unified) {
          warnings.push_back(partialGraphWarning(PartialGraph::modelLinks, target, unified.error()).Message);
        } else if (const graph::View* whole = findView(*unified->graph, view)) {
          // `source` and `found` must change together: the filter below reads the view and the
          // graph as a pair, and the old `found` points into the graph that `source` is letting
          // go.
          source = unified->graph;
          found = whole;
          notePartial(*source);
        }
      }
      if (found) {
        declaredView = true;
        draw = graph::FilterGraphByView(*source, *found);
        if (request.packageOverview.present && request.packageOverview.value) {
          // The filter keeps what the view exposes, which can leave out the packages around it. An
          // overview needs those boxes to nest the elements in, so they are brought back from the
          // same graph the view was filtered from.
          draw = retainContainerAncestors(draw, *source);
        }
        options.FrameKindLabel = exportFrameBadge(found->Rendering);
        // A view without a qualified name leaves the default key empty, and an empty key makes the
        // position and colour lookups use the shared maps.
        if (!found->FQN.empty()) defaultViewKey = "view:" + found->FQN;
        // Checked after filtering, so that an empty image is refused and not sent. The two
        // messages tell the user different things: one that the view reached only packages, the
        // other that it reached nothing.
        if (countNonPackageNodes(draw) == 0) {
          if (hasPackageNode(draw)) {
            std::string root = rootPackageName(&draw, target);
            if (root.ends_with(' ')) root.pop_back();
            return refuse(422, "view_empty",
                          platform::format("view %q exposes only packages, and a diagram draws elements rather than "
                                           "packages — expose what is inside them (for example `expose %s::**`) so "
                                           "the view has something to show",
                                           request.view, root));
          }
          return refuse(422, "view_empty",
                        platform::format("view %q exposes no resolvable elements in this scope — for cross-file "
                                         "exposes the model needs an kavor.manifest.json",
                                         request.view));
        }
        options.Title = view;
        options.FrameSubtitle = found->Definition;
        options.Rendering = found->Rendering;
        // Replaces the value taken from hasPackageNode above. The whole file is drawn as an
        // overview by default when it has packages, a declared view only when the request asks for
        // it.
        options.PackageOverview = request.packageOverview.present && request.packageOverview.value;
      }
    } else if (request.packageOverview.present) {
      options.PackageOverview = request.packageOverview.value;
    }

    std::string viewName = normalizeLayoutViewName(request.rendering.empty() ? view : request.rendering);
    if (auto doc = arrangementFor(request, layoutPath, viewName, &warnings)) {
      std::string viewKey = request.viewKey.empty() ? defaultViewKey : request.viewKey;
      // PackageOverview must have its final value by now, since it decides whether saved package
      // places are read at all.
      applyExportLayout(options, selectExportLayout(viewKey, options.PackageOverview, *doc));
      applyPresentation(options, viewKey, pictureRoot, *doc);
    }
  }

  // The drawing's memory is taken before it is made: a model past the
  // budget is refused rather than drawn.
  if (auto charged = graph::chargeDrawingMemory(ctx, draw); !charged) {
    return refuse(500, "render_failed", charged.error());
  }
  auto rendered = graph::RenderSVGWithReport(&draw, options);
  if (!rendered) return refuse(500, "render_failed", rendered.error());
  const graph::SVGRenderReport& report = rendered->Report;
  if (!report.LeftOut.empty()) {
    warnings.push_back(platform::format(
        "%d element(s) are in this diagram but not in the saved arrangement, so they were left out of the image: %s "
        "— the usual cause is an element renamed after the arrangement was saved. Re-arrange the board and save it "
        "again to bring them back.",
        report.LeftOut.size(), fmt::format("{}", fmt::join(report.LeftOut, ", "))));
  }
  // Limited to declared views because the text speaks of what a view exposes; on the other routes
  // the report's undrawn containers are passed over in silence.
  if (declaredView && !report.UndrawnContainers.empty()) {
    warnings.push_back(platform::format(
        "this view exposes %s, which a diagram cannot draw as a box — the outermost package of a view is already "
        "its frame. Expose what is inside it instead.",
        fmt::format("{}", fmt::join(report.UndrawnContainers, ", "))));
  }
  return ExportDrawing{std::move(rendered->SVG), std::move(warnings)};
}

// The returned handler holds its own shared pointers, so the analyzer and project live as long as
// it does. Either may be null: no analyzer answers 503, and no project means an empty root. The
// format and overview parameters are checked first, so a bad one answers 400 even without a
// language server.
server::Handler Export(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                       std::chrono::steady_clock::duration deadline) {
  return [analyzer, project, deadline](server::Request& req, server::Response& res) {
    std::string file = req.queryValue("file").value_or("");
    if (file.empty()) return writeExportError(res, 400, "missing_file", "query parameter 'file' is required");
    std::string format = platform::lowerASCII(platform::trimSpace(req.queryValue("format").value_or("")));
    if (format.empty()) format = "svg";
    if (format != "svg") {
      return writeExportError(
          res, 400, "unsupported_format",
          platform::format("format %q is not supported — only 'svg' (PNG remains an in-app export for now)", format));
    }
    auto overview = optionalBoolQuery(req, "packageOverview");
    if (!overview) return writeExportError(res, 400, "invalid_package_overview", publicDetail(overview.error()));
    if (!analyzer) return writeExportError(res, 503, "lsp_unavailable", "language server not available");
    auto target = resolveModelFileTarget(file);
    if (!target) return writeExportError(res, 400, "invalid_file", publicDetail(target.error()));

    auto trimmed = [&req](std::string_view name) {
      return std::string(platform::trimSpace(req.queryValue(name).value_or("")));
    };
    ExportRequest request;
    request.target = *target;
    request.projectRoot = project ? project->root() : "";
    request.sequence = trimmed("sequence");
    request.context = trimmed("context");
    for (const graph::BehaviourDiagramKind& kind : graph::behaviourDiagramKinds()) {
      std::string subject = trimmed(kind.name);
      // The first kind in the list with a subject wins, and subjects given for later kinds are
      // ignored.
      if (subject.empty() || request.behaviourKind) continue;
      request.behaviourKind = kind.kind;
      request.behaviour = std::move(subject);
    }
    // Kept untrimmed because the refusals in buildExport quote it as it was sent; the view route
    // trims its own copy before looking it up.
    request.view = req.queryValue("view").value_or("");
    request.viewKey = trimmed("viewKey");
    request.rendering = trimmed("rendering");
    request.packageOverview = *overview;
    if (req.method == "POST") {
      // The page's arrangement, as on screen: read as a sidecar is, and
      // used for this drawing only.
      if (req.bodyError) return writeExportError(res, 400, "invalid_arrangement", publicDetail(*req.bodyError));
      if (platform::trimSpace(req.body).empty()) {
        return writeExportError(res, 400, "invalid_arrangement",
                                "the request body must hold the arrangement to draw; nothing was exported");
      }
      auto arrangement = parseLayoutDocument(req.body);
      if (!arrangement) {
        return writeExportError(
            res, 400, "invalid_arrangement",
            platform::format("the arrangement sent with the export could not be read (%s); nothing was exported",
                             publicDetail(arrangement.error())));
      }
      request.arrangement = std::move(*arrangement);
    }

    auto [ctx, cancel] = platform::withTimeout(req.context, deadline);
    // Cancels the context on both ways out below, the refusal and the finished drawing, so work
    // tied to it does not wait for the deadline.
    platform::ScopeExit cancelAtEnd(cancel);
    auto drawing = buildExport(ctx, *analyzer, request);
    if (!drawing) return writeExportError(res, drawing.error().status, drawing.error().code, drawing.error().message);
    // A refusal has already returned by here, and it carries no warnings, so those gathered before
    // it are neither sent nor logged.
    if (!drawing->warnings.empty()) {
      res.headers.set("X-Kavor-Export-Warnings", exportWarningsHeader(drawing->warnings));
      for (const std::string& w : drawing->warnings) platform::logf("[export] %s: %s", request.target, w);
    }
    writeSVG(res, drawing->svg, req.queryValue("download").value_or(""));
  };
}

}  // namespace kavor::handlers
