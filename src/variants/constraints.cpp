#include "variants/constraints.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "platform/unicode.h"

namespace kavor::variants {

namespace {

// Three-valued truth: nullopt is unknown.
using Tri = std::optional<bool>;

Tri triNot(Tri a) { return a ? Tri(!*a) : std::nullopt; }
Tri triAnd(Tri a, Tri b) {
  if ((a && !*a) || (b && !*b)) return false;
  if (a && b) return true;
  return std::nullopt;
}
Tri triOr(Tri a, Tri b) {
  if ((a && *a) || (b && *b)) return true;
  if (a && b) return false;
  return std::nullopt;
}
Tri triXor(Tri a, Tri b) {
  if (a && b) return *a != *b;
  return std::nullopt;
}

bool isWordStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool isWordChar(char c) { return isWordStart(c) || c == ':'; }

std::optional<std::vector<std::string>> tokenize(std::string_view expr) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < expr.size();) {
    char c = expr[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '(' || c == ')') {
      out.emplace_back(1, c);
      ++i;
    } else if ((c == '=' || c == '!') && i + 1 < expr.size() && expr[i + 1] == '=') {
      out.emplace_back(expr.substr(i, 2));
      i += 2;
    } else if (isWordStart(c)) {
      std::size_t start = i;
      while (i < expr.size() && isWordChar(expr[i])) ++i;
      out.emplace_back(expr.substr(start, i - start));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string simpleName(std::string_view s) {
  std::size_t cut = s.rfind("::");
  return std::string(cut == std::string_view::npos ? s : s.substr(cut + 2));
}

bool isKeyword(std::string_view token, std::string_view word) { return platform::lowerASCII(token) == word; }

struct EvalContext {
  std::unordered_map<std::string, const VariationPoint*> byName;
  const Selections& selections;

  const std::vector<std::string>* valuesOf(const VariationPoint& p) const {
    auto it = selections.find(p.ID);
    return it == selections.end() ? nullptr : &it->second;
  }

  Tri isPresent(const VariationPoint& p) const {
    const auto* values = valuesOf(p);
    if (values && !values->empty()) return true;
    if (p.Group == group::Alternative) return std::nullopt;
    return false;
  }

  Tri compare(const std::string& left, const std::string& right, const std::string& op) const {
    const bool leftNull = isKeyword(left, "null");
    const bool rightNull = isKeyword(right, "null");
    if (leftNull || rightNull) {
      const std::string& operand = rightNull && !leftNull ? left : right;
      auto it = byName.find(simpleName(operand));
      if (it == byName.end()) return std::nullopt;
      Tri present = isPresent(*it->second);
      return op == "!=" ? present : triNot(present);
    }
    auto it = byName.find(simpleName(left));
    if (it == byName.end()) return std::nullopt;
    const VariationPoint& point = *it->second;
    const auto* values = valuesOf(point);
    if (!values || values->empty()) return std::nullopt;
    const std::string wanted = simpleName(right);
    auto variant = std::find_if(point.Variants.begin(), point.Variants.end(),
                                [&](const Variant& v) { return v.Name == wanted; });
    if (variant == point.Variants.end()) return std::nullopt;
    bool selected = IsVariantSelected(*variant, *values);
    return op == "==" ? selected : !selected;
  }
};

// How deep parentheses and "not" may nest. A person writes a handful; a
// deeper expression is not one to evaluate, and following it would only
// exhaust the stack.
constexpr int kMaxConstraintDepth = 256;

class Parser {
 public:
  Parser(std::vector<std::string> tokens, const EvalContext& ctx) : tokens_(std::move(tokens)), ctx_(ctx) {}

  bool atEnd() const { return pos_ >= tokens_.size(); }
  // Whether the expression nested deeper than the parser follows.
  bool tooDeep() const { return tooDeep_; }

  Tri orExpr() {
    Tri v = xorExpr();
    while (isKeyword(peek(), "or")) {
      next();
      v = triOr(v, xorExpr());
    }
    return v;
  }

 private:
  std::string peek() const { return atEnd() ? std::string() : tokens_[pos_]; }
  std::string next() {
    std::string t = peek();
    ++pos_;
    return t;
  }

  Tri xorExpr() {
    Tri v = andExpr();
    while (isKeyword(peek(), "xor")) {
      next();
      v = triXor(v, andExpr());
    }
    return v;
  }
  Tri andExpr() {
    Tri v = notExpr();
    while (isKeyword(peek(), "and")) {
      next();
      v = triAnd(v, notExpr());
    }
    return v;
  }
  // Enters one level of nesting, or gives up on the whole expression:
  // everything left is skipped, so the callers unwind at once.
  bool enter() {
    if (depth_ < kMaxConstraintDepth) {
      ++depth_;
      return true;
    }
    tooDeep_ = true;
    pos_ = tokens_.size();
    return false;
  }
  Tri notExpr() {
    if (isKeyword(peek(), "not")) {
      next();
      if (!enter()) return std::nullopt;
      Tri v = triNot(notExpr());
      --depth_;
      return v;
    }
    return comparison();
  }
  Tri comparison() {
    auto [value, left] = primary();
    const std::string op = peek();
    if (op != "==" && op != "!=") return value;
    next();
    auto [ignored, right] = primary();
    return ctx_.compare(left, right, op);
  }
  // A parenthesised expression's value, or a single token as an operand
  // (whose value alone is unknown).
  std::pair<Tri, std::string> primary() {
    if (peek() == "(") {
      next();
      if (!enter()) return {std::nullopt, std::string()};
      Tri v = orExpr();
      --depth_;
      if (peek() == ")") next();
      return {v, std::string()};
    }
    return {std::nullopt, next()};
  }

  std::vector<std::string> tokens_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool tooDeep_ = false;
  const EvalContext& ctx_;
};

std::string_view evaluate(const std::string& expression, const EvalContext& ctx) {
  auto tokens = tokenize(expression);
  if (!tokens) return status::Indeterminate;
  Parser p(std::move(*tokens), ctx);
  Tri v = p.orExpr();
  if (p.tooDeep() || !p.atEnd() || !v) return status::Indeterminate;
  return *v ? status::Satisfied : status::Violated;
}

}  // namespace

bool IsVariantSelected(const Variant& variant, const std::vector<std::string>& values) {
  return std::any_of(values.begin(), values.end(),
                     [&](const std::string& s) { return s == variant.ID || s == variant.Name; });
}

std::vector<ConstraintResult> EvaluateConstraints(const Model& model, const Selections& selections) {
  EvalContext ctx{{}, selections};
  for (const VariationPoint* p : Flatten(model)) ctx.byName[p->Name] = p;
  std::vector<ConstraintResult> out;
  for (const Constraint& c : model.Constraints)
    out.push_back({c.Name, c.Expression, std::string(evaluate(c.Expression, ctx))});
  return out;
}

platform::Json toJSON(const ConstraintResult& r) {
  return platform::ObjectWriter()
      .field("name", r.Name)
      .field("expression", r.Expression)
      .field("status", r.Status)
      .take();
}

}  // namespace kavor::variants
