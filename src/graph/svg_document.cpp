/*
 * Turns a graph into one complete SVG page held in a string. Placement comes first: it decides
 * which nodes are drawn, how large they are, where they sit and which boxes surround them. Edge
 * routes and then edge labels are worked out from that placement. The extents of everything to be
 * drawn are gathered next, because the page size and the shift from diagram units to page units
 * depend on them. Only then is markup appended, from back to front, since SVG paints later
 * elements over earlier ones. Text passes through the XML escaping here before it enters the title
 * or frame markup.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "graph/svg_draw.h"
#include "platform/unicode.h"

namespace kavor::graph {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// What a drawing fitted to a width keeps free on each side of its boxes:
// the margin, and room for labels that stand out beside the boxes.
constexpr double kFitMargin = 120;

// In each marker, refX and refY name the point laid on the line's vertex. For arrows and triangles
// it is the tip, such as (11, 6) in m-arrow-filled; for diamonds it is the left corner (1, 6), so
// the shape extends forward along the line. Changing a path means moving this point with it, or
// the symbol detaches from the line's end.
constexpr std::string_view kDiagramMarkers =
    "<defs>"
    "<marker id=\"m-arrow-open\" markerWidth=\"12\" markerHeight=\"12\" refX=\"9\" refY=\"5\" orient=\"auto\">"
    "<path d=\"M1 1 L9 5 L1 9\" fill=\"none\" stroke=\"#3a4a5a\" stroke-width=\"1.4\"/></marker>"
    "<marker id=\"m-arrow-filled\" markerWidth=\"14\" markerHeight=\"14\" refX=\"11\" refY=\"6\" orient=\"auto\">"
    "<path d=\"M1 1 L11 6 L1 11 Z\" fill=\"#3a4a5a\" stroke=\"#3a4a5a\" stroke-width=\"1.2\"/></marker>"
    "<marker id=\"m-triangle\" markerWidth=\"14\" markerHeight=\"14\" refX=\"11\" refY=\"6\" orient=\"auto\">"
    "<path d=\"M1 1 L11 6 L1 11 Z\" fill=\"#ffffff\" stroke=\"#3a4a5a\" stroke-width=\"1.4\"/></marker>"
    "<marker id=\"m-feature-typing\" markerWidth=\"22\" markerHeight=\"14\" refX=\"19\" refY=\"6\" orient=\"auto\">"
    "<path d=\"M0 6 H8\" fill=\"none\" stroke=\"#3a4a5a\" stroke-width=\"1.4\"/>"
    "<circle cx=\"3\" cy=\"2\" r=\"1.4\" fill=\"#3a4a5a\"/>"
    "<circle cx=\"6\" cy=\"10\" r=\"1.4\" fill=\"#3a4a5a\"/>"
    "<path d=\"M8 1 L19 6 L8 11 Z\" fill=\"#ffffff\" stroke=\"#3a4a5a\" stroke-width=\"1.4\"/></marker>"
    "<marker id=\"m-reference-subsetting\" markerWidth=\"22\" markerHeight=\"14\" refX=\"19\" refY=\"6\" "
    "orient=\"auto\">"
    "<circle cx=\"2.5\" cy=\"3\" r=\"1.2\" fill=\"#3a4a5a\"/>"
    "<circle cx=\"6\" cy=\"3\" r=\"1.2\" fill=\"#3a4a5a\"/>"
    "<circle cx=\"2.5\" cy=\"9\" r=\"1.2\" fill=\"#3a4a5a\"/>"
    "<circle cx=\"6\" cy=\"9\" r=\"1.2\" fill=\"#3a4a5a\"/>"
    "<path d=\"M8 1 L19 6 L8 11 Z\" fill=\"#ffffff\" stroke=\"#3a4a5a\" stroke-width=\"1.4\"/></marker>"
    "<marker id=\"m-redefinition\" markerWidth=\"22\" markerHeight=\"14\" refX=\"19\" refY=\"6\" orient=\"auto\">"
    "<path d=\"M3 1 L3 11 M6 1 L6 11\" fill=\"none\" stroke=\"#3a4a5a\" stroke-width=\"1.5\"/>"
    "<path d=\"M8 1 L19 6 L8 11 Z\" fill=\"#ffffff\" stroke=\"#3a4a5a\" stroke-width=\"1.4\"/></marker>"
    "<marker id=\"m-diamond-filled\" markerWidth=\"16\" markerHeight=\"12\" refX=\"1\" refY=\"6\" orient=\"auto\">"
    "<path d=\"M1 6 L7 1 L13 6 L7 11 Z\" fill=\"#3a4a5a\" stroke=\"#3a4a5a\" stroke-width=\"1.2\"/></marker>"
    "<marker id=\"m-diamond-open\" markerWidth=\"16\" markerHeight=\"12\" refX=\"1\" refY=\"6\" orient=\"auto\">"
    "<path d=\"M1 6 L7 1 L13 6 L7 11 Z\" fill=\"#ffffff\" stroke=\"#3a4a5a\" stroke-width=\"1.2\"/></marker>"
    "</defs>";

// XML 1.0 does not allow these characters even as numeric references, so escaping cannot save them
// and callers must replace them.
bool forbiddenInXML(char32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF;
}

// Running page bounds in diagram units.
struct Bounds {
  // The limits start inverted, so the first add() replaces all four without a special case. Until
  // then they are infinite and must not be used for sizes; `any` tells the two states apart.
  double minX = std::numeric_limits<double>::infinity();
  double minY = std::numeric_limits<double>::infinity();
  double maxX = -std::numeric_limits<double>::infinity();
  double maxY = -std::numeric_limits<double>::infinity();
  bool any = false;
  // A rectangle of no size is fine: route points are added with both corners equal.
  void add(double x0, double y0, double x1, double y1) {
    minX = std::min(minX, x0);
    minY = std::min(minY, y0);
    maxX = std::max(maxX, x1);
    maxY = std::max(maxY, y1);
    any = true;
  }
};

// An ownership line from an owner drawn as a box to an element drawn inside
// it: the nesting shows it, and the line would only cross the owner's lines.
bool shownByNesting(const Edge& e, const std::unordered_set<std::string_view>& owners,
                    const NodesByID& byID) {
  if (e.Kind != edgekind::Composition && e.Kind != edgekind::Aggregation) return false;
  // The source is taken as the owning end, so the line is dropped only when that end is painted as
  // an owner box.
  if (!owners.contains(e.Source)) return false;
  auto owned = byID.find(e.Target);
  // The target's drawn owner must be this very source. A composition line from some other element
  // stays visible, because nesting does not show that relation.
  return owned != byID.end() && drawnOwner(*owned->second, byID) == e.Source;
}

// The rules between the regions of each parallel state drawn round them.
void writeParallelRegionRules(std::string& out, const std::vector<SVGContainerBox>& boxes, const NodeRefs& toDraw,
                              const NodesByID& byID, PositionMap& positions, MeasureMap& widths,
                              MeasureMap& heights, double ox, double oy) {
  std::unordered_map<std::string_view, std::vector<Rect>> regions;
  for (const SVGContainerBox& box : boxes) {
    auto state = byID.find(box.ID);
    if (box.Owner && state != byID.end() && state->second->State && state->second->State->IsParallel) {
      // Creates an empty list, whose mere presence marks the box as a parallel state for the
      // lookups below.
      regions[box.ID];
    }
  }
  if (regions.empty()) return;
  for (const Node* n : toDraw) {
    auto of = regions.find(drawnOwner(*n, byID));
    if (of == regions.end()) continue;
    const NodePosition& p = positions[n->ID];
    of->second.push_back(Rect{p.X, p.Y, widths[n->ID], heights[n->ID]});
  }
  // Walks the boxes rather than the map, whose order is unspecified, so that the same input writes
  // its rules in the same order.
  for (const SVGContainerBox& box : boxes) {
    auto of = regions.find(box.ID);
    if (of == regions.end()) continue;
    writeRegionRules(out, ox, oy, box.ID,
                     regionRules(Rect{box.X, box.Y, box.Width, box.Height}, box.Header, std::move(of->second)));
  }
}

}  // namespace

// ASCII is handled byte by byte and everything else by decoded code point. For example, a<b
// becomes a&lt;b, and a 0x01 byte becomes U+FFFD. The apostrophe is left as it is, so the result
// suits element text and double-quoted attributes, not single-quoted ones.
void appendXMLEscaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
          if (forbiddenInXML(c)) {
            out += kReplacement;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    platform::CodePoint cp = platform::decodeUTF8(text, i);
    if (!cp.valid || forbiddenInXML(cp.value)) {
      out += kReplacement;
    } else {
      // Copies the original bytes instead of encoding the code point again.
      out.append(text.substr(i, cp.width));
    }
    // The loop relies on the decoder reporting a width of at least 1 for malformed input too; a
    // width of 0 would never advance.
    i += cp.width;
  }
}

std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendXMLEscaped(out, text);
  return out;
}

// Both parts are trimmed before they are compared. Name " Pump " with ID "p1" gives "Pump (p1)",
// while equal parts, or one blank part, give a single text without brackets. Two blank parts give
// an empty string.
std::string displayLabel(const Node& node) {
  std::string_view name = platform::trimSpace(node.Name);
  std::string_view id = platform::trimSpace(node.ID);
  if (id.empty() || id == name) return std::string(name);
  if (name.empty()) return std::string(id);
  return fmt::format("{} ({})", name, id);
}

// An element without an entry takes the same path as one with an entry, starting from an empty
// style, so the default style is applied in one place.
ElementStyle SVGOptions::styleFor(std::string_view id) const {
  auto it = ElementStyles.find(id);
  return ResolveElementStyle(it == ElementStyles.end() ? ElementStyle{} : it->second, DefaultStyle);
}

// A colour that is present but not paintable counts as absent, so callers need one fallback for
// both cases and never write an unchecked value into the markup. The transparent comparator lets
// the map be searched without building a string.
std::optional<std::string> colourFor(const std::map<std::string, std::string, std::less<>>& colours,
                                     std::string_view id) {
  auto it = colours.find(id);
  if (it == colours.end() || !isPaintableColour(it->second)) return std::nullopt;
  return it->second;
}

// The viewBox repeats the width and height, so one user unit equals one pixel at the page's
// natural size.
void writeRoot(std::string& out, double width, double height) {
  std::string w = whole(width), h = whole(height);
  put(out,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
      "font-family=\"Segoe UI, system-ui, sans-serif\">",
      w, h);
}

void writeDiagramMarkers(std::string& out) { out += kDiagramMarkers; }

// Has to be written before any drawn content, which it would otherwise cover.
void writeBackground(std::string& out, double width, double height) {
  put(out, "<rect x=\"0\" y=\"0\" width=\"{}\" height=\"{}\" fill=\"#ffffff\"/>", whole(width), whole(height));
}

void writeTitleLine(std::string& out, std::string_view title) {
  // The same blank test decides in renderSVG whether a band is kept free for this line; the two
  // must agree, or the title would lack its room or leave a gap.
  if (platform::trimSpace(title).empty()) return;
  put(out, "<text x=\"48.0\" y=\"28.8\" font-size=\"15\" font-weight=\"700\" fill=\"#1b2733\">{}</text>",
      xmlEscape(title));
}

void writeFrame(std::string& out, std::string_view title, std::string_view subtitle, std::string_view kindLabel,
                double width, double height) {
  title = platform::trimSpace(title);
  subtitle = platform::trimSpace(subtitle);
  kindLabel = platform::trimSpace(kindLabel);
  put(out,
      "<rect x=\"14.0\" y=\"14.0\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#3a4a5a\" "
      "stroke-width=\"1.6\"/>",
      coord(width - 28), coord(height - 28));
  // The tab width is estimated from text length, as no font is measured here. Title "Engine" and
  // subtitle "Part" give 58.4 + (46.8 + 8) + (40.8 + 8) = 162.
  double tab = 58.4;
  if (!title.empty()) tab += 7.8 * static_cast<double>(title.size()) + 8;
  if (!subtitle.empty()) tab += 6.8 * static_cast<double>(subtitle.size() + 2) + 8;
  // Keeps the tab's right edge, at 14 + tab, at least 20 units short of the frame's right edge at
  // width - 14.
  tab = std::min(tab, width - 48);
  // Outlines a tab 30 units high, from y 14 to 44, whose lower right corner is cut off by a slant
  // 10 units wide.
  put(out,
      "<path d=\"M {} {} H {} V {} L {} {} H {} Z\" fill=\"#f7fafc\" stroke=\"#3a4a5a\" stroke-width=\"1.4\"/>",
      coord(14), coord(14), coord(14 + tab), coord(34), coord(14 + tab - 10), coord(44), coord(14));
  out += "<text x=\"24.0\" y=\"34.0\" font-size=\"11.5\" fill=\"#5d7186\">«view»";
  if (!title.empty()) {
    put(out, " <tspan font-size=\"12.5\" font-weight=\"700\" fill=\"#1b2733\">{}</tspan>", xmlEscape(title));
    if (!subtitle.empty()) {
      put(out, "<tspan font-size=\"11.5\" font-weight=\"400\" fill=\"#5d7186\"> : {}</tspan>", xmlEscape(subtitle));
    }
  }
  out += "</text>";
  if (subtitle.empty() && !kindLabel.empty()) {
    const double r = width - 14;
    // The kind label's tab may use only what the left tab leaves inside the frame, less a gap of
    // 16. With width 400, a left tab of 162 and a 10-byte label, it wants 90 and may have 194, so
    // it spans x 296 to 386.
    const double k = std::min(24 + 6.6 * static_cast<double>(kindLabel.size()), width - 28 - tab - 16);
    put(out,
        "<path d=\"M {} {} H {} V {} H {} L {} {} Z\" fill=\"#f7fafc\" stroke=\"#3a4a5a\" stroke-width=\"1.4\"/>",
        coord(r - k + 10), coord(44), coord(r), coord(14), coord(r - k), coord(r - k), coord(34));
    put(out,
        "<text x=\"{}\" y=\"34.0\" text-anchor=\"end\" font-size=\"11.5\" font-style=\"italic\" "
        "fill=\"#5d7186\">{}</text>",
        coord(r - 10), xmlEscape(kindLabel));
  }
}

// Sizes are measured before anything is placed, because both layout paths need them. The result
// holds pointers to the graph's nodes, so the graph must outlive it and its node list must not be
// reallocated meanwhile.
DiagramPlacement placeDiagram(const Graph& graph, const SVGOptions& options, std::string_view kind,
                              SVGRenderReport& report) {
  NodeRefs drawable;
  for (const Node& n : graph.Nodes) {
    if (isSVGContainerKind(n.Kind)) {
      // Containers are drawn only in a package overview; otherwise they are reported by label so
      // that the caller can tell what is missing.
      if (!options.PackageOverview) report.UndrawnContainers.push_back(displayLabel(n));
      continue;
    }
    drawable.push_back(&n);
  }

  DiagramPlacement out;
  MeasureMap& widths = out.widths;
  MeasureMap& heights = out.heights;
  widths.reserve(drawable.size());
  heights.reserve(drawable.size());
  for (const Node* n : drawable) {
    // Sizes are keyed by ID, so where IDs repeat the first node's measurements stand.
    if (widths.contains(n->ID)) continue;
    widths[n->ID] = svgNodeWidthFor(*n);
    heights[n->ID] = svgNodeHeight(*n);
  }

  PositionMap& positions = out.positions;
  NodeRefs& toDraw = out.toDraw;
  std::vector<SVGContainerBox>& boxes = out.boxes;
  // Elements whose owner is drawn too are placed inside its box; a saved
  // arrangement of such a diagram is the page's and is kept as saved.
  const bool nested = options.PackageOverview ||
                      (options.Positions.empty() && !svgContainerIDs(drawable).empty());
  if (nested) {
    // An overview receives all nodes, containers included, whereas plain nesting receives only the
    // drawable ones. The width limit is handed over here because the row wrapping further down
    // skips nested diagrams.
    ContainerOverview overview =
        resolveContainerOverview(options.PackageOverview ? nodeRefs(graph) : drawable, widths, heights,
                                 options.ContainerPositions, options.ContainerSizes,
                                 options.MaxWidth > 0 ? options.MaxWidth - 2 * kFitMargin : 0, graph.Edges);
    positions = std::move(overview.positions);
    toDraw = std::move(overview.toDraw);
    boxes = std::move(overview.boxes);
    for (const SVGContainerBox& box : boxes) {
      // An owner is as large as the box round its contents, not as its own text. Its measured size
      // is replaced so that later steps, such as edge routing and ports, meet the box's real
      // border.
      if (!box.Owner) continue;
      widths[box.ID] = box.Width;
      heights[box.ID] = box.Height;
    }
  } else {
    ResolvedPositions resolved = resolvePositions(drawable, graph.Edges, options.Positions, kind);
    positions = std::move(resolved.positions);
    toDraw = std::move(resolved.toDraw);
    if (toDraw.size() < drawable.size()) {
      // Compares node addresses rather than IDs, so a left-out node is still reported when another
      // with the same ID is drawn.
      std::unordered_set<const Node*> drawn(toDraw.begin(), toDraw.end());
      for (const Node* n : drawable) {
        if (!drawn.contains(n)) report.LeftOut.push_back(displayLabel(*n));
      }
    }
  }
  // Gives every drawn node an entry without touching those already placed.
  for (const Node* n : toDraw) positions.try_emplace(n->ID, NodePosition{});
  if (options.MaxWidth > 0 && !nested) {
    // Room for the margins and for labels that stand out beside the boxes.
    const double room = options.MaxWidth - 2 * kFitMargin;
    // With nothing to draw, right - left stays minus infinity, so the width test fails and no
    // layout is run.
    double left = std::numeric_limits<double>::infinity(), right = -left;
    for (const Node* n : toDraw) {
      left = std::min(left, positions[n->ID].X);
      right = std::max(right, positions[n->ID].X + widths[n->ID]);
    }
    // A MaxWidth of 1000 leaves room for 760. A wider drawing is laid out afresh and wrapped into
    // rows, which replaces every position, saved ones included; a narrower one keeps its
    // arrangement.
    if (right - left > room) {
      positions = wrapRows(toDraw, autoLayout(toDraw, edgesAmong(toDraw, graph.Edges), kind), room);
    }
  }

  return out;
}

namespace {

platform::Result<std::string> renderSVG(const Graph* graph, SVGRenderReport& report, const SVGOptions& given) {
  if (graph == nullptr) return platform::fail("no graph to render");
  // Works on a copy, so sorting notes and images leaves the caller's options unchanged.
  SVGOptions options = given;
  options.Notes = sortedNotes(options.Notes);
  options.Images = sortedImages(options.Images);

  const std::string kind = RenderingKindFor(options.Rendering, graph);
  // Tables have a renderer of their own and return before placement, so the report stays empty for
  // them.
  if (kind == "table") return renderTableSVG(*graph, options);

  DiagramPlacement placed = placeDiagram(*graph, options, kind, report);
  PositionMap& positions = placed.positions;
  NodeRefs& toDraw = placed.toDraw;
  MeasureMap& widths = placed.widths;
  MeasureMap& heights = placed.heights;
  const std::vector<SVGContainerBox>& boxes = placed.boxes;

  std::vector<SVGNote> notes = options.Notes;
  // Notes made from the model's comments need the final positions, so they join the given notes
  // only after placement. The merged list is sorted again, and that order is the one in which
  // notes are painted.
  for (SVGNote& note : commentNotes(graph, toDraw, boxes, positions, widths, options.ModelNotePresentations)) {
    notes.push_back(std::move(note));
  }
  notes = sortedNotes(notes);

  // Everything painted must be counted here first: the page is cut to these bounds, and whatever
  // is left out may fall beyond its edge.
  Bounds b;
  for (const Node* n : toDraw) {
    const NodePosition& p = positions[n->ID];
    const double w = widths[n->ID], h = heights[n->ID];
    if (n->IsNary) {
      // The name of an n-ary node may be wider than its symbol, so room is kept on both sides of
      // the centre and 16 units below. A 20-character name needs 66 on each side; short names keep
      // at least 11.
      double half = std::max(11.0, 3.3 * static_cast<double>(charCount(n->Name)));
      b.add(p.X + w / 2 - half, p.Y, p.X + w / 2 + half, p.Y + h + 16);
    } else {
      b.add(p.X, p.Y, p.X + w, p.Y + h);
    }
  }
  for (const SVGContainerBox& box : boxes) b.add(box.X, box.Y, box.X + box.Width, box.Y + box.Height);
  for (const SVGNote& note : notes) {
    NoteBox nb = noteBox(note);
    b.add(note.X, note.Y, note.X + nb.width, note.Y + nb.height);
  }
  for (const SVGImage& img : options.Images) {
    NodeSize s = imageBox(img);
    b.add(img.X, img.Y, img.X + s.Width, img.Y + s.Height);
  }
  // Labels are placed along finished routes, so this order matters. Both can reach beyond the
  // nodes and therefore widen the bounds too.
  const EdgeRoutes routes = routeEdges(*graph, placed);
  const EdgeLabelPlaces labels = placeEdgeLabels(*graph, toDraw, positions, widths, heights, boxes, routes);
  for (const auto& [edge, route] : routes) {
    for (const Point& p : route) b.add(p.X, p.Y, p.X, p.Y);
  }
  for (const auto& [edge, place] : labels) {
    b.add(place.Box.x, place.Box.y, place.Box.x + place.Box.width, place.Box.y + place.Box.height);
  }
  // An empty drawing gets a nominal area in place of infinite bounds. Without frame or title the
  // page becomes 326 by 216.
  if (!b.any) b = Bounds{0, 0, 230, 120, true};

  const bool titled = !platform::trimSpace(options.Title).empty();
  const double m = options.Frame ? 44 : 48;
  // The frame's tabs reach down to y 44, so a framed page starts its content at 74, 30 units below
  // them. Without a frame, a title adds a band of 30 instead.
  const double top = options.Frame ? 74 : 48;
  const double band = (!options.Frame && titled) ? 30 : 0;
  const double bottom = options.Frame ? 44 : 48;
  const double width = 2 * m + (b.maxX - b.minX);
  const double height = top + (b.maxY - b.minY) + band + bottom;
  // These offsets move diagram units onto the page. With minY at -20 and a title but no frame, oy
  // is 48 + 20 + 30 = 98, which puts the topmost item at y 78.
  const double ox = m - b.minX;
  const double oy = top - b.minY + band;

  std::string out;
  out.reserve(4096 + toDraw.size() * 1024);
  writeRoot(out, width, height);
  writeDiagramMarkers(out);
  writeBackground(out, width, height);
  if (options.Frame) {
    writeFrame(out, options.Title, options.FrameSubtitle, options.FrameKindLabel, width, height);
  } else {
    writeTitleLine(out, options.Title);
  }

  std::unordered_set<std::string> drawnIDs;
  NodesByID byID;
  for (const Node* n : toDraw) {
    drawnIDs.insert(n->ID);
    byID.try_emplace(n->ID, n);
  }
  std::unordered_set<std::string_view> owners;
  for (const SVGContainerBox& box : boxes) {
    if (box.Owner) owners.insert(box.ID);
  }
  PortPoints ports = computePortPoints(toDraw, positions, widths, heights, ox, oy);

  // From here on the order of writing is the stacking order: containers at the back, then images,
  // owner boxes, region rules, edges, note leaders, the remaining nodes, and notes on top.
  for (const SVGContainerBox& box : boxes) {
    if (!box.Owner) writeContainer(out, ox, oy, box);
  }
  for (const SVGImage& img : options.Images) writeImage(out, img, ox, oy);
  // Owners are painted before the lines, which run over them to the
  // elements they hold.
  const auto paint = [&](const Node* n) {
    const NodePosition& p = positions[n->ID];
    auto it = ports.find(n->ID);
    writeNode(out, it == ports.end() ? nullptr : &it->second, p.X, p.Y, widths[n->ID], heights[n->ID], ox, oy, *n,
              options);
  };
  for (const Node* n : toDraw) {
    if (owners.contains(n->ID)) paint(n);
  }
  writeParallelRegionRules(out, boxes, toDraw, byID, positions, widths, heights, ox, oy);
  // Must iterate by reference, as routes and labels are looked up by the edge's address in this
  // graph. An edge is skipped when either end is not drawn, when nesting already shows it, or when
  // it has no route; a missing label only leaves the label out.
  for (const Edge& e : graph->Edges) {
    if (!drawnIDs.contains(e.Source) || !drawnIDs.contains(e.Target)) continue;
    if (shownByNesting(e, owners, byID)) continue;
    auto route = routes.find(&e);
    if (route == routes.end()) continue;
    auto label = labels.find(&e);
    writeEdge(out, route->second, ox, oy, e, options, label == labels.end() ? nullptr : &label->second);
  }
  writeNoteLeaders(out, notes, positions, widths, heights, drawnIDs, ox, oy);
  // Painted after the lines, so a node's shape covers any line passing beneath it. Owners were
  // painted earlier and are skipped here, or they would hide their contents' lines.
  for (const Node* n : toDraw) {
    if (!owners.contains(n->ID)) paint(n);
  }
  for (const SVGNote& note : notes) writeNote(out, ox, oy, note);
  out += "</svg>";
  return out;
}

}  // namespace

// Discards the report; callers who need to know what was left out use the variant below.
platform::Result<std::string> RenderSVG(const Graph* graph, const SVGOptions& options) {
  SVGRenderReport report;
  return renderSVG(graph, report, options);
}

platform::Result<SVGRendering> RenderSVGWithReport(const Graph* graph, const SVGOptions& options) {
  SVGRendering result;
  auto svg = renderSVG(graph, result.Report, options);
  // On failure only the error is passed on, so a report is available only together with a finished
  // drawing.
  if (!svg) return platform::fail(svg.error());
  result.SVG = std::move(*svg);
  return result;
}

}  // namespace kavor::graph
