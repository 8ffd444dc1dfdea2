#include "sema/findings.h"

#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "sema/enrich.h"
#include "sema/reference_positions.h"
#include "syntax/line_map.h"

namespace sysmlls::sema {

using syntax::Decl;
using syntax::DeclKind;
using syntax::Expr;
using syntax::kNoTok;
using syntax::Ref;
using syntax::SpecOp;
using syntax::TokIdx;
using syntax::Tree;

namespace {

// General types followed when deciding whether a namespace's members are known.
constexpr int kMaxKnownDepth = 32;

class Checker {
 public:
  Checker(const Index& index, const Unit& unit) : index_(index), unit_(unit), tree_(*unit.tree) {}

  std::vector<Finding> run() {
    const Node* root = index_.rootOf(unit_);
    walk(tree_.members, root);
    return std::move(out_);
  }

 private:
  void walk(const std::vector<Decl*>& members, const Node* scope) {
    for (const Decl* d : members) check(*d, scope);
  }

  std::string nameOf(const Decl& d) const {
    const Node* n = index_.nodeOf(&d);
    return n ? n->name : std::string();
  }

  void report(const Ref& ref, std::string_view role, std::string message) {
    Finding f;
    f.begin = tree_.tokens[ref.first].begin;
    f.end = tree_.tokens[ref.last].end;
    f.code = "semantic.unresolved";
    f.message = std::move(message);
    f.data = {{"reference", writtenForm(tree_, ref, false)}, {"role", std::string(role)}};
    out_.push_back(std::move(f));
  }

  // A reference of an element that names nothing else may name the element
  // itself (`part p :> p;`, `satisfy r;` whose effective name is `r`): a
  // name that resolves is never reported as one that does not.
  bool namesItself(const Node* scope, const Ref& ref, bool featureTarget, const Node* self) const {
    // A name the element takes from this very reference is no name of its own.
    if (!self || !self->declaredName) return false;
    Resolution r = featureTarget ? index_.resolveFeatureTarget(scope, tree_, ref) : index_.resolve(scope, tree_, ref);
    return r.outcome == Outcome::Resolved;
  }

  // Whether `ref` is what names `d` (`perform a;`, `entry Reset;`): it is
  // resolved past the elements so named, which all name something beyond.
  static bool namingReference(const Decl& d, const Ref& ref) {
    return &ref == &d.target && d.kind == DeclKind::Usage && d.name == kNoTok && d.keyword != "metadata";
  }

  // Checks a reference to a type or a member named by qualified name;
  // `typeOf` names the typed element for typings.
  void checkRef(const Node* scope, const Ref& ref, const ReferencePosition& row, const Node* self, bool past,
                const std::string& typeOf = {}) {
    if (ref.empty() || ref.first == kNoTok || ref.last == kNoTok) return;
    Resolution r = index_.resolve(scope, tree_, ref, self, past);
    if (r.outcome != Outcome::Unresolved || namesItself(scope, ref, false, self)) return;
    std::string msg = fmt::format("cannot resolve '{}'", writtenForm(tree_, ref, false));
    if (!typeOf.empty()) msg += fmt::format(" (type of '{}')", typeOf);
    else if (row.roleInMessage) msg += fmt::format(" ({})", row.role);
    report(ref, row.role, std::move(msg));
  }

  // Whether an unresolved feature reference is known to name nothing: the
  // segment that failed was looked for only in namespaces whose inherited
  // members are all known here.
  // `own` is the element an expression belongs to: an action node or a
  // transition without members or written generals adds nothing to the
  // names its expressions see but its library type's, which none names.
  bool certainlyMissing(const Node* scope, const Ref& ref, const Resolution& r, const Node* own) {
    if (ref.segments.size() == 1) {
      // The start and end of every occurrence, from the library's base types.
      const std::string name = unquoteName(tree_.spelling(ref.segments[0]));
      if (name == "start" || name == "done") return false;
    }
    if (r.resolvedSegments > 0) return r.stoppedIn && knownMembers(r.stoppedIn, 0);
    for (const Node* s = scope; s; s = s->parent) {
      if (s == own && own->members.empty() && own->decl->specs.empty()) continue;
      if (!knownMembers(s, 0)) return false;
    }
    return true;
  }

  // Whether every member a namespace has, inherited ones included, is known
  // here. A package's are. A definition or usage inherits from its implicit
  // library type (known when the library is loaded) and from its written
  // generals, each of which must be known in turn; a library type written
  // as a general may inherit through library constructs this reading does
  // not follow, and a KerML type's implicit general is not modelled. A
  // usage written as a reference (`perform x { … }`) inherits what it
  // names, and a parameter declared again without a type may redefine its
  // type's parameter of that name: neither is known.
  bool knownMembers(const Node* n, int depth) {
    if (!n || !n->decl || n->decl->kind == DeclKind::Package) return true;
    if (depth > kMaxKnownDepth) return false;
    if (auto it = known_.find(n); it != known_.end()) return it->second;
    known_[n] = false;  // a cycle is not known
    const bool known = computeKnown(n, depth);
    known_[n] = known;
    return known;
  }

  bool computeKnown(const Node* n, int depth) {
    const Decl& d = *n->decl;
    const Tree& tree = *n->unit->tree;
    if (index_.inLibrary(n) || tree.language == syntax::Language::KerML) return false;
    if (d.kind != DeclKind::Definition && d.kind != DeclKind::Usage) return false;
    if (!d.target.empty()) return false;
    // A named end (`connect w ::> a.p to …`) has the members of what it
    // references, known when that is.
    if (d.keyword == "end") {
      bool opaque = false;
      const std::vector<const Node*> generals = index_.generals(n, opaque);
      if (opaque || generals.empty()) return false;
      for (const Node* g : generals)
        if (index_.inLibrary(g) || !knownMembers(g, depth + 1)) return false;
      return true;
    }
    bool typed = false;
    for (const auto& s : d.specs)
      typed = typed || s.op == SpecOp::Typing || s.op == SpecOp::Specializes || s.op == SpecOp::Conjugates;
    for (TokIdx w : d.prefixWords) {
      const std::string_view word = tree.spelling(w);
      if ((word == "in" || word == "out" || word == "inout") && d.specs.empty()) return false;
    }
    std::string_view implicit;
    if (!typed) {
      const std::string phrase = d.kind == DeclKind::Definition ? d.keyword + " def" : d.keyword;
      for (const auto& entry : implicitSupertypes())
        if (entry.phrase == phrase) implicit = entry.general;
      if (implicit.empty() || !libraryLoaded_) return false;
    }
    bool opaque = false;
    const std::vector<const Node*> generals = index_.generals(n, opaque);
    if (opaque) return false;
    for (const Node* g : generals) {
      if (index_.inLibrary(g) ? g->qname != implicit : !knownMembers(g, depth + 1)) return false;
    }
    return true;
  }

  // Checks a reference to a feature (or a type named where a feature is
  // declared): an end, a source or target, a redefined or subsetted
  // feature, a name in an expression. `featureTarget` looks first among the
  // scope's inherited features, as redefinitions and subsettings are read.
  void checkFeatureRef(const Node* scope, const Ref& ref, std::string_view role, bool featureTarget,
                       const Node* self, const Node* own, bool past = false) {
    if (loops_ > 0 || ref.empty() || ref.first == kNoTok || ref.last == kNoTok) return;
    Resolution r = featureTarget ? index_.resolveFeatureTarget(scope, tree_, ref, self, past)
                                 : index_.resolve(scope, tree_, ref, self, past);
    // A chain may start at the feature it belongs to (`ref p : P :> p.q`).
    if (r.outcome != Outcome::Unresolved || namesItself(scope, ref, featureTarget, self) ||
        !certainlyMissing(scope, ref, r, own))
      return;
    report(ref, role, fmt::format("cannot resolve '{}' ({})", writtenForm(tree_, ref, false), role));
  }

  // Checks one reference at its position. `own` is the element an
  // expression's names belong to (see certainlyMissing).
  void checkAt(const Node* scope, const Ref& ref, Position p, const Decl& d, const Node* self,
               const Node* own = nullptr) {
    const ReferencePosition& row = positionOf(p);
    const bool past = namingReference(d, ref);
    switch (row.lookup) {
      case Lookup::Type:
        // A type is never the element it types; only a reference that
        // names its element may find that element on the way.
        checkRef(scope, ref, row, past ? self : nullptr, past,
                 p == Position::Typing && d.kind == DeclKind::Usage ? nameOf(d) : std::string());
        return;
      case Lookup::Feature:
        checkFeatureRef(scope, ref, row.role, false, nullptr, own, past);
        return;
      case Lookup::OwnFeature:
        checkFeatureRef(scope, ref, row.role, true, self, own, past);
        return;
      case Lookup::Import:
      case Lookup::Unchecked:
        return;
    }
  }

  // The names of an expression that the language reads as features: names
  // and `.` chains, and the types `new` instantiates.
  void checkExpr(const Node* scope, const Expr* e, Position context, const Decl& d, const Node* own) {
    forEachExpressionReference(e, context,
                               [&](const Ref& ref, Position p, bool) { checkAt(scope, ref, p, d, nullptr, own); });
  }

  void check(const Decl& d, const Node* scope) {
    switch (d.kind) {
      case DeclKind::Import: {
        if (d.target.empty() || d.target.first == kNoTok) return;
        Resolution r = index_.resolveImportTarget(d, tree_);
        if (r.outcome != Outcome::Unresolved) return;
        Finding f;
        f.begin = tree_.tokens[d.target.first].begin;
        f.end = tree_.tokens[d.target.last].end;
        f.code = "semantic.unresolved-import";
        f.message = fmt::format("cannot resolve import '{}'", writtenForm(tree_, d.target, false));
        f.data = {{"reference", writtenForm(tree_, d.target, false)}, {"role", "import"}};
        out_.push_back(std::move(f));
        return;
      }
      case DeclKind::Expression:
        checkExpr(scope, d.value, Position::Expression, d, nullptr);
        return;
      case DeclKind::Filter:
        return;
      default:
        break;
    }
    const Node* self = index_.nodeOf(&d);
    // A transition's effect is no element of its own: what it names is
    // looked for from the transition, as the transition's own names are.
    const bool effect = !self && scope && scope->decl && scope->decl->keyword == "transition";
    const Node* own = self ? self : effect ? scope : nullptr;
    // A loop variable is no element here: names in a loop's body may be it.
    const bool loop = d.keyword == "for";
    loops_ += loop;
    forEachReference(d, [&](const Ref& ref, Position p) { checkAt(scope, ref, p, d, self, self ? nullptr : own); });
    if (d.kind == DeclKind::Definition || d.kind == DeclKind::Usage) {
      const Node* exprScope = self ? self : scope;
      for (std::size_t i = 0; i < d.exprs.size(); ++i) checkExpr(exprScope, d.exprs[i], expressionPosition(d, i), d, own);
      checkExpr(exprScope, d.value, Position::Expression, d, own);
      checkExpr(exprScope, d.multiplicity, Position::Expression, d, own);
    }
    // Annotations inside the body annotate this element; they are
    // resolved from its scope like its other members.
    walk(d.members, self ? self : scope);
    loops_ -= loop;
  }

  const Index& index_;
  const Unit& unit_;
  const Tree& tree_;
  const bool libraryLoaded_ = index_.library() && !index_.library()->units().empty();
  int loops_ = 0;
  std::unordered_map<const Node*, bool> known_;
  std::vector<Finding> out_;
};

}  // namespace

std::vector<Finding> resolutionFindings(const Index& index, const Unit& unit) { return Checker(index, unit).run(); }

std::map<const Unit*, std::vector<Finding>> duplicateFindings(const Index& index) {
  std::map<const Unit*, std::vector<Finding>> out;
  // Key: the namespace (a merge group's qualified name, or the node itself)
  // and the declared name. Units are in tier and URI order, nodes in source order.
  struct KeyHash {
    std::size_t operator()(const std::pair<std::string, std::string>& k) const {
      return std::hash<std::string>()(k.first) * 31 + std::hash<std::string>()(k.second);
    }
  };
  std::unordered_map<std::pair<std::string, std::string>, const Node*, KeyHash> first;
  // One line table per text that holds an earlier declaration: a text with
  // many duplicates must not be scanned once per duplicate.
  std::map<const Tree*, syntax::LineMap> lineMaps;
  for (const Node* n : index.allNodes()) {
    if (n->unit->tier != Tier::Open || !n->declaredName || n->isPackage || n->name.empty()) continue;
    if (n->decl->kind == DeclKind::Alias) continue;
    const Node* owner = n->parent;
    std::string ownerKey;
    if (!owner || !owner->decl) ownerKey = "\x01root";
    else if (owner->isPackage) ownerKey = "\x02" + owner->qname;
    else ownerKey = "\x03" + std::string(reinterpret_cast<const char*>(&owner), sizeof owner);
    auto [it, inserted] = first.emplace(std::make_pair(ownerKey, n->name), n);
    if (inserted) continue;
    const Node* earlier = it->second;
    const Tree& tree = *n->unit->tree;
    const Tree& etree = *earlier->unit->tree;
    const syntax::LineMap& elines = lineMaps.try_emplace(&etree, etree.text).first->second;
    const auto nameTok = n->decl->name;
    const std::uint32_t eline = elines.line(etree.tokens[earlier->decl->name].begin) + 1;
    std::string ownerName = owner && owner->decl ? owner->qname : std::string();
    std::string where = ownerName.empty() ? std::string("the top level") : fmt::format("'{}'", ownerName);
    Finding f;
    f.begin = tree.tokens[nameTok].begin;
    f.end = tree.tokens[nameTok].end;
    f.code = "semantic.duplicate";
    if (earlier->unit == n->unit) {
      f.message = fmt::format("'{}' is declared twice in {} (also line {})", n->name, where, eline);
    } else {
      f.message = fmt::format("'{}' is declared twice in {} (also line {} of {})", n->name, where, eline,
                              earlier->unit->uri);
    }
    f.data = {{"name", n->name}};
    out[n->unit].push_back(std::move(f));
  }
  return out;
}

}  // namespace sysmlls::sema
