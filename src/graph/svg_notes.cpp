/*
 * Builds a diagram's notes from its annotations, sizes them, finds room for them and writes them
 * as SVG. commentNotes keeps saved places and sets the remaining notes beside their first known
 * target; the writers then draw a plain tinted note or a sheet with a folded corner, and
 * writeNoteLeaders joins notes to their nodes. Placement, drawing and leaders all take a note's
 * size from noteBox, so they agree on it. Its height formulas rest on the same steps as the
 * writers' baselines, 15 units per text line and 14 per header, and have to change together with
 * them.
 */
#include <algorithm>
#include <cmath>

#include "graph/svg_draw.h"
#include "platform/unicode.h"

namespace kavor::graph {

namespace {

// Stands in for a note width that is zero or negative.
constexpr double kDefaultNoteWidth = 200;
// A floor for the height: a plain note of one line needs 24 + 15 + 6 = 45 units and still gets 76.
constexpr double kMinNoteHeight = 76;

// The area a note can be set beside. Containers count too, but only an anchor with isNode set gets
// a leader line.
struct Anchor {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool isNode = false;
};

// Counts runs of characters that are not spaces. An invalid sequence counts as part of a word, so
// broken text is still counted.
std::size_t wordCount(std::string_view text) {
  std::size_t words = 0;
  bool inWord = false;
  for (platform::CodePoint cp : platform::UTF8Decoder(text)) {
    bool space = cp.valid && platform::isSpace(cp.value);
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

// Has to follow the headers that writeAnnotationNode writes, since noteBox reserves their height
// from this count. Short name and name share one line.
int headerLineCount(const SVGNote& note) {
  int h = 0;
  if (annotationStereotype(note)) ++h;
  if (!note.ShortName.empty() || !note.Name.empty()) ++h;
  if (!note.Locale.empty()) ++h;
  if (!note.Language.empty()) ++h;
  return h;
}

}  // namespace

// Wraps each paragraph by itself and keeps a blank one as an empty string, so it still takes up a
// line's height: "a", a blank line and "b" give three entries. Empty text gives one empty line; a
// width too small for one character gives none.
std::vector<std::string> noteTextLines(std::string_view text, double width) {
  std::vector<std::string> lines;
  // Leaves 7 units of margin on each side and allows 6.1 per character: a width of 200 gives 186 /
  // 6.1 = 30.49, so 30 characters.
  const int perLine = static_cast<int>(std::floor((width - 14) / 6.1));
  if (perLine <= 0) return lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view paragraph = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (platform::trimSpace(paragraph).empty()) {
      lines.emplace_back();
    } else {
      const int words = static_cast<int>(std::max<std::size_t>(wordCount(paragraph), 1));
      for (std::string& line : wrapText(paragraph, perLine, words)) lines.push_back(std::move(line));
    }
    // Tested only after the paragraph is stored, so text ending in a newline yields a last empty
    // line.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// A bare comment, with no explicit keyword, name, short name or locale, gets no label.
// writeAnnotationNode writes the result unescaped, so the labels must stay free of markup
// characters.
std::optional<std::string> annotationStereotype(const SVGNote& note) {
  if (note.AnnotationKind == annotationkind::Comment &&
      (note.ExplicitKeyword || !note.Name.empty() || !note.ShortName.empty() || !note.Locale.empty())) {
    return "«comment»";
  }
  if (note.AnnotationKind == annotationkind::Documentation) return "«doc»";
  if (note.AnnotationKind == annotationkind::Representation) return "«rep»";
  return std::nullopt;
}

NoteBox noteBox(const SVGNote& note) {
  NoteBox box;
  box.width = note.Width > 0 ? note.Width : kDefaultNoteWidth;
  box.lines = noteTextLines(note.Text, box.width);
  const double lines = static_cast<double>(box.lines.size());
  // Five text lines need 24 + 75 + 6 = 105 units in a plain note, and 28 + 12 + 75 = 115 in an
  // annotation with two headers. The note's own height can only enlarge the box, never cut its
  // text.
  const double need = note.AnnotationKind.empty() ? 24 + 15 * lines + 6
                                                  : 14 * headerLineCount(note) + 12 + 15 * lines;
  box.height = std::max({note.Height, kMinNoteHeight, need});
  return box;
}

// Sorts a copy; notes with equal IDs keep their given order.
std::vector<SVGNote> sortedNotes(const std::vector<SVGNote>& notes) {
  std::vector<SVGNote> out = notes;
  std::stable_sort(out.begin(), out.end(), [](const SVGNote& a, const SVGNote& b) { return a.ID < b.ID; });
  return out;
}

// Works in two passes: the first builds the notes and fixes those with a saved place, the second
// finds room for the others. Saved notes therefore keep their ground wherever they stand in the
// list. Comments are read only when the graph has no annotations.
std::vector<SVGNote> commentNotes(const Graph* graph, const NodeRefs& drawn,
                                  const std::vector<SVGContainerBox>& containers, const PositionMap& positions,
                                  const MeasureMap& widths,
                                  const std::map<std::string, ModelNotePresentation, std::less<>>& saved) {
  std::vector<SVGNote> result;
  if (graph == nullptr) return result;
  const bool hasAnnotations = graph->Annotations && !graph->Annotations->empty();
  const bool hasComments = graph->Comments && !graph->Comments->empty();
  if (!hasAnnotations && !hasComments) return result;

  std::unordered_map<std::string, Anchor> anchors;
  for (const SVGContainerBox& box : containers) anchors[box.ID] = Anchor{box.X, box.Y, box.Width, box.Height, false};
  // Nodes are entered after containers, so an ID that is both ends up as a node and can get a
  // leader line.
  for (const Node* n : drawn) {
    auto p = positions.find(n->ID);
    NodePosition pos = p == positions.end() ? NodePosition{} : p->second;
    auto w = widths.find(n->ID);
    anchors[n->ID] = Anchor{pos.X, pos.Y, w == widths.end() ? svgNodeWidthFor(*n) : w->second, svgNodeHeight(*n), true};
  }
  // The map's order is not fixed, but the search below takes the lowest edge of all boxes hit, so
  // the order of this list does not affect the result.
  std::vector<Rect> occupied;
  for (const auto& [id, a] : anchors) {
    if (a.width > 0 && a.height > 0) occupied.push_back(Rect{a.x, a.y, a.width, a.height});
  }

  std::vector<Annotation> annotations;
  if (hasAnnotations) {
    annotations = *graph->Annotations;
  } else {
    for (const Annotation& c : *graph->Comments) {
      Annotation a = c;
      a.Kind = std::string(annotationkind::Comment);
      // Makes annotationStereotype label these comments even when they have no name or locale.
      a.ExplicitKeyword = true;
      if (!c.TargetID.empty()) a.Targets = std::vector<AnnotationTarget>{{c.Target, c.TargetID, c.TargetID}};
      annotations.push_back(std::move(a));
    }
  }

  struct Waiting {
    // An index, because result grows while notes are collected and a pointer into it could dangle.
    std::size_t index;
    Anchor anchor;
  };
  std::vector<Waiting> waiting;
  for (const Annotation& a : annotations) {
    if (a.Kind == annotationkind::Documentation && a.ShortName.empty() && a.Name.empty() && a.Locale.empty()) continue;
    SVGNote note;
    const Anchor* placement = nullptr;
    if (a.Targets) {
      for (const AnnotationTarget& t : *a.Targets) {
        auto it = anchors.find(t.NodeID);
        if (it == anchors.end()) continue;
        // The first target with an anchor decides the place, while each node target adds a link.
        // With a container first and a node second, the note stands beside the container and its
        // leader goes to the node.
        if (placement == nullptr) placement = &it->second;
        if (it->second.isNode) note.Links.push_back(t.NodeID);
      }
    }
    if (placement == nullptr) continue;
    note.ID = "annotation::" + a.Anchor;
    note.Text = a.Text;
    note.AnnotationKind = a.Kind;
    note.ShortName = a.ShortName;
    note.Name = a.Name;
    note.Locale = a.Locale;
    note.Language = a.Language;
    note.ExplicitKeyword = a.ExplicitKeyword;
    // Saved places are keyed by the prefixed ID, so a changed prefix would no longer find them.
    if (auto s = saved.find(note.ID); s != saved.end()) {
      note.X = s->second.X;
      note.Y = s->second.Y;
      note.Width = s->second.Width;
      note.Height = s->second.Height;
      note.Color = s->second.Color;
      // Measured after the saved width is set, since the width decides the wrapping and so the
      // height.
      NoteBox box = noteBox(note);
      occupied.push_back(Rect{note.X, note.Y, box.width, box.height});
    } else {
      waiting.push_back(Waiting{result.size(), *placement});
    }
    result.push_back(std::move(note));
  }

  for (const Waiting& w : waiting) {
    SVGNote& note = result[w.index];
    NoteBox box = noteBox(note);
    Rect r{w.anchor.x + w.anchor.width + 28, w.anchor.y, box.width, box.height};
    // A hit moves the note 12 units below the lowest box it overlaps, and it only ever moves down,
    // so a box once passed cannot be hit again. One pass per box plus a last check is therefore
    // enough. A note at y 0 that hits a box ending at 76 moves to 88.
    const std::size_t passes = occupied.size() + 1;
    for (std::size_t pass = 0; pass < passes; ++pass) {
      double lowest = 0;
      bool hit = false;
      for (const Rect& o : occupied) {
        if (!overlaps(o, r)) continue;
        hit = true;
        lowest = std::max(lowest, o.y + o.height);
      }
      if (!hit) break;
      r.y = 12 + lowest;
    }
    note.X = r.x;
    note.Y = r.y;
    // From here on the next waiting note has to avoid this one too.
    occupied.push_back(r);
  }
  return result;
}

void writeNote(std::string& out, double offsetX, double offsetY, const SVGNote& note) {
  writeNoteAt(out, offsetX + note.X, offsetY + note.Y, note, noteBox(note));
}

// box must come from noteBox for this same note, because its lines and size are used as given.
void writeNoteAt(std::string& out, double x, double y, const SVGNote& note, const NoteBox& box) {
  const double w = box.width, h = box.height;
  if (!note.AnnotationKind.empty()) {
    writeAnnotationNode(out, box.lines, x, y, w, h, note);
    return;
  }
  std::string fill = "#fffdf5", border = "#d9c79a", accent = "#f59e0b";
  if (isPaintableColour(note.Color)) {
    fill = blendHex("#fffdf5", note.Color, 0.22);
    border = note.Color;
    accent = note.Color;
  }
  put(out, "<g data-kavor-note=\"{}\">", xmlEscape(note.ID));
  put(out, "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"8\" fill=\"{}\" stroke=\"{}\" stroke-width=\"1\"/>",
      coord(x), coord(y), coord(w), coord(h), xmlEscape(fill), xmlEscape(border));
  put(out, "<path d=\"M {} {} H {}\" stroke=\"{}\" stroke-width=\"3\"/>", coord(x + 4), coord(y + 1.5), coord(x + w - 4),
      xmlEscape(accent));
  put(out, "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"{}\" stroke-width=\"0.7\"/>", coord(x), coord(y + 18),
      coord(x + w), coord(y + 18), xmlEscape(border));
  // An empty line writes nothing but still counts in i, so the gap stays: the first baseline is at
  // 35.5, the third at 65.5.
  for (std::size_t i = 0; i < box.lines.size(); ++i) {
    if (box.lines[i].empty()) continue;
    put(out, "<text x=\"{}\" y=\"{}\" font-size=\"11.5\" fill=\"#1b2733\">{}</text>", coord(x + 7),
        coord(y + 35.5 + 15 * static_cast<double>(i)), xmlEscape(box.lines[i]));
  }
  out += "</g>";
}

void writeAnnotationNode(std::string& out, const std::vector<std::string>& lines, double x, double y, double w,
                         double h, const SVGNote& note) {
  put(out, "<g data-kavor-annotation=\"{}\" data-kavor-annotation-id=\"{}\">", xmlEscape(note.AnnotationKind),
      xmlEscape(note.ID));
  // The outline cuts off the top right corner; for a width of 200 it slants from (182,0) to
  // (200,18). The second path draws the folded flap over that cut.
  put(out,
      "<path data-kavor-fold=\"true\" d=\"M {} {} H {} L {} {} V {} H {} Z\" fill=\"#ffffff\" stroke=\"#3a4a5a\" "
      "stroke-width=\"1.2\"/>",
      coord(x), coord(y), coord(x + w - 18), coord(x + w), coord(y + 18), coord(y + h), coord(x));
  put(out, "<path d=\"M {} {} V {} H {}\" fill=\"none\" stroke=\"#3a4a5a\" stroke-width=\"1.2\"/>", coord(x + w - 18),
      coord(y), coord(y + 18), coord(x + w));
  double baseline = y + 15;
  int headers = 0;
  // Writes content as it stands, so callers must escape it first.
  auto header = [&](std::string_view attrs, const std::string& content) {
    put(out, "<text x=\"{}\" y=\"{}\" {} fill=\"#1b2733\">{}</text>", coord(x + 7), coord(baseline), attrs, content);
    baseline += 14;
    ++headers;
  };
  if (auto label = annotationStereotype(note)) header("font-size=\"10.5\" font-weight=\"600\"", *label);
  // Trimming drops the joining space when either name is empty.
  std::string name(platform::trimSpace(note.ShortName + " " + note.Name));
  if (!name.empty()) header("font-size=\"11\" font-weight=\"600\"", xmlEscape(name));
  if (!note.Locale.empty()) header("font-size=\"10.5\"", "locale=" + xmlEscape(note.Locale));
  if (!note.Language.empty()) header("font-size=\"10.5\"", "language=" + xmlEscape(note.Language));
  // Two headers put the first text line at y + 43.
  const double first = y + 15 + 14 * headers;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    put(out, "<text x=\"{}\" y=\"{}\" font-size=\"11.5\" fill=\"#1b2733\">{}</text>", coord(x + 7),
        coord(first + 15 * static_cast<double>(i)), xmlEscape(lines[i]));
  }
  out += "</g>";
}

// Each leader runs between the two centres, cut at both borders. A link is skipped when its node
// is not drawn or lacks a position, width or height.
void writeNoteLeaders(std::string& out, const std::vector<SVGNote>& notes, const PositionMap& positions,
                      const MeasureMap& widths, const MeasureMap& heights, const std::unordered_set<std::string>& drawn,
                      double offsetX, double offsetY) {
  for (const SVGNote& note : notes) {
    if (note.Links.empty()) continue;
    const NoteBox box = noteBox(note);
    const double ncx = offsetX + note.X + box.width / 2, ncy = offsetY + note.Y + box.height / 2;
    for (const std::string& id : note.Links) {
      if (!drawn.contains(id)) continue;
      auto p = positions.find(id);
      auto w = widths.find(id);
      auto h = heights.find(id);
      if (p == positions.end() || w == widths.end() || h == heights.end()) continue;
      const double cx = offsetX + p->second.X + w->second / 2, cy = offsetY + p->second.Y + h->second / 2;
      // borderPoint takes the box being left first and the far centre last, so the two calls swap
      // the ends.
      const Point start = borderPoint(ncx, ncy, box.width, box.height, cx, cy);
      const Point end = borderPoint(cx, cy, w->second, h->second, ncx, ncy);
      put(out,
          "<line data-kavor-note-leader=\"{}\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#3a4a5a\" "
          "stroke-width=\"1.6\" stroke-dasharray=\"6 5\"/>",
          xmlEscape(note.ID + "->" + id), coord(start.X), coord(start.Y), coord(end.X), coord(end.Y));
    }
  }
}

}  // namespace kavor::graph
