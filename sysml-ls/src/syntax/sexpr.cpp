/*
 * Renders a syntax tree as nested parentheses, appending piece by piece in a fixed order. dumpTree
 * joins the top-level declarations, dumpDecl prints one declaration and recurses into its members,
 * and dumpExpr does the same for expression nodes. Both leave references to writtenRef and take
 * names from the token spellings. Optional parts print only when present, with kNoTok, a null
 * pointer or an empty list meaning absent.
 */
#include "syntax/sexpr.h"

namespace sysmlls::syntax {
namespace {

// Falls through to "?" for a value without a case, so a new SpecOp needs its own line to be told
// apart.
const char* specOp(SpecOp op) {
  switch (op) {
    case SpecOp::Typing: return ":";
    case SpecOp::Specializes: return ":>";
    case SpecOp::Subsets: return "subsets";
    case SpecOp::Redefines: return ":>>";
    case SpecOp::References: return "::>";
    case SpecOp::Crosses: return "=>";
    case SpecOp::Conjugates: return "~";
    case SpecOp::Disjoint: return "disjoint";
    case SpecOp::Unions: return "unions";
    case SpecOp::Intersects: return "intersects";
    case SpecOp::Differences: return "differences";
    case SpecOp::Chains: return "chains";
    case SpecOp::FeaturedBy: return "featured-by";
    case SpecOp::Inverse: return "inverse";
  }
  return "?";
}

// Serves the kinds whose first word is fixed; dumpDecl builds that of definitions, usages and
// packages from the keyword.
const char* head(DeclKind k) {
  switch (k) {
    case DeclKind::Package: return "package";
    case DeclKind::Import: return "import";
    case DeclKind::Alias: return "alias";
    case DeclKind::Comment: return "comment";
    case DeclKind::Doc: return "doc";
    case DeclKind::Rep: return "rep";
    case DeclKind::Dependency: return "dependency";
    case DeclKind::Filter: return "filter";
    case DeclKind::Annotation: return "@";
    case DeclKind::Expression: return "expr";
    default: return "";
  }
}

}  // namespace

// seps[i - 1] stands between segments i - 1 and i, so seps needs one entry fewer than segments.
// Global A, B, C with separators ':' and '.' gives "$::A::B.C".
std::string writtenRef(const Tree& tree, const Ref& r) {
  std::string out = r.conjugated ? "~" : "";
  if (r.global) out += "$::";
  for (std::size_t i = 0; i < r.segments.size(); ++i) {
    if (i > 0) out += r.seps[i - 1] == ':' ? "::" : ".";
    out += tree.spelling(r.segments[i]);
  }
  out += r.suffix;
  return out;
}

// The label picks the form: leaves print their source text, other nodes "(label kid kid)". A node
// labelled + over name a and int 1 gives "(+ a 1)".
std::string dumpExpr(const Tree& tree, const Expr& e) {
  std::string_view l = e.label;
  if (l == "name") return writtenRef(tree, e.ref);
  if (l == "int" || l == "str" || l == "lit") return std::string(tree.spelling(e.first));
  if (l == "real") {
    std::string out;
    // A real may span several tokens, last included, and is joined without spaces: 1, . and 5 give
    // "1.5".
    for (TokIdx i = e.first; i <= e.last; ++i) out += tree.spelling(i);
    return out;
  }
  if (l == "body") return "{…}";
  std::string out = "(" + std::string(l);
  for (const Expr* k : e.kids) out += " " + dumpExpr(tree, *k);
  return out + ")";
}

std::string dumpDecl(const Tree& tree, const Decl& d) {
  std::string out = "(";
  if (d.kind == DeclKind::Definition || d.kind == DeclKind::Usage) {
    // Spaces become hyphens so that the head stays one word: a definition with keyword "use case"
    // starts "(use-case-def".
    std::string kw = d.keyword.empty() ? "_" : d.keyword;
    for (char& c : kw)
      if (c == ' ') c = '-';
    out += kw;
    if (d.kind == DeclKind::Definition) out += "-def";
  } else if (d.kind == DeclKind::Package) {
    out += d.keyword;
  } else {
    out += head(d.kind);
  }
  // With the keyword "then" the word is already the head and would appear twice.
  if (d.thenTok != kNoTok && d.keyword != "then") out += " then";
  for (TokIdx w : d.prefixWords) out += " " + std::string(tree.spelling(w));
  for (const Ref& m : d.prefixMetadata) out += " #" + writtenRef(tree, m);
  if (d.shortName != kNoTok) out += " <" + std::string(tree.spelling(d.shortName)) + ">";
  if (d.name != kNoTok) out += " " + std::string(tree.spelling(d.name));
  if (!d.target.empty()) out += " " + writtenRef(tree, d.target);
  // A dependency prints both groups even when one is empty; other kinds show suppliers as "(by …)"
  // only if there are some.
  if (d.kind == DeclKind::Dependency) {
    out += " (from";
    for (const Ref& r : d.clients) out += " " + writtenRef(tree, r);
    out += ") (to";
    for (const Ref& r : d.suppliers) out += " " + writtenRef(tree, r);
    out += ")";
  } else if (!d.suppliers.empty()) {
    out += " (by";
    for (const Ref& r : d.suppliers) out += " " + writtenRef(tree, r);
    out += ")";
  }
  for (const Ref& r : d.about) out += " (about " + writtenRef(tree, r) + ")";
  if (!d.payload.empty()) out += " (of " + writtenRef(tree, d.payload) + ")";
  if (!d.ends.empty()) {
    out += " (ends";
    for (const Ref& r : d.ends) out += " " + writtenRef(tree, r);
    out += ")";
  }
  for (const Expr* e : d.exprs) out += " {" + dumpExpr(tree, *e) + "}";
  for (const Spec& s : d.specs) out += std::string(" (") + specOp(s.op) + " " + writtenRef(tree, s.ref) + ")";
  // Imports and exposes keep their filter brackets in multOpen, and those filters were already
  // printed in braces from exprs. Elsewhere, brackets without an expression print as "[]".
  if (d.multOpen != kNoTok && d.kind != DeclKind::Import && d.keyword != "expose")
    out += " [" + (d.multiplicity ? dumpExpr(tree, *d.multiplicity) : std::string()) + "]";
  if (d.value) {
    std::string op = d.valueOp != kNoTok ? std::string(tree.spelling(d.valueOp)) : "=";
    // Filters and result expressions print the bare value, as in "(expr 5)"; others add the
    // operator, as in "(part x (= 5))".
    out += d.kind == DeclKind::Filter || d.kind == DeclKind::Expression ? " " + dumpExpr(tree, *d.value) : " (" + op + " " + dumpExpr(tree, *d.value) + ")";
  }
  for (const Decl* m : d.members) out += " " + dumpDecl(tree, *m);
  return out + ")";
}

// Top-level declarations get no enclosing parentheses, and an empty tree gives an empty string.
std::string dumpTree(const Tree& tree) {
  std::string out;
  for (const Decl* d : tree.members) {
    if (!out.empty()) out += " ";
    out += dumpDecl(tree, *d);
  }
  return out;
}

}  // namespace sysmlls::syntax
