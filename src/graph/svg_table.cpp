#include <algorithm>

#include "graph/svg_draw.h"
#include "platform/unicode.h"

namespace kavor::graph {

namespace {

constexpr double kTableWidth = 800;
constexpr double kHeaderHeight = 30;
constexpr double kKindColumn = 230;
constexpr double kDocColumn = 370;

std::string kindText(const Node& n) {
  std::string kind = !n.UsageKeyword.empty() ? n.UsageKeyword : std::string(stereotypeForNodeKind(n.Kind));
  if (n.IsVariation) kind = "variation " + kind;
  return kind;
}

}  // namespace

NodeRefs nonPackageNodes(const Graph& graph) {
  NodeRefs out;
  for (const Node& n : graph.Nodes) {
    if (n.Kind != nodekind::Package) out.push_back(&n);
  }
  return out;
}

std::string renderTableSVG(const Graph& graph, const SVGOptions& options) {
  const NodeRefs rows = sortedByName(nonPackageNodes(graph));
  std::vector<std::vector<std::string>> docs;
  std::vector<double> heights;
  double sum = 0;
  for (const Node* n : rows) {
    docs.push_back(n->Doc.empty() ? std::vector<std::string>{} : wrapText(n->Doc, 62, 3));
    heights.push_back(std::max(28.0, 16 * static_cast<double>(std::max<std::size_t>(docs.back().size(), 1)) + 12));
    sum += heights.back();
  }
  std::vector<NoteBox> boxes;
  double notesBlock = 0;
  for (const SVGNote& note : options.Notes) {
    boxes.push_back(noteBox(note));
    notesBlock += boxes.back().height + 9;
  }
  if (!boxes.empty()) notesBlock += 9;

  const bool titled = !platform::trimSpace(options.Title).empty();
  const double e = options.Frame ? 44 : 48;
  const double d = options.Frame ? 74 : 48 + (titled ? 30 : 0);
  const double bottom = options.Frame ? 44 : 48;
  const double width = 2 * e + kTableWidth;
  const double height = d + kHeaderHeight + sum + notesBlock + bottom;

  std::string out;
  writeRoot(out, width, height);
  writeBackground(out, width, height);
  if (options.Frame) {
    writeFrame(out, options.Title, options.FrameSubtitle, options.FrameKindLabel, width, height);
  } else {
    writeTitleLine(out, options.Title);
  }
  put(out,
      "<rect x=\"{}\" y=\"{}\" width=\"800\" height=\"30\" fill=\"#f7fafc\" stroke=\"#9fb1c4\" stroke-width=\"1\"/>",
      coord(e), coord(d));
  const std::pair<double, std::string_view> headers[] = {{0, "Name"}, {kKindColumn, "Kind"}, {kDocColumn, "Documentation"}};
  for (const auto& [x, text] : headers) {
    put(out, "<text x=\"{}\" y=\"{}\" font-size=\"12\" font-weight=\"700\" fill=\"#1b2733\">{}</text>",
        coord(e + x + 9), coord(d + 19), text);
  }
  double y = d + kHeaderHeight;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Node& n = *rows[i];
    if (i % 2 == 1) {
      put(out, "<rect x=\"{}\" y=\"{}\" width=\"800\" height=\"{}\" fill=\"#f7fafc\" fill-opacity=\"0.5\"/>", coord(e),
          coord(y), coord(heights[i]));
    }
    put(out, "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#9fb1c4\" stroke-width=\"0.7\"/>", coord(e),
        coord(y), coord(e + kTableWidth), coord(y));
    put(out, "<text x=\"{}\" y=\"{}\" font-size=\"12\" font-weight=\"600\" fill=\"#1b2733\">{}</text>", coord(e + 9),
        coord(y + 19), xmlEscape(cutText(n.Name, 34, 33)));
    put(out, "<text x=\"{}\" y=\"{}\" font-size=\"11.5\" fill=\"#5d7186\">{}</text>", coord(e + 239), coord(y + 19),
        xmlEscape(cutText(kindText(n), 20, 19)));
    for (std::size_t l = 0; l < docs[i].size(); ++l) {
      put(out, "<text x=\"{}\" y=\"{}\" font-size=\"11\" font-style=\"italic\" fill=\"#5d7186\">{}</text>",
          coord(e + 379), coord(y + 17 + 16 * static_cast<double>(l)), xmlEscape(docs[i][l]));
    }
    y += heights[i];
  }
  put(out,
      "<rect x=\"{}\" y=\"{}\" width=\"800\" height=\"{}\" fill=\"none\" stroke=\"#9fb1c4\" stroke-width=\"1\"/>",
      coord(e), coord(d), coord(kHeaderHeight + sum));
  for (double x : {kKindColumn, kDocColumn}) {
    put(out, "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#9fb1c4\" stroke-width=\"0.7\"/>", coord(e + x),
        coord(d), coord(e + x), coord(d + kHeaderHeight + sum));
  }
  double ny = d + kHeaderHeight + sum + 18;
  for (std::size_t i = 0; i < options.Notes.size(); ++i) {
    writeNoteAt(out, e, ny, options.Notes[i], boxes[i]);
    ny += boxes[i].height + 9;
  }
  out += "</svg>";
  return out;
}

// --- sequence diagrams -------------------------------------------------------

std::string truncate(std::string_view text, std::size_t n) { return cutText(text, n, n > 0 ? n - 1 : 0); }

platform::Result<std::string> RenderSequenceSVG(const Sequence& sequence, const SequenceMoves& moved) {
  // The arrangement keeps places in the page's sequence coordinates, which
  // lie this far right of and below the drawing's own; a place that would
  // put a head off the page or a message above the heads is held at the edge.
  constexpr double kMovedX = 12, kMovedY = 30, kLeftmostX = 63, kTopmostY = 74;
  const auto movedX = [&](const std::string& name, double x) {
    auto it = moved.ParticipantX.find(name);
    return it == moved.ParticipantX.end() ? x : std::max(it->second - kMovedX, kLeftmostX);
  };
  const auto movedY = [&](const std::string& name, double y) {
    if (name.empty()) return y;
    auto it = moved.MessageY.find(name);
    return it == moved.MessageY.end() ? y : std::max(it->second - kMovedY, kTopmostY);
  };
  struct Column {
    std::string name;
    std::string type;
    double x = 0;
  };
  std::vector<Column> columns;
  std::unordered_map<std::string, std::size_t> columnOf;
  auto addColumn = [&](const std::string& name, const std::string& type) {
    if (columnOf.contains(name)) return;
    columnOf[name] = columns.size();
    columns.push_back(Column{name, type, movedX(name, 115 + 210 * static_cast<double>(columns.size()))});
  };
  if (sequence.Participants) {
    for (const SequenceParticipant& p : *sequence.Participants) addColumn(p.Name, p.Type);
  }
  if (sequence.Messages) {
    for (const SequenceMessage& m : *sequence.Messages) {
      if (!m.From.empty()) addColumn(m.From, "");
      if (!m.To.empty()) addColumn(m.To, "");
    }
  }

  // A message with an empty end is not drawn and takes no slot, so every
  // drawn message lies on the lifelines and inside the page.
  struct Placed {
    std::size_t index;
    double y;
    double fromX;
    double toX;
    bool self;
    std::string label;
  };
  std::vector<Placed> placed;
  if (sequence.Messages) {
    for (std::size_t k = 0; k < sequence.Messages->size(); ++k) {
      const SequenceMessage& m = (*sequence.Messages)[k];
      if (m.From.empty() || m.To.empty() || !columnOf.contains(m.From) || !columnOf.contains(m.To)) continue;
      std::string label(platform::trimSpace(m.Payload));
      if (label.empty()) label = std::string(platform::trimSpace(m.Name));
      placed.push_back(Placed{k, movedY(m.Name, 100 + 52 * static_cast<double>(placed.size())),
                              columns[columnOf[m.From]].x, columns[columnOf[m.To]].x, m.From == m.To,
                              truncate(label, 36)});
    }
  }
  // Top to bottom as drawn: a message moved above another is read first.
  std::ranges::stable_sort(placed, {}, &Placed::y);

  const double j = static_cast<double>(columns.size());
  double lifelineEnd = 52 * std::max<double>(static_cast<double>(placed.size()), 1) + 108;
  for (const Placed& m : placed) lifelineEnd = std::max(lifelineEnd, m.y + 60);
  double width = 230 + 210 * std::max(j - 1, 0.0) + 32;
  for (const Column& c : columns) width = std::max(width, c.x + 147);
  const double height = lifelineEnd + 16 + 44 + 20;

  std::string out;
  writeRoot(out, width, height);
  out +=
      "<defs><marker id=\"seq-arrow\" markerWidth=\"12\" markerHeight=\"12\" refX=\"9\" refY=\"5\" orient=\"auto\">"
      "<path d=\"M1 1 L9 5 L1 9 Z\" fill=\"#ffffff\" stroke=\"#3a4a5a\" stroke-width=\"1.6\"/></marker></defs>";
  writeBackground(out, width, height);
  writeFrame(out, sequence.Name, "", "sequence view", width, height);
  put(out, "<g transform=\"translate({},{})\">", whole(16), whole(44));
  for (const Column& c : columns) {
    put(out,
        "<line x1=\"{0}\" y1=\"64.0\" x2=\"{0}\" y2=\"{1}\" stroke=\"#9fb1c4\" stroke-width=\"1.2\" "
        "stroke-dasharray=\"5 5\"/>",
        coord(c.x), coord(lifelineEnd));
    put(out,
        "<rect x=\"{}\" y=\"18.0\" width=\"158\" height=\"46\" rx=\"10\" fill=\"#f7fafc\" stroke=\"#9fb1c4\" "
        "stroke-width=\"1.3\"/>",
        coord(c.x - 79));
    put(out,
        "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" font-size=\"13\" font-weight=\"700\" "
        "fill=\"#1b2733\">{}</text>",
        coord(c.x), coord(c.type.empty() ? 46 : 38), xmlEscape(truncate(c.name, 22)));
    if (!c.type.empty()) {
      put(out, "<text x=\"{}\" y=\"53.0\" text-anchor=\"middle\" font-size=\"11\" fill=\"#5d7186\">: {}</text>",
          coord(c.x), xmlEscape(truncate(c.type, 22)));
    }
  }
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Placed& m = placed[i];
    if (m.self) continue;
    const double next = i + 1 < placed.size() ? placed[i + 1].y : m.y + 31.2;
    put(out,
        "<rect x=\"{}\" y=\"{}\" width=\"10\" height=\"{}\" fill=\"#f0e2d0\" stroke=\"#9fb1c4\" stroke-width=\"1\"/>",
        coord(m.toX - 5), coord(m.y), coord(next - m.y));
  }
  for (const Placed& m : placed) {
    if (m.self) {
      put(out,
          "<path d=\"M {} {} h {} v 18 h {}\" fill=\"none\" stroke=\"#3a4a5a\" stroke-width=\"1.6\" "
          "marker-end=\"url(#seq-arrow)\"/>",
          coord(m.fromX), coord(m.y), whole(50), whole(-50));
      if (!m.label.empty()) {
        put(out,
            "<text x=\"{}\" y=\"{}\" text-anchor=\"start\" font-size=\"12\" font-weight=\"600\" "
            "fill=\"#1b2733\">{}</text>",
            coord(m.fromX + 58), coord(m.y + 6), xmlEscape(m.label));
      }
      continue;
    }
    put(out,
        "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#3a4a5a\" stroke-width=\"1.6\" "
        "marker-end=\"url(#seq-arrow)\"/>",
        coord(m.fromX), coord(m.y), coord(m.toX), coord(m.y));
    if (!m.label.empty()) {
      put(out,
          "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" font-size=\"12\" font-weight=\"600\" "
          "fill=\"#1b2733\">{}</text>",
          coord((m.fromX + m.toX) / 2), coord(m.y - 8), xmlEscape(m.label));
    }
  }
  out += "</g></svg>";
  return out;
}

}  // namespace kavor::graph
