#include "sema/findings.h"

#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "syntax/line_map.h"

namespace sysmlls::sema {

using syntax::Decl;
using syntax::DeclKind;
using syntax::kNoTok;
using syntax::Ref;
using syntax::SpecOp;
using syntax::Tree;

namespace {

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

  // Checks a reference; `typeOf` names the typed element for typings.
  void checkRef(const Node* scope, const Ref& ref, std::string_view role, const std::string& typeOf = {}) {
    if (ref.empty() || ref.first == kNoTok || ref.last == kNoTok) return;
    Resolution r = index_.resolve(scope, tree_, ref);
    if (r.outcome != Outcome::Unresolved) return;
    std::string msg = fmt::format("cannot resolve '{}'", writtenForm(tree_, ref, false));
    if (!typeOf.empty()) msg += fmt::format(" (type of '{}')", typeOf);
    report(ref, role, std::move(msg));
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
      case DeclKind::Alias:
        checkRef(scope, d.target, "alias");
        return;
      case DeclKind::Annotation:
        checkRef(scope, d.target, "metadata");
        return;
      case DeclKind::Package:
      case DeclKind::Definition:
      case DeclKind::Usage:
        break;
      default:
        return;
    }
    const Node* self = index_.nodeOf(&d);
    for (const Ref& m : d.prefixMetadata) checkRef(scope, m, "metadata");
    const bool definition = d.kind == DeclKind::Definition;
    for (const auto& s : d.specs) {
      if (s.op == SpecOp::Typing) {
        checkRef(scope, s.ref, d.keyword == "metadata" ? "metadata" : "typing", definition ? "" : nameOf(d));
      } else if (s.op == SpecOp::Specializes && definition) {
        checkRef(scope, s.ref, "specialization");
      }
    }
    if (d.kind == DeclKind::Usage && !d.target.empty()) {
      if (d.keyword == "metadata") checkRef(scope, d.target, "metadata");
      else if (d.keyword == "satisfy requirement" || d.keyword == "verify requirement")
        checkRef(scope, d.target, "requirement");
    }
    // Annotations inside the body annotate this element; they are
    // resolved from its scope like its other members.
    walk(d.members, self ? self : scope);
  }

  const Index& index_;
  const Unit& unit_;
  const Tree& tree_;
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
