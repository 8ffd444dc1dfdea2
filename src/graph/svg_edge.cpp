/*
 * Works out the two ends of a connector's line, its notation and its label text, and writes the
 * finished connector as SVG. The port squares are computed first for a whole drawing; the
 * resulting map is then passed to the edge geometry, which prefers a port's point and otherwise
 * cuts the centre line at the box border. Writing takes a route settled beforehand and adds the
 * page offset only then. The label text comes from one function that label placement calls too, so
 * the room reserved and the text drawn agree.
 */
#include <cmath>
#include <limits>

#include "graph/svg_draw.h"
#include "platform/unicode.h"

namespace kavor::graph {

namespace {

bool isLowerASCII(char c) { return c >= 'a' && c <= 'z'; }
bool isUpperASCII(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigitASCII(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Spreads a node's ports evenly along the bottom border of its box, in list order, leaving a gap
// at both corners: two ports on a box 120 wide sit 40 and 80 from its left edge. A node without a
// position, width or height gets no entry, so its connectors fall back to the border.
PortPoints computePortPoints(const NodeRefs& toDraw, const PositionMap& positions, const MeasureMap& widths,
                             const MeasureMap& heights, double offsetX, double offsetY) {
  PortPoints points;
  for (const Node* n : toDraw) {
    if (!n->Ports || n->Ports->empty()) continue;
    auto p = positions.find(n->ID);
    auto w = widths.find(n->ID);
    auto h = heights.find(n->ID);
    if (p == positions.end() || w == widths.end() || h == heights.end()) continue;
    const double count = static_cast<double>(n->Ports->size());
    PortPositions& mine = points[n->ID];
    double j = 1;
    for (const Port& port : *n->Ports) {
      // Keyed by name, so of two ports with the same name the later one's point is kept, though
      // both count in the spacing.
      mine[port.Name] = Point{p->second.X + offsetX + j * w->second / (count + 1), p->second.Y + offsetY + h->second};
      j += 1;
    }
  }
  return points;
}

std::optional<Point> portPoint(const PortPoints& points, const std::string& nodeID, const std::string& port) {
  if (port.empty()) return std::nullopt;
  auto n = points.find(nodeID);
  if (n == points.end()) return std::nullopt;
  auto p = n->second.find(port);
  if (p == n->second.end()) return std::nullopt;
  return p->second;
}

// Scales the vector to the target until it meets the nearer pair of sides. For a 100 by 40 box
// centred on (0, 0) and a target at (100, 20), the factors are 0.5 across and 1 down, so the point
// is (50, 10). A target inside the box still gives a point on the border.
Point borderPoint(double cx, double cy, double width, double height, double tx, double ty) {
  const double dx = tx - cx, dy = ty - cy;
  // Without a direction there is no ray, and both factors below would be infinite; the centre
  // stands in.
  if (dx == 0 && dy == 0) return Point{cx, cy};
  const double inf = std::numeric_limits<double>::infinity();
  const double sx = dx == 0 ? inf : (width / 2) / std::abs(dx);
  const double sy = dy == 0 ? inf : (height / 2) / std::abs(dy);
  const double s = std::min(sx, sy);
  return Point{cx + s * dx, cy + s * dy};
}

// The marker names must match the ids written by `writeDiagramMarkers`, since they end up in
// `url(#...)` references. A kind not listed gives a solid line without markers or default label.
Notation notationForEdge(std::string_view kind) {
  static const std::unordered_map<std::string_view, Notation> kTable = {
      {"composition", {false, "m-diamond-filled", "", ""}},
      {"aggregation", {false, "m-diamond-open", "", ""}},
      {"directed_association", {false, "", "m-arrow-open", ""}},
      {"subclassification", {false, "", "m-triangle", ""}},
      {"generalization", {false, "", "m-triangle", ""}},
      {"realization", {true, "", "m-triangle", ""}},
      {"feature_typing", {false, "", "m-feature-typing", ""}},
      {"subsetting", {false, "", "m-triangle", ""}},
      {"reference_subsetting", {false, "", "m-reference-subsetting", ""}},
      {"redefinition", {false, "", "m-redefinition", ""}},
      {"dependency", {true, "", "m-arrow-open", ""}},
      {"binding", {false, "", "", "="}},
      {"flow", {false, "", "m-arrow-filled", ""}},
      {"succession_flow", {true, "", "m-arrow-filled", ""}},
      {"action_succession", {true, "", "m-arrow-open", ""}},
      {"transition", {false, "", "m-arrow-open", ""}},
      {"message", {false, "", "m-triangle", ""}},
      {"verify", {false, "", "m-arrow-open", "«verify»"}},
      {"satisfy", {false, "", "m-arrow-open", "«satisfy»"}},
      {"include", {false, "", "m-arrow-open", "«include»"}},
      {"allocation", {false, "", "m-arrow-open", "«allocate»"}},
  };
  auto it = kTable.find(kind);
  return it == kTable.end() ? Notation{} : it->second;
}

std::string humanizeCodeLabel(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '_' || c == '-') c = ' ';
  }
  std::string t(platform::trimSpace(spaced));
  // Text that already has spaces, including those just put in for separators, is not split at
  // capitals: "uses_apiCall" becomes "uses apiCall".
  if (t.empty() || t.find(' ') != std::string::npos) return t;
  std::string out;
  out.reserve(t.size() + 8);
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i > 0 && isUpperASCII(c)) {
      const char prev = t[i - 1];
      const bool nextLower = i + 1 < t.size() && isLowerASCII(t[i + 1]);
      // A run of capitals stays together except for its last one when a lower-case letter follows:
      // "HTTPServer" becomes "HTTP Server", while "ID" is unchanged.
      if (isLowerASCII(prev) || isDigitASCII(prev) || (isUpperASCII(prev) && nextLower)) out += ' ';
    }
    out += c;
  }
  return out;
}

EdgeLine edgeLine(const PositionMap& positions, const MeasureMap& widths, const MeasureMap& heights,
                  const PortPoints& ports, double offsetX, double offsetY, const Edge& edge) {
  // An end missing from the maps counts as a box of no size at the origin, so a line still
  // results.
  auto centre = [&](const std::string& id, double& w, double& h) {
    auto p = positions.find(id);
    auto wi = widths.find(id);
    auto hi = heights.find(id);
    NodePosition pos = p == positions.end() ? NodePosition{} : p->second;
    w = wi == widths.end() ? 0 : wi->second;
    h = hi == heights.end() ? 0 : hi->second;
    return Point{pos.X + offsetX + w / 2, pos.Y + offsetY + h / 2};
  };
  double sw = 0, sh = 0, tw = 0, th = 0;
  const Point sc = centre(edge.Source, sw, sh);
  const Point tc = centre(edge.Target, tw, th);
  const std::optional<Point> sp = portPoint(ports, edge.Source, edge.SourcePort);
  const std::optional<Point> tp = portPoint(ports, edge.Target, edge.TargetPort);
  // Each end aims at the other's port when it has one, so that a line leaving a border points
  // straight at the square and not at the box centre.
  const Point towardsTarget = tp ? *tp : tc;
  const Point towardsSource = sp ? *sp : sc;
  return EdgeLine{sp ? *sp : borderPoint(sc.X, sc.Y, sw, sh, towardsTarget.X, towardsTarget.Y),
                  tp ? *tp : borderPoint(tc.X, tc.Y, tw, th, towardsSource.X, towardsSource.Y)};
}

std::string edgeLabelText(const Edge& edge) {
  std::string label(platform::trimSpace(edge.Label));
  // Only dependency labels are treated as code names; those of other kinds keep their spelling.
  if (edge.Kind == edgekind::Dependency) label = humanizeCodeLabel(label);
  // The edge's own label wins, then its multiplicities, then the kind's default, such as "=" for a
  // binding.
  if (label.empty()) label = std::string(platform::trimSpace(combineMultiplicity(edge)));
  if (label.empty()) label = notationForEdge(edge.Kind).defaultLabel;
  if (label.empty()) return label;
  return cutText(label, 28, 27);
}

void writeEdge(std::string& out, const Route& route, double offsetX, double offsetY, const Edge& edge,
               const SVGOptions& options, const EdgeLabelPlace* place) {
  // A route of fewer than two points draws neither line nor label; `placeEdgeLabels` skips such
  // routes too.
  if (route.size() < 2) return;
  const std::string stroke = colourFor(options.EdgeColours, edge.ID).value_or("#3a4a5a");
  const double strokeWidth = StrokeWeightMultiplier(options.styleFor(edge.ID).Weight) * 1.6;
  const Notation notation = notationForEdge(edge.Kind);
  if (route.size() == 2) {
    put(out, "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"", coord(route[0].X + offsetX),
        coord(route[0].Y + offsetY), coord(route[1].X + offsetX), coord(route[1].Y + offsetY));
  } else {
    out += "<polyline points=\"";
    for (std::size_t k = 0; k < route.size(); ++k) {
      if (k > 0) out += ' ';
      appendCoord(out, route[k].X + offsetX);
      out += ',';
      appendCoord(out, route[k].Y + offsetY);
    }
    // SVG fills a polyline black by default, which would paint the area between its bends.
    out += "\" fill=\"none\"";
  }
  put(out, " stroke=\"{}\" stroke-width=\"{}\"{}", xmlEscape(stroke), shortest(strokeWidth),
      dashedAttr(notation.dashed));
  if (!notation.startMarker.empty()) put(out, " marker-start=\"url(#{})\"", notation.startMarker);
  if (!notation.endMarker.empty()) put(out, " marker-end=\"url(#{})\"", notation.endMarker);
  out += "/>";

  const std::string label = edgeLabelText(edge);
  if (label.empty()) return;
  // The shift was measured from the middle of the route, so `place` must come from the same route
  // as the one drawn here.
  const Point shift = place ? place->Shift : Point{};
  const Point middle = pointAlong(route, 0.5);
  const double mx = middle.X + offsetX + shift.X, my = middle.Y + offsetY + shift.Y;
  const double bw = edgeLabelBackWidth(label);
  // Written after the line so that the white back covers it. The 16, 11 and font size repeat the
  // `edgelabel` constants that placement reserves room with, and have to change together with
  // them.
  put(out,
      "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"16\" rx=\"4\" fill=\"#ffffff\" fill-opacity=\"0.92\"/>"
      "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" font-size=\"11\" font-weight=\"600\" "
      "fill=\"#1b2733\">{}</text>",
      coord(mx - bw / 2), coord(my - 11), coord(bw), coord(mx), coord(my), xmlEscape(label));
}

}  // namespace kavor::graph
