#include "sema/rename.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <tuple>

#include "sema/element.h"
#include "sema/enrich.h"
#include "sema/reference_positions.h"
#include "syntax/keywords.h"

namespace sysmlls::sema {

using syntax::Decl;
using syntax::DeclKind;
using syntax::Expr;
using syntax::kNoTok;
using syntax::Ref;
using syntax::SpecOp;
using syntax::TokIdx;
using syntax::Tree;

std::string nameSpelling(std::string_view name, syntax::Language language) {
  if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') {
    bool valid = true;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
      if (name[i] == '\\') ++i;
      else if (name[i] == '\'' || name[i] == '\n' || name[i] == '\r') valid = false;
    }
    if (valid) return std::string(name);
  }
  auto basicStart = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto basicRest = [&](char c) { return basicStart(c) || (c >= '0' && c <= '9'); };
  bool basic = !name.empty() && basicStart(name.front()) && std::all_of(name.begin(), name.end(), basicRest);
  if (basic && !syntax::isReservedWord(name, language)) return std::string(name);
  std::string out = "'";
  for (char c : name) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

namespace {

// Every reference written in a unit, with the scope it is resolved in.
struct RefSite {
  const Node* scope;
  const Ref* ref;
  bool feature;
  const Node* self = nullptr;  // the element the reference belongs to
  bool past = false;           // resolved past the elements named by what they reference
};

// The sites and the name chains spelled by expressions, which the sites
// point at.
struct Sites {
  std::vector<RefSite> list;
  std::deque<Ref> chains;
};

// A site resolved as findings resolve its position: among the owner's
// inherited features first where the position names one of them, and past
// the element itself where its own name could shadow what it names (a
// feature's, or the reference that gives the element its name).
void addSite(Sites& out, const Node* scope, const Ref& ref, Position p, const Node* self, bool lasting,
             bool past = false) {
  const Lookup lookup = positionOf(p).lookup;
  const bool own = lookup == Lookup::OwnFeature || (lookup == Lookup::Type && past);
  const Ref* at = &ref;
  if (!lasting) {  // a chain built for the walk: kept here
    out.chains.push_back(ref);
    at = &out.chains.back();
  }
  out.list.push_back({scope, at, lookup == Lookup::OwnFeature, own ? self : nullptr, past});
}

void collectSites(const Index& index, const std::vector<Decl*>& members, const Node* owner, Sites& sites) {
  for (const Decl* d : members) {
    const Node* self = index.nodeOf(d);
    const Node* scope = self ? self->parent : owner;
    // What names an element named by what it references (`do Reset;`).
    const bool naming = d->kind == DeclKind::Usage && d->name == kNoTok && d->keyword != "metadata";
    forEachReference(*d, [&](const Ref& r, Position p) {
      addSite(sites, scope, r, p, self, true, naming && &r == &d->target);
    });
    const Node* exprScope = self ? self : scope;
    auto expr = [&](const Expr* e, Position context) {
      forEachExpressionReference(e, context, [&](const Ref& r, Position p, bool lasting) {
        addSite(sites, exprScope, r, p, nullptr, lasting);
      });
    };
    for (std::size_t i = 0; i < d->exprs.size(); ++i) expr(d->exprs[i], expressionPosition(*d, i));
    expr(d->value, Position::Expression);
    expr(d->multiplicity, Position::Expression);
    collectSites(index, d->members, self ? self : owner, sites);
  }
}

Resolution resolvePrefix(const Index& index, const Tree& tree, const RefSite& site, std::size_t last) {
  Ref prefix;
  prefix.conjugated = site.ref->conjugated;
  prefix.global = site.ref->global;
  prefix.first = site.ref->first;
  for (std::size_t i = 0; i <= last; ++i) {
    prefix.segments.push_back(site.ref->segments[i]);
    if (i > 0) prefix.seps.push_back(site.ref->seps[i - 1]);
  }
  prefix.last = prefix.segments.back();
  return site.feature && last == 0 ? index.resolveFeatureTarget(site.scope, tree, prefix, site.self, site.past)
                                   : index.resolve(site.scope, tree, prefix, site.self, site.past);
}

}  // namespace

RenamePlan planRename(const Index& index, const Unit& unit, std::uint32_t offset, std::string_view newName) {
  RenamePlan plan;
  const Tree& tree = *unit.tree;
  // The name token at the position (a position at a token's end counts too).
  TokIdx tok = kNoTok;
  for (TokIdx i = 0; i < tree.tokens.size(); ++i) {
    const auto& t = tree.tokens[i];
    if (t.begin <= offset && offset < t.end) {
      tok = i;
      break;
    }
    if (t.end == offset && syntax::isNameLike(t.kind)) tok = i;
  }
  if (tok == kNoTok || !syntax::isNameLike(tree.tokens[tok].kind)) return plan;

  const Node* target = nullptr;
  bool shortForm = false;
  for (const Node* n : index.allNodes()) {
    if (n->unit != &unit || !n->decl) continue;
    if (n->decl->name == tok) target = n;
    else if (n->decl->shortName == tok) {
      target = n;
      shortForm = true;
    }
    if (target) break;
  }
  if (!target) {
    Sites sites;
    collectSites(index, tree.members, index.rootOf(unit), sites);
    for (const RefSite& s : sites.list) {
      auto it = std::find(s.ref->segments.begin(), s.ref->segments.end(), tok);
      if (it == s.ref->segments.end()) continue;
      Resolution r = resolvePrefix(index, tree, s, static_cast<std::size_t>(it - s.ref->segments.begin()));
      if (r.outcome != Outcome::Resolved) return plan;
      // A name that resolves to an element named by what it references
      // (`perform a;`) names what it references.
      target = index.referencedThrough(r.node);
      shortForm = !target->shortName.empty() && unquoteName(tree.spelling(tok)) == target->shortName &&
                  target->name != target->shortName;
      break;
    }
  }
  if (!target) return plan;
  if (index.inLibrary(target)) {
    plan.kind = RenamePlan::Kind::LibraryTarget;
    return plan;
  }
  const std::string oldName = shortForm ? target->shortName : target->name;
  if (oldName.empty()) return plan;
  plan.kind = RenamePlan::Kind::Edits;
  plan.newText = nameSpelling(newName, tree.language);

  auto sameTarget = [&](const Node* n) {
    if (n == target) return true;
    return target->isPackage && n && n->isPackage && n->qname == target->qname;
  };
  // Declarations: every declaration of a merged package.
  std::vector<const Node*> declarations =
      target->isPackage ? index.mergeGroup(target) : std::vector<const Node*>{target};
  for (const Node* n : declarations) {
    if (index.inLibrary(n) || !n->decl) continue;
    TokIdx t = shortForm ? n->decl->shortName : n->decl->name;
    if (t == kNoTok) continue;
    const auto& token = n->unit->tree->tokens[t];
    plan.edits.push_back({n->unit, token.begin, token.end});
  }
  // References spelled with the old name, in every open and retained document.
  for (const auto& u : index.units()) {
    const Tree& t = *u->tree;
    Sites sites;
    collectSites(index, t.members, index.rootOf(*u), sites);
    for (const RefSite& s : sites.list) {
      for (std::size_t i = 0; i < s.ref->segments.size(); ++i) {
        TokIdx seg = s.ref->segments[i];
        if (unquoteName(t.spelling(seg)) != oldName) continue;
        Resolution r = resolvePrefix(index, t, s, i);
        if (r.outcome != Outcome::Resolved || !sameTarget(index.referencedThrough(r.node))) continue;
        plan.edits.push_back({u.get(), t.tokens[seg].begin, t.tokens[seg].end});
      }
    }
  }
  std::sort(plan.edits.begin(), plan.edits.end(), [](const TokenEdit& a, const TokenEdit& b) {
    return std::tie(a.unit->uri, a.begin, a.end) < std::tie(b.unit->uri, b.begin, b.end);
  });
  plan.edits.erase(std::unique(plan.edits.begin(), plan.edits.end(),
                               [](const TokenEdit& a, const TokenEdit& b) {
                                 return a.unit == b.unit && a.begin < b.end && b.begin < a.end;
                               }),
                   plan.edits.end());
  return plan;
}

}  // namespace sysmlls::sema
