/*
 * Turns a node's content into the text, width and height of its box, and formats the labels of
 * ports and edges. Width comes first: svgNodeWidthFor takes the longest row and the bold name line
 * and clamps the result. boxLayout then wraps the text sections to a given width while moving one
 * y position down the box, and svgNodeHeight reads its height from that layout. Rows are measured
 * with a fixed width per code point, the name line and port labels with em widths per character
 * class.
 */
#include "graph/node_size.h"

#include <algorithm>
#include <cmath>

#include "platform/unicode.h"

namespace kavor::graph {

using namespace nodesize;

namespace {

constexpr std::string_view kEllipsis = "…";

// A null list reads as an empty one, so callers loop without a test. Nothing is copied: the result
// is the list's own vector, valid only as long as that is, or one shared empty vector per element
// type.
template <class T>
const std::vector<T>& listOf(const List<T>& list) {
  static const std::vector<T> kEmpty;
  return list ? *list : kEmpty;
}

// "Vehicles::Parts::Wheel" gives "Wheel"; a name without "::" comes back whole.
std::string_view lastSegment(std::string_view type) {
  std::size_t at = type.rfind("::");
  return at == std::string_view::npos ? type : type.substr(at + 2);
}

// Words split at runs of white space (line breaks count as spaces).
std::vector<std::string_view> splitWords(std::string_view text) {
  std::vector<std::string_view> words;
  // While this is npos no word is open; otherwise it is the byte offset where the current word
  // began.
  std::size_t start = std::string_view::npos;
  for (platform::CodePoint cp : platform::UTF8Decoder(text)) {
    // Bytes that do not decode count as part of a word, so they are kept.
    bool space = cp.valid && platform::isSpace(cp.value);
    if (space) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, cp.offset - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = cp.offset;
    }
  }
  // The last word may have no space after it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// The mark takes one of the characters, so width 5 keeps four and adds "…". It is added even to a
// short line, so callers test the length first.
std::string cutWithEllipsis(std::string_view line, int width) {
  std::string out(firstChars(line, static_cast<std::size_t>(std::max(width - 1, 0))));
  out += kEllipsis;
  return out;
}

}  // namespace

bool isPointNode(const Node& node) {
  return node.Kind == nodekind::PseudoState || node.IsNary || isFinalNode(node);
}

// An action must be named exactly "done", but a pseudo state counts when its name holds "final" or
// "done" anywhere, in any letter case, as in "FinalState".
bool isFinalNode(const Node& node) {
  // An activity's "then done" names the end of every action, not an action
  // of its own.
  if (node.Kind == nodekind::Action) return node.Name == "done" && node.DeclaredType.empty();
  if (node.Kind != nodekind::PseudoState) return false;
  const std::string lower = platform::lowerUnicode(node.Name);
  return lower.find("final") != std::string::npos || lower.find("done") != std::string::npos;
}

bool isInitialNode(const Node& node) {
  if (node.Kind != nodekind::PseudoState) return false;
  const std::string lower = platform::lowerUnicode(node.Name);
  return lower.find("initial") != std::string::npos || lower.find("start") != std::string::npos ||
         lower.find("entry") != std::string::npos;
}

// An n-ary node is left out because isPointNode already claims it, whatever its kind.
bool isControlNode(const Node& node) {
  return !node.IsNary && (node.Kind == nodekind::Fork || node.Kind == nodekind::Decision);
}

std::size_t charCount(std::string_view text) { return platform::codePoints(text); }

// Cuts at the byte offset where character n starts, so no multi-byte character is split. The
// result is a view into the text.
std::string_view firstChars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (platform::CodePoint cp : platform::UTF8Decoder(text)) {
    if (count == n) return text.substr(0, cp.offset);
    ++count;
  }
  return text;
}

// The limit decides whether to cut, and "keep" how much stays. With limit 20 and keep 19, a text
// of 25 characters becomes 19 and the mark; keep must be below the limit for the result to stay
// within it.
std::string cutText(std::string_view text, std::size_t limit, std::size_t keep) {
  if (charCount(text) <= limit) return std::string(text);
  std::string out(firstChars(text, keep));
  out += kEllipsis;
  return out;
}

// At 230 this is 206 / 6.6 = 31.2, cut to 31. A width below the margin gives zero or less, for
// which wrapText returns no lines.
int maxTextChars(double width) { return static_cast<int>((width - kInnerMargin) / kCharWidth); }

namespace {

// Em widths, each the widest of its class in DejaVu Sans Bold (wider than
// Segoe UI, Noto Sans or Cantarell, which a box may be drawn in instead).
double emWidth(const platform::CodePoint& cp) {
  const char32_t c = cp.value;
  // Validity is tested first, so an undecodable byte takes the widest class whatever value it
  // carries.
  if (!cp.valid || c > 0x7e) return 1.1;
  if (std::u32string_view(U"MWmw@%").contains(c)) return 1.1;
  if (std::u32string_view(U" ijlfrtIJ.,:;'!|/\\-_()[]").contains(c)) return 0.5;
  if ((c >= U'A' && c <= U'Z') || std::u32string_view(U"#&+<=>^~").contains(c)) return 0.875;
  return 0.72;
}

}  // namespace

double textWidth(std::string_view text, double fontSize) {
  double em = 0;
  for (platform::CodePoint cp : platform::UTF8Decoder(text)) em += emWidth(cp);
  return em * fontSize;
}

std::string cutToWidth(std::string_view text, double room, double fontSize) {
  if (textWidth(text, fontSize) <= room) return std::string(text);
  // The mark's width is reserved up front. For "abc" at size 10 and room 20 the text needs 21.6,
  // so it is cut: the mark takes 11, "a" makes 18.2 and "b" 25.4, which leaves "a…". A room too
  // small even for the mark still yields the mark.
  double used = textWidth(kEllipsis, fontSize);
  std::size_t end = 0;
  for (platform::CodePoint cp : platform::UTF8Decoder(text)) {
    used += emWidth(cp) * fontSize;
    if (used > room) break;
    end = cp.offset + cp.width;
  }
  std::string out(text.substr(0, end));
  out += kEllipsis;
  return out;
}

std::string_view featureRelationToken(std::string_view relation) {
  if (relation == relationkind::Subsetting) return ":>";
  if (relation == relationkind::Redefinition) return ":>>";
  if (relation == relationkind::ReferenceSubsetting) return "::>";
  return ":";
}

std::string formatAttributeText(const Attribute& a) {
  std::string out;
  if (!a.Direction.empty()) {
    out += a.Direction;
    out += ' ';
  }
  out += a.Name;
  if (!a.Type.empty()) {
    out += ' ';
    out += featureRelationToken(a.Relation);
    out += ' ';
    out += a.Type;
  }
  if (!a.Value.empty()) {
    out += " = ";
    out += a.Value;
  }
  return out;
}

std::string formatPartText(const Attribute& p) {
  std::string out = p.Name;
  if (!p.Type.empty()) {
    out += ' ';
    out += featureRelationToken(p.Relation);
    out += ' ';
    out += lastSegment(p.Type);
  }
  if (!p.Value.empty()) {
    out += " [";
    out += p.Value;
    out += ']';
  }
  return out;
}

std::string formatPortText(const Port& port) {
  std::string out = port.Name;
  if (!port.Type.empty()) {
    out += ' ';
    out += featureRelationToken(port.Relation);
    out += ' ';
    // The conjugation mark belongs to the type, so a port without a type shows none.
    if (port.Conjugated) out += '~';
    out += port.Type;
  }
  return out;
}

std::string portNames(const List<Port>& ports) {
  std::string out;
  // A flag instead of a test for empty output, so a first port with an empty text still gets its
  // separator.
  bool first = true;
  for (const Port& p : listOf(ports)) {
    if (!first) out += ", ";
    first = false;
    out += formatPortText(p);
  }
  return out;
}

std::string combineMultiplicity(const Edge& edge) {
  std::string_view s = platform::trimSpace(edge.SourceMultiplicity);
  std::string_view t = platform::trimSpace(edge.TargetMultiplicity);
  std::string out;
  if (!s.empty()) out += "[" + std::string(s) + "]";
  if (!t.empty()) {
    if (!out.empty()) out += " .. ";
    out += "[" + std::string(t) + "]";
  }
  return out;
}

// Each pass of the outer loop takes at least one word, so a text of k words gives at most k lines.
std::vector<std::string> wrapText(std::string_view text, int width, int maxLines) {
  std::vector<std::string> lines;
  std::vector<std::string_view> words = splitWords(text);
  if (words.empty() || width <= 0 || maxLines <= 0) return lines;
  const std::size_t w = static_cast<std::size_t>(width);
  std::size_t i = 0;
  while (i < words.size()) {
    // Words remain but the lines are used up. A mark left by an overlong word is removed first, to
    // avoid two in a row. At width 5 and one line, "hello big" gives "hello", then "hello…" with
    // six characters, which is cut to "hell…".
    if (lines.size() == static_cast<std::size_t>(maxLines)) {
      std::string& last = lines.back();
      if (last.ends_with(kEllipsis)) last.resize(last.size() - kEllipsis.size());
      last += kEllipsis;
      if (charCount(last) > w) last = cutWithEllipsis(last, width);
      break;
    }
    std::string line(words[i]);
    std::size_t len = charCount(words[i]);
    ++i;
    while (i < words.size()) {
      std::size_t next = charCount(words[i]);
      if (len + 1 + next > w) break;
      line += ' ';
      line += words[i];
      len += 1 + next;
      ++i;
    }
    // Only a first word too long by itself gets here, since the loop above adds no word that would
    // pass the width.
    if (len > w) line = cutWithEllipsis(line, width);
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> nodeDocLines(std::string_view doc, double width) {
  // A line holds at least one word, so a limit equal to the word count is not reached with words
  // left over. A word longer than the line is still cut.
  int words = static_cast<int>(splitWords(doc).size());
  return wrapText(doc, maxTextChars(width), std::max(words, 1));
}

double svgMetadataImageHeight(const MetadataImage& image) { return image.Role == "smallImage" ? 40 : 120; }

std::vector<Attribute> partsByOwnership(const List<Attribute>& parts, bool reference) {
  std::vector<Attribute> out;
  for (const Attribute& p : listOf(parts)) {
    if (p.Reference == reference) out.push_back(p);
  }
  return out;
}

// Documentation and ports play no part in the width: documentation is wrapped to it and port
// labels are fitted to it.
double svgNodeWidthFor(const Node& node) {
  if (isPointNode(node)) return kPointSize;
  if (isControlNode(node)) return node.Kind == nodekind::Fork ? kBarWidth : kDiamondSize;
  std::size_t n = charCount(node.Name);
  // Attributes past the tenth count too, although boxLayout replaces them with the overflow mark.
  for (const Attribute& a : listOf(node.Attributes)) n = std::max(n, charCount(formatAttributeText(a)));
  for (const Attribute& p : listOf(node.Parts)) n = std::max(n, charCount(formatPartText(p)));
  for (const Compartment& c : listOf(node.Compartments)) {
    for (const std::string& e : listOf(c.Entries)) n = std::max(n, charCount(e));
  }
  // The name line is drawn bold, wider than the rows' characters; rounded
  // up to a whole unit so every drawing writes the same width.
  const double name = std::ceil(kInnerMargin + textWidth(nameLineText(node), kNameFontSize));
  // A longest row of 35 characters needs 24 + 6.6 * 35 = 255. One of 50 would need 354 and is
  // clamped to 300, where boxLayout wraps it.
  double w = std::max(kInnerMargin + kCharWidth * static_cast<double>(n), name);
  return std::clamp(w, kMinWidth, kMaxWidth);
}

std::string nameLineText(const Node& node) {
  std::string line = node.Name;
  if (!node.DeclaredType.empty() && !node.UsageKeyword.ends_with(" def")) line += " : " + node.DeclaredType;
  if (!node.Multiplicity.empty()) line += "[" + node.Multiplicity + "]";
  if (!node.DeclaredValue.empty()) line += " = " + node.DeclaredValue;
  return line;
}

std::string nameLine(const Node& node, double width) {
  return cutToWidth(nameLineText(node), width - kInnerMargin, kNameFontSize);
}

std::vector<PortLabel> portLabels(const List<Port>& ports, double width) {
  const std::vector<Port>& list = listOf(ports);
  std::vector<PortLabel> out;
  if (list.empty()) return out;
  // Neighbouring squares stand `step` apart, and the outer ones `step` in
  // from the sides. One row holds the labels whole when each keeps the gap
  // to its neighbours and half of it to the sides; otherwise every other
  // label goes to the second row, where each has twice `step` (less the
  // gap) centred under its square, and is cut to that.
  const double step = width / static_cast<double>(list.size() + 1);
  std::vector<double> widths;
  for (const Port& p : list) widths.push_back(textWidth(formatPortText(p), kPortLabelFontSize));
  // With two ports at width 230 the step is 76.7. Labels of 60 and 70 fit, as 35 + 3 and 65 + 6
  // are both below it. Two of 80 need 86 between their centres, so they take two rows, each with 2
  // * 76.7 - 6 = 147.3 of room.
  bool fits = widths.front() / 2 + kPortLabelGap / 2 <= step && widths.back() / 2 + kPortLabelGap / 2 <= step;
  for (std::size_t i = 1; i < widths.size(); ++i) fits = fits && (widths[i - 1] + widths[i]) / 2 + kPortLabelGap <= step;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (fits) {
      out.push_back({formatPortText(list[i]), 0});
    } else {
      out.push_back({cutToWidth(formatPortText(list[i]), 2 * step - kPortLabelGap, kPortLabelFontSize),
                     static_cast<int>(i % 2)});
    }
  }
  return out;
}

namespace {

// The rows of an attribute or part group: the first ten, each wrapped to
// two lines, then the overflow mark. Returns where the next row would go.
template <class Format>
double appendRows(std::vector<BoxLine>& out, const std::vector<Attribute>& rows, double n, int c, Format format) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Ten rows show no mark, since only an eleventh gets here. Rows are counted, not lines, so ten
    // rows can take twenty lines.
    if (i == kRowsPerSection) {
      out.push_back({BoxLine::Look::Overflow, n, "…"});
      return n + kRowStep;
    }
    for (std::string& line : wrapText(format(rows[i]), c, kLinesPerRow)) {
      out.push_back({BoxLine::Look::Row, n, std::move(line)});
      n += kRowStep;
    }
  }
  return n;
}

// A rule, a title and the rows under it; returns where the next section's
// rule goes.
double appendTitled(std::vector<BoxLine>& out, std::string title, double n) {
  out.push_back({BoxLine::Look::Rule, n, {}});
  out.push_back({BoxLine::Look::Title, n + kRuleToTitle, std::move(title)});
  return n + kRuleToTitledRow;
}

}  // namespace

// The running position n is where the next section's rule goes. Two one-line attributes put a rule
// at 45 and rows at 60 and 78, and leave n at 96 + 3 = 99; the bottom margin makes the height 106,
// or 122 with ports. A new section must advance n by all it shows, or the box will not hold it.
BoxLayout boxLayout(const Node& node, double width) {
  BoxLayout layout;
  std::vector<BoxLine>& out = layout.Lines;
  const int c = maxTextChars(width);
  double n = kNameBlock;
  if (!node.Doc.empty()) {
    out.push_back({BoxLine::Look::Rule, n, {}});
    n += kRuleToLine;
    for (std::string& line : nodeDocLines(node.Doc, width)) {
      out.push_back({BoxLine::Look::Doc, n, std::move(line)});
      n += kDocStep;
    }
    n += kDocEnd;
  }
  bool pictures = false;
  for (const MetadataAnnotation& m : listOf(node.Metadata)) {
    for (const MetadataImage& img : listOf(m.Images)) {
      // One rule stands above all pictures of all annotations, so it waits for the first picture
      // found.
      if (!pictures) {
        out.push_back({BoxLine::Look::Rule, n, {}});
        n += kRuleToLine;
        pictures = true;
      }
      // This points at the node's own image, so the layout must not outlive the node's image
      // lists.
      out.push_back({BoxLine::Look::Image, n, {}, &img});
      n += svgMetadataImageHeight(img) + kImageGap;
    }
  }
  if (pictures) n += kSectionEnd;
  if (!listOf(node.Attributes).empty()) {
    out.push_back({BoxLine::Look::Rule, n, {}});
    // A list that is not empty is not null either, so it can be dereferenced here.
    n = appendRows(out, *node.Attributes, n + kRuleToLine, c, formatAttributeText) + kSectionEnd;
  }
  for (bool reference : {false, true}) {
    std::vector<Attribute> group = partsByOwnership(node.Parts, reference);
    if (group.empty()) continue;
    n = appendTitled(out, reference ? "references" : "parts", n);
    n = appendRows(out, group, n, c, formatPartText);
  }
  // Compartments have no limit of ten rows, and one without entries still shows its title.
  for (const Compartment& comp : listOf(node.Compartments)) {
    n = appendTitled(out, comp.Name, n);
    for (const std::string& entry : listOf(comp.Entries)) {
      for (std::string& line : wrapText(entry, c, kLinesPerRow)) {
        out.push_back({BoxLine::Look::Row, n, std::move(line)});
        n += kRowStep;
      }
    }
  }
  if (node.State && node.State->IsParallel) {
    out.push_back({BoxLine::Look::ParallelRule, n, {}});
    out.push_back({BoxLine::Look::Parallel, n + kRuleToLine, "«parallel»"});
    n += kParallelBand;
  }
  n += kBottomMargin;
  if (!listOf(node.Ports).empty()) n += kPortsLine;
  layout.Height = n;
  return layout;
}

// The shape tests must match those of svgNodeWidthFor, so that both sizes describe the same
// symbol. A plain box needs its width first, because that decides how the text wraps.
double svgNodeHeight(const Node& node) {
  if (isPointNode(node)) return kPointSize;
  if (isControlNode(node)) return node.Kind == nodekind::Fork ? kBarHeight : kDiamondSize;
  return boxLayout(node, svgNodeWidthFor(node)).Height;
}

}  // namespace kavor::graph
