#include "variants/model.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <set>

#include "platform/file.h"
#include "platform/patterns.h"
#include "platform/unicode.h"

namespace kavor::variants {

namespace {

using platform::Json;
using platform::ObjectWriter;
using platform::omitEmpty;

const platform::Pattern& kBlockComment = platform::registerPattern("variants.block_comment", R"((?s)/\*.*?\*/)", 0);
const platform::Pattern& kLineComment = platform::registerPattern("variants.line_comment", R"(//[^\n]*)", 0);
// Documentation bodies are comments too; the keyword itself is blanked so a
// "doc" header never reads as an element.
const platform::Pattern& kDocWord = platform::registerPattern("variants.doc_word", R"(\bdoc\b)", 0);
const platform::Pattern& kMultiplicity = platform::registerPattern(
    "variants.multiplicity", R"(\[\s*([0-9]+(?:\s*\.\.\s*(?:[0-9]+|\*))?)\s*\])", 1);
const platform::Pattern& kName = platform::registerPattern("variants.name", R"(^[A-Za-z_]\w*$)", 0);
const platform::Pattern& kConstraint =
    platform::registerPattern("variants.constraint", R"((?m)(?:assert\s+)?constraint(?:\s+(\w+))?\s*\{)", 1);
const platform::Pattern& kBounds =
    platform::registerPattern("variants.multiplicity_bounds", R"(^\s*(\d+)\s*(?:\.\.\s*(\d+|\*))?\s*$)", 2);

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> fields(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

std::string joinFields(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Each match of `pattern` replaced by one blank.
std::string blankOut(const platform::Pattern& pattern, std::string_view text) {
  std::string out;
  std::size_t at = 0;
  for (const platform::PatternMatch& m : platform::findAll(pattern, text)) {
    out.append(text.substr(at, m.begin - at));
    out.push_back(' ');
    at = m.end;
  }
  out.append(text.substr(at));
  return out;
}

std::string stripComments(std::string_view text) {
  return blankOut(kDocWord, blankOut(kLineComment, blankOut(kBlockComment, text)));
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string lastSegment(std::string_view name) {
  std::size_t cut = name.rfind("::");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 2));
}

const std::set<std::string, std::less<>>& modifiers() {
  static const std::set<std::string, std::less<>> m = {
      "public", "private", "protected", "abstract", "readonly", "derived", "end", "composite", "portion",
      "ordered", "nonunique", "individual", "ref", "in", "out", "inout", "import", "assert"};
  return m;
}

const std::set<std::string, std::less<>>& elementKeywords() {
  static const std::set<std::string, std::less<>> k = {
      "part", "attribute", "item", "action", "state", "port", "occurrence", "calc", "constraint", "package",
      "connection", "interface", "enum", "view", "viewpoint", "requirement", "flow", "metadata", "concern",
      "rendering"};
  return k;
}

struct Header {
  bool isVariation = false;
  bool isVariant = false;
  std::string kind;
  std::string name;
  std::string type;
  std::string multiplicity;
};

Header parseHeader(std::string_view text) {
  Header h;
  if (auto m = kMultiplicity.find(text)) {
    std::string bounds;
    for (char c : m->group(1))
      if (!isBlank(c)) bounds.push_back(c);
    h.multiplicity = bounds;
  }
  // ":>" and ":" become tokens of their own; "::" stays inside names.
  std::string t = blankOut(kMultiplicity, text);
  t = replaceAll(std::move(t), "::", "\x01");
  t = replaceAll(std::move(t), ":>", " : ");
  t = replaceAll(std::move(t), ":", " : ");
  t = replaceAll(std::move(t), "\x01", "::");
  std::vector<std::string> tok = fields(t);

  std::size_t i = 0;
  auto skipModifiers = [&] {
    while (i < tok.size() && modifiers().contains(platform::lowerASCII(tok[i]))) ++i;
  };
  skipModifiers();
  if (i < tok.size()) {
    std::string w = platform::lowerASCII(tok[i]);
    if (w == "variant") {
      h.isVariant = true;
      ++i;
    } else if (w == "variation") {
      h.isVariation = true;
      ++i;
    }
  }
  skipModifiers();
  if (i >= tok.size() || !elementKeywords().contains(platform::lowerASCII(tok[i]))) return Header{};
  h.kind = platform::lowerASCII(tok[i++]);
  if (i < tok.size() && platform::lowerASCII(tok[i]) == "def") ++i;
  if (i < tok.size() && kName.matches(tok[i])) h.name = tok[i++];
  for (; i + 1 < tok.size(); ++i) {
    if (tok[i] == ":") {
      h.type = lastSegment(tok[i + 1]);
      break;
    }
  }
  return h;
}

struct VariantNode;
struct PointNode {
  std::string id, name, kind, type, multiplicity;
  std::vector<VariantNode*> variants;
};
struct VariantNode {
  std::string id, name, type;
  std::vector<PointNode*> children;
};
struct Frame {
  std::string name;
  PointNode* point = nullptr;
  VariantNode* variant = nullptr;
};

struct Scan {
  std::deque<PointNode> points;  // stable addresses while the scan appends
  std::deque<VariantNode> variants;
  std::vector<PointNode*> top;
};

std::string idFor(const std::vector<Frame>& stack, const std::string& name) {
  std::vector<std::string> parts;
  for (const Frame& f : stack)
    if (!f.name.empty()) parts.push_back(f.name);
  if (!name.empty()) parts.push_back(name);
  return joinFields(parts, "::");
}

PointNode* nearestPoint(const std::vector<Frame>& stack) {
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    if (it->point) return it->point;
  return nullptr;
}

VariantNode* nearestVariant(const std::vector<Frame>& stack) {
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    if (it->variant) return it->variant;
  return nullptr;
}

// How deep the scan follows blocks. Variability a person declares sits a
// few levels down; blocks deeper than this are still balanced but declare
// nothing, so that names, lookups and the tree stay bounded by this depth.
constexpr std::size_t kMaxVariabilityDepth = 256;

// ";", "{" and "}" never occur inside a UTF-8 sequence, so bytes will do.
void parseVariability(std::string_view text, Scan& scan) {
  std::vector<Frame> stack;
  std::size_t unfollowed = 0;  // open blocks deeper than the scan follows
  std::string buffer;
  auto variantNode = [&](const Header& h) {
    scan.variants.push_back({idFor(stack, h.name), h.name, h.type, {}});
    return &scan.variants.back();
  };
  for (char c : text) {
    if (unfollowed > 0) {
      if (c == '{') ++unfollowed;
      if (c == '}') --unfollowed;
      continue;
    }
    if (c == ';') {
      Header h = parseHeader(buffer);
      buffer.clear();
      if (h.isVariant) {
        if (PointNode* owner = nearestPoint(stack)) owner->variants.push_back(variantNode(h));
      }
    } else if (c == '{') {
      if (stack.size() >= kMaxVariabilityDepth) {
        buffer.clear();
        unfollowed = 1;
        continue;
      }
      Header h = parseHeader(buffer);
      buffer.clear();
      Frame frame{h.name, nullptr, nullptr};
      if (h.isVariation) {
        scan.points.push_back({idFor(stack, h.name), h.name, h.kind, h.type, h.multiplicity, {}});
        frame.point = &scan.points.back();
        if (VariantNode* owner = nearestVariant(stack)) {
          owner->children.push_back(frame.point);
        } else {
          scan.top.push_back(frame.point);
        }
      } else if (h.isVariant) {
        // Attached to the nearest point; without one the block still opens,
        // and what it declares is lost with it.
        frame.variant = variantNode(h);
        if (PointNode* owner = nearestPoint(stack)) owner->variants.push_back(frame.variant);
      }
      stack.push_back(std::move(frame));
    } else if (c == '}') {
      buffer.clear();
      if (!stack.empty()) stack.pop_back();
    } else {
      buffer.push_back(c);
    }
  }
}

VariationPoint materialize(const PointNode& n) {
  VariationPoint p{n.id, n.name, n.kind, n.type, n.multiplicity, GroupFor(n.multiplicity), {}, {}};
  for (const VariantNode* v : n.variants) {
    Variant out{v->id, v->name, v->type, {}, {}};
    for (const PointNode* child : v->children) out.Children.push_back(materialize(*child));
    p.Variants.push_back(std::move(out));
  }
  return p;
}

// The text between the brace at `open` and the brace that closes it; none
// when it is never closed.
std::optional<std::string_view> balancedBody(std::string_view text, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}' && --depth == 0) {
      return text.substr(open + 1, i - open - 1);
    }
  }
  return std::nullopt;
}

std::vector<Constraint> constraintsFromText(std::string_view text) {
  std::vector<Constraint> out;
  for (const platform::PatternMatch& m : platform::findAll(kConstraint, text)) {
    auto body = balancedBody(text, m.end - 1);
    if (!body) continue;
    std::string expression = joinFields(fields(*body), " ");
    if (expression.find("==") == std::string::npos && expression.find("!=") == std::string::npos) continue;
    out.push_back({std::string(m.group(1)), std::move(expression)});
  }
  return out;
}

void flattenInto(const VariationPoint& p, std::vector<const VariationPoint*>& out) {
  out.push_back(&p);
  for (const Variant& v : p.Variants)
    for (const VariationPoint& c : v.Children) flattenInto(c, out);
}

}  // namespace

GroupKind GroupFor(std::string_view multiplicity) {
  auto m = kBounds.find(platform::trimSpace(multiplicity));
  if (!m) return std::string(group::Alternative);
  const long lower = std::atol(std::string(m->group(1)).c_str());
  std::string_view upperText = m->group(2);
  if (upperText == "*") return std::string(group::Or);
  const long upper = upperText.empty() ? lower : std::atol(std::string(upperText).c_str());
  if (upper > 1) return std::string(group::Or);
  if (lower == 0) return std::string(group::Optional);
  return std::string(group::Alternative);
}

Model DiscoverText(std::string_view text) {
  const std::string clean = stripComments(text);
  Scan scan;
  parseVariability(clean, scan);
  Model m;
  for (const PointNode* p : scan.top) m.VariationPoints.push_back(materialize(*p));
  m.Constraints = constraintsFromText(clean);
  return m;
}

Model Discover(const std::vector<lsp::FileModel>& files) {
  Model model;
  std::set<std::string> seen;
  for (const lsp::FileModel& f : files) {
    auto text = platform::readModelFile(f.Path);
    if (!text) continue;
    Model one = DiscoverText(*text);
    for (VariationPoint& p : one.VariationPoints) {
      if (!seen.insert(p.ID).second) continue;
      model.VariationPoints.push_back(std::move(p));
    }
    for (Constraint& c : one.Constraints) model.Constraints.push_back(std::move(c));
  }
  if (model.Constraints.size() >= 2) {
    std::vector<Constraint> kept;
    for (Constraint& c : model.Constraints) {
      bool repeat = std::any_of(kept.begin(), kept.end(), [&](const Constraint& k) {
        return k.Name == c.Name && k.Expression == c.Expression;
      });
      if (!repeat) kept.push_back(std::move(c));
    }
    model.Constraints = std::move(kept);
  }
  return model;
}

std::vector<const VariationPoint*> Flatten(const Model& model) {
  std::vector<const VariationPoint*> out;
  for (const VariationPoint& p : model.VariationPoints) flattenInto(p, out);
  return out;
}

Json toJSON(const Variant& v) {
  return ObjectWriter()
      .field("id", v.ID)
      .field("name", v.Name)
      .field("type", v.Type, omitEmpty)
      .field("doc", v.Doc, omitEmpty)
      .field("children", v.Children, omitEmpty)
      .take();
}

Json toJSON(const VariationPoint& p) {
  return ObjectWriter()
      .field("id", p.ID)
      .field("name", p.Name)
      .field("kind", p.Kind)
      .field("type", p.Type, omitEmpty)
      .field("multiplicity", p.Multiplicity, omitEmpty)
      .field("group", p.Group)
      .field("doc", p.Doc, omitEmpty)
      .field("variants", p.Variants)
      .take();
}

Json toJSON(const Constraint& c) { return ObjectWriter().field("name", c.Name).field("expression", c.Expression).take(); }

Json toJSON(const Model& m) {
  return ObjectWriter().field("variationPoints", m.VariationPoints).field("constraints", m.Constraints).take();
}

}  // namespace kavor::variants
