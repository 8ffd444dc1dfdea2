#include "graph/node_size.h"

#include <algorithm>

#include "platform/unicode.h"

namespace kavor::graph {

using namespace nodesize;

namespace {

constexpr std::string_view kEllipsis = "…";

template <class T>
const std::vector<T>& listOf(const List<T>& list) {
  static const std::vector<T> kEmpty;
  return list ? *list : kEmpty;
}

std::string_view lastSegment(std::string_view type) {
  std::size_t at = type.rfind("::");
  return at == std::string_view::npos ? type : type.substr(at + 2);
}

// Words split at runs of white space (line breaks count as spaces).
std::vector<std::string_view> splitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (platform::CodePoint cp : platform::UTF8Decoder(text)) {
    bool space = cp.valid && platform::isSpace(cp.value);
    if (space) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, cp.offset - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = cp.offset;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string cutWithEllipsis(std::string_view line, int width) {
  std::string out(firstChars(line, static_cast<std::size_t>(std::max(width - 1, 0))));
  out += kEllipsis;
  return out;
}

}  // namespace

bool isPointNode(const Node& node) { return node.Kind == nodekind::PseudoState || node.IsNary; }

std::size_t charCount(std::string_view text) { return platform::codePoints(text); }

std::string_view firstChars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (platform::CodePoint cp : platform::UTF8Decoder(text)) {
    if (count == n) return text.substr(0, cp.offset);
    ++count;
  }
  return text;
}

std::string cutText(std::string_view text, std::size_t limit, std::size_t keep) {
  if (charCount(text) <= limit) return std::string(text);
  std::string out(firstChars(text, keep));
  out += kEllipsis;
  return out;
}

int maxTextChars(double width) { return static_cast<int>((width - kInnerMargin) / kCharWidth); }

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
    if (port.Conjugated) out += '~';
    out += port.Type;
  }
  return out;
}

std::string portNames(const List<Port>& ports) {
  std::string out;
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

std::vector<std::string> wrapText(std::string_view text, int width, int maxLines) {
  std::vector<std::string> lines;
  std::vector<std::string_view> words = splitWords(text);
  if (words.empty() || width <= 0 || maxLines <= 0) return lines;
  const std::size_t w = static_cast<std::size_t>(width);
  std::size_t i = 0;
  while (i < words.size()) {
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
    if (len > w) line = cutWithEllipsis(line, width);
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> nodeDocLines(std::string_view doc, double width) {
  int words = static_cast<int>(splitWords(doc).size());
  return wrapText(doc, maxTextChars(width), std::max(words, 1));
}

int wrappedAttributeRows(const std::vector<Attribute>& rows, int width, bool asParts) {
  int lines = 0;
  for (std::size_t i = 0; i < rows.size() && i < kRowsPerSection; ++i) {
    std::string text = asParts ? formatPartText(rows[i]) : formatAttributeText(rows[i]);
    lines += static_cast<int>(wrapText(text, width, kLinesPerRow).size());
  }
  if (rows.size() > kRowsPerSection) ++lines;
  return lines;
}

std::vector<MetadataImage> metadataImages(const Node& node) {
  std::vector<MetadataImage> out;
  for (const MetadataAnnotation& m : listOf(node.Metadata)) {
    for (const MetadataImage& img : listOf(m.Images)) out.push_back(img);
  }
  return out;
}

double svgMetadataImageHeight(const MetadataImage& image) { return image.Role == "smallImage" ? 40 : 120; }

std::vector<Attribute> partsByOwnership(const List<Attribute>& parts, bool reference) {
  std::vector<Attribute> out;
  for (const Attribute& p : listOf(parts)) {
    if (p.Reference == reference) out.push_back(p);
  }
  return out;
}

double svgNodeWidthFor(const Node& node) {
  if (isPointNode(node)) return kPointSize;
  std::size_t n = charCount(node.Name);
  for (const Attribute& a : listOf(node.Attributes)) n = std::max(n, charCount(formatAttributeText(a)));
  for (const Attribute& p : listOf(node.Parts)) n = std::max(n, charCount(formatPartText(p)));
  for (const Compartment& c : listOf(node.Compartments)) {
    for (const std::string& e : listOf(c.Entries)) n = std::max(n, charCount(e));
  }
  double w = kInnerMargin + kCharWidth * static_cast<double>(n);
  return std::clamp(w, kMinWidth, kMaxWidth);
}

double svgNodeHeight(const Node& node) {
  if (isPointNode(node)) return kPointSize;
  const double w = svgNodeWidthFor(node);
  const int c = maxTextChars(w);
  double h = kBaseHeight;
  if (!node.Doc.empty()) h += 22 + 16 * static_cast<double>(nodeDocLines(node.Doc, w).size());
  std::vector<MetadataImage> images = metadataImages(node);
  if (!images.empty()) {
    h += 18;
    for (const MetadataImage& img : images) h += svgMetadataImageHeight(img) + 8;
  }
  if (!listOf(node.Attributes).empty()) h += 18 + 18 * wrappedAttributeRows(*node.Attributes, c, false);
  for (bool reference : {false, true}) {
    std::vector<Attribute> group = partsByOwnership(node.Parts, reference);
    if (!group.empty()) h += 18 + 18 * wrappedAttributeRows(group, c, true);
  }
  if (!listOf(node.Ports).empty()) h += 16;
  for (const Compartment& comp : listOf(node.Compartments)) {
    int lines = 0;
    for (const std::string& e : listOf(comp.Entries)) lines += static_cast<int>(wrapText(e, c, 2).size());
    h += 18 + 18 * lines;
  }
  if (node.State && node.State->IsParallel) h += 26;
  return h;
}

}  // namespace kavor::graph
