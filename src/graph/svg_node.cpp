/*
 * Turns one diagram node into SVG markup appended to the caller's string. writeNode shifts the
 * node by the drawing offset, then picks one of four forms: a labelled dot for an n-ary
 * connection, a circle for a point node, a bar or diamond for a control node, and otherwise a full
 * box. The first three return early, so colours, styles, compartments and ports apply only to the
 * box. The box's inner lines come ready placed from boxLayout, measured from the box top, and only
 * have to be shifted and styled here.
 */
#include <algorithm>

#include "graph/svg_draw.h"
#include "platform/unicode.h"

namespace kavor::graph {

namespace {

// An unset list reads as an empty vector, so callers can loop without a null check. The result is
// a reference, either into the list itself, which must outlive it, or to one static empty vector
// per element type.
template <class T>
const std::vector<T>& listOf(const List<T>& list) {
  static const std::vector<T> kEmpty;
  return list ? *list : kEmpty;
}

// Both ends take n as their height, so the line is level and runs from x to x + w.
void writeRule(std::string& out, double x, double n, double w, std::string_view strokeWidth = "0.8") {
  put(out, "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#9fb1c4\" stroke-width=\"{}\"/>", coord(x), coord(n),
      coord(x + w), coord(n), strokeWidth);
}

// A usage keyword on the node wins over the table's word for its kind, but a requirement with a
// declared type reads "requirement" whatever its keyword. The variation prefix goes on last,
// giving for example "variation part def"; an enumeration never gets it.
std::string stereotypeLabel(const Node& node) {
  std::string label = !node.UsageKeyword.empty() ? node.UsageKeyword : std::string(stereotypeForNodeKind(node.Kind));
  if (node.Kind == nodekind::Requirement && !node.DeclaredType.empty()) label = "requirement";
  if (node.IsVariation && node.Kind != nodekind::Enumeration) label = "variation " + label;
  return label;
}

}  // namespace

// A kind outside the table, even an empty one, yields "element". Keys and values are views of
// string literals, so the returned view stays valid for the whole run.
std::string_view stereotypeForNodeKind(std::string_view kind) {
  static const std::unordered_map<std::string_view, std::string_view> kTable = {
      {"block", "part def"},
      {"usage", "part"},
      {"port", "port def"},
      {"interface", "interface def"},
      {"attribute", "attribute"},
      {"attribute_definition", "attribute def"},
      {"item_definition", "item def"},
      {"occurrence_definition", "occurrence def"},
      {"enumeration", "enum def"},
      {"connection", "connection"},
      {"state", "state def"},
      {"action", "action"},
      {"fork", "fork"},
      {"constraint", "constraint def"},
      {"requirement", "requirement def"},
      {"use_case", "use case"},
      {"actor", "actor"},
      {"analysis_case", "analysis case"},
      {"verification_case", "verification case"},
      {"case", "case def"},
      {"calculation", "calc def"},
      {"flow_definition", "flow def"},
      {"view", "view"},
      {"view_definition", "view def"},
      {"pseudo_state", "pseudo"},
      {"decision", "decision"},
  };
  auto it = kTable.find(kind);
  return it == kTable.end() ? std::string_view("element") : it->second;
}

// The leading space lets the result follow straight after another attribute's closing quote.
std::string_view dashedAttr(bool dashed) { return dashed ? " stroke-dasharray=\"7 5\"" : ""; }

// x and y are the top left corner before the offset, and are shifted once at the start. Port
// positions are used as they come, so the caller must pass them with the offset already added. A
// null or empty map gives a text list of ports instead of squares.
void writeNode(std::string& out, const PortPositions* ports, double x, double y, double w, double h, double offsetX,
               double offsetY, const Node& node, const SVGOptions& options) {
  x += offsetX;
  y += offsetY;
  const double cx = x + w / 2, cy = y + h / 2;

  // Tested before the other forms, so an n-ary node is a dot whatever its kind. Its name is
  // written 14 units below the node's own height, outside its area.
  if (node.IsNary) {
    put(out,
        "<g data-kavor-node-kind=\"connection\" data-kavor-nary=\"true\"><circle cx=\"{}\" cy=\"{}\" r=\"5\" "
        "fill=\"#3a4a5a\"/><text x=\"{}\" y=\"{}\" text-anchor=\"middle\" font-size=\"11\" font-weight=\"600\" "
        "fill=\"#1b2733\">{}</text></g>",
        coord(cx), coord(cy), coord(cx), coord(y + h + 14), xmlEscape(node.Name));
    return;
  }
  if (isPointNode(node)) {
    if (isFinalNode(node)) {
      // The numbered placeholders let the ring and its inner dot share one centre.
      put(out,
          "<circle cx=\"{0}\" cy=\"{1}\" r=\"10\" fill=\"none\" stroke=\"#3a4a5a\" stroke-width=\"1.6\"/>"
          "<circle cx=\"{0}\" cy=\"{1}\" r=\"5.5\" fill=\"#3a4a5a\"/>",
          coord(cx), coord(cy));
    } else {
      put(out, "<circle cx=\"{}\" cy=\"{}\" r=\"9\" fill=\"#3a4a5a\"/>", coord(cx), coord(cy));
    }
    return;
  }
  if (isControlNode(node)) {
    // A fork or join is a bar, a decision or merge a diamond; the name is
    // the shape's tooltip.
    put(out, "<g data-kavor-node-kind=\"{}\"><title>{}</title>", xmlEscape(node.Kind), xmlEscape(node.Name));
    if (node.Kind == nodekind::Fork) {
      put(out, "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"1.5\" fill=\"#3a4a5a\"/>", coord(x),
          coord(y), coord(w), coord(h));
    } else {
      // The corners run top, right, bottom, left, each at the middle of a side. With x and y 0, w
      // 40 and h 30 they are (20,0), (40,15), (20,30) and (0,15).
      put(out,
          "<path d=\"M {} {} L {} {} L {} {} L {} {} Z\" fill=\"#f7fafc\" stroke=\"#3a4a5a\" "
          "stroke-width=\"1.4\"/>",
          coord(cx), coord(y), coord(x + w), coord(cy), coord(cx), coord(y + h), coord(x), coord(cy));
    }
    out += "</g>";
    return;
  }

  std::string stroke = node.Kind == nodekind::Requirement ? "#c89248" : "#9fb1c4";
  std::string fill = "#f7fafc";
  // A colour found for this ID replaces even the requirement border, and the fill is blended from
  // it so that the two match.
  if (auto colour = colourFor(options.NodeColours, node.ID)) {
    stroke = *colour;
    fill = blendHex("#f7fafc", *colour, 0.16);
  }
  const ElementStyle style = options.styleFor(node.ID);
  const double xt = x + 12;

  // The group opened here is closed on the function's last line, so no step below may return
  // early. The weight scales a base of 1.4: a multiplier of 2 draws a border 2.8 wide.
  put(out,
      "<g><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"{}\" fill=\"{}\" stroke=\"{}\" "
      "stroke-width=\"{}\"{}/>",
      coord(x), coord(y), coord(w), coord(h), shortest(NodeCornerRadius(style.Corners)), xmlEscape(fill),
      xmlEscape(stroke), shortest(StrokeWeightMultiplier(style.Weight) * 1.4),
      dashedAttr(node.Kind == nodekind::Usage));
  put(out,
      "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" font-size=\"10.5\" fill=\"#5d7186\">&#171;{}&#187;</text>",
      coord(cx), coord(y + nodesize::kKindBaseline), xmlEscape(stereotypeLabel(node)));
  put(out,
      "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" font-size=\"{}\" font-weight=\"700\" "
      "fill=\"#1b2733\">{}</text>",
      coord(cx), coord(y + nodesize::kNameBaseline), shortest(nodesize::kNameFontSize), xmlEscape(nameLine(node, w)));

  // The layout gets the same w as the rectangle, so its lines fit the frame just drawn.
  for (const BoxLine& line : boxLayout(node, w).Lines) {
    const double ly = y + line.Y;
    switch (line.What) {
      case BoxLine::Look::Rule:
        writeRule(out, x, ly, w);
        break;
      case BoxLine::Look::ParallelRule:
        writeRule(out, x, ly, w, "1.4");
        break;
      case BoxLine::Look::Doc:
        put(out, "<text x=\"{}\" y=\"{}\" font-size=\"11\" font-style=\"italic\" fill=\"#5d7186\">{}</text>",
            coord(xt), coord(ly), xmlEscape(line.Text));
        break;
      case BoxLine::Look::Title:
        put(out, "<text x=\"{}\" y=\"{}\" font-size=\"10\" font-style=\"italic\" fill=\"#5d7186\">{}</text>",
            coord(xt), coord(ly), xmlEscape(line.Text));
        break;
      case BoxLine::Look::Row:
        put(out, "<text x=\"{}\" y=\"{}\" font-size=\"11.5\" fill=\"#1b2733\">{}</text>", coord(xt), coord(ly),
            xmlEscape(line.Text));
        break;
      case BoxLine::Look::Overflow:
        put(out, "<text x=\"{}\" y=\"{}\" font-size=\"11\" fill=\"#5d7186\">&#8230;</text>", coord(xt), coord(ly));
        break;
      case BoxLine::Look::Parallel:
        put(out,
            "<text x=\"{}\" y=\"{}\" font-size=\"10.5\" font-style=\"italic\" "
            "fill=\"#5d7186\">&#171;parallel&#187;</text>",
            coord(xt), coord(ly));
        break;
      // The image starts 12 units in and is w - 24 wide, which leaves 12 units on the right too.
      // line.Image is read unchecked, so a line with this look must carry one.
      case BoxLine::Look::Image:
        put(out,
            "<image data-kavor-metadata-role=\"{}\" href=\"{}\" x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" "
            "preserveAspectRatio=\"xMidYMid meet\"/>",
            xmlEscape(line.Image->Role), xmlEscape(line.Image->DataURI), coord(xt), coord(ly), coord(w - 24),
            coord(svgMetadataImageHeight(*line.Image)));
        break;
    }
  }
  const std::vector<Port>& portList = listOf(node.Ports);
  // With ports set but empty and no ports on the node, the second branch runs and its loop does
  // nothing.
  if ((ports == nullptr || ports->empty()) && !portList.empty()) {
    put(out, "<text x=\"{}\" y=\"{}\" font-size=\"10.5\" fill=\"#5d7186\">ports: {}</text>", coord(xt),
        coord(y + h - nodesize::kPortsBaseline), xmlEscape(cutText(portNames(node.Ports), 34, 33)));
  } else if (ports != nullptr) {
    // Each square carries its port's whole text as its tooltip; the label
    // under it is cut to its room, on one of two rows (see `portLabels`).
    const std::vector<PortLabel> labels = portLabels(node.Ports, w);
    // Labels are read by the port's index, so portLabels must keep the order of the list. A port
    // without a position is skipped but still uses up its index, which keeps the later labels
    // matched.
    for (std::size_t i = 0; i < portList.size(); ++i) {
      auto it = ports->find(portList[i].Name);
      if (it == ports->end()) continue;
      const Point& p = it->second;
      // The square is 9 units wide, so the shift by 4.5 centres it on the port.
      put(out,
          "<rect x=\"{}\" y=\"{}\" width=\"9\" height=\"9\" rx=\"1.5\" fill=\"#f7fafc\" stroke=\"#3a4a5a\" "
          "stroke-width=\"1.2\"><title>{}</title></rect><text x=\"{}\" y=\"{}\" text-anchor=\"middle\" "
          "font-size=\"{}\" fill=\"#5d7186\">{}</text>",
          coord(p.X - 4.5), coord(p.Y - 4.5), xmlEscape(formatPortText(portList[i])), coord(p.X),
          coord(p.Y + nodesize::kPortLabelBaseline + nodesize::kPortLabelRowStep * labels[i].Row),
          shortest(nodesize::kPortLabelFontSize), xmlEscape(labels[i].Text));
    }
  }
  out += "</g>";
}

}  // namespace kavor::graph
