#include "sema/resolve.h"

#include <algorithm>
#include <limits>
#include <span>
#include <tuple>

#include "sema/element.h"
#include "sema/enrich.h"

namespace sysmlls::sema {

using syntax::Decl;
using syntax::DeclKind;
using syntax::kNoTok;
using syntax::Ref;
using syntax::SpecOp;
using syntax::Tree;

namespace {

// Steps (member lookups, a remembered one included) one frame of a lookup
// may take before it gives up as opaque; only pathological models get near.
constexpr long kMaxSteps = 200000;
constexpr int kNoCut = std::numeric_limits<int>::max();
constexpr int kCutAll = std::numeric_limits<int>::min();

}  // namespace

// One lookup's state: the lookups under way (a namespace searched for a
// name, an import target, a node's general types), each at the frame depth
// where it started, so that one met again is a cycle and is cut; whether the
// search passed something that did not resolve; and a step budget against
// pathological inputs.
//
// Whether a frame's result may be remembered: every decision that read the
// state of the lookup around it (a cycle cut, an import list truncated at an
// import being resolved, the excluded element skipped, a limit) records the
// depth of the frame it concerned; a frame is pure when no such record is at
// or above its own depth. A pure frame's result is what it gives wherever it
// is computed. Steps are counted per frame: a pure child costs its caller one
// step (as it does when remembered), an impure one costs what it took (as it
// is computed again each time), so whether a limit is reached never depends
// on what earlier lookups left in the memo tables.
struct Index::Query {
  // The member lookups under way, innermost last: a short stack, searched
  // linearly. The names are those of the calls still running, so views stay valid.
  struct Active {
    const Node* ns;
    std::string_view name;
    bool inside;
    int frame;
  };
  std::vector<Active> active;
  std::vector<std::pair<const Node*, int>> generalsActive;
  std::vector<std::pair<const Decl*, int>> importsActive;
  bool opaque = false;
  bool opaqueImport = false;  // passed an import whose target did not resolve
  const Node* exclude = nullptr;  // the element whose own reference is resolved
  // Looking past the elements named by what they reference (`do Reset;`):
  // what such a reference names is never one of them.
  bool pastNamedByReference = false;
  bool skips(const Node* n) const { return pastNamedByReference && n->namedByReference; }
  int excludeFrame = 0;           // the frame depth from which it is excluded
  int frames = 0;                 // frames under way
  long steps = 0;                 // steps of the innermost frame
  int cut = kNoCut;               // the outermost frame depth a decision of the innermost frame read
  // Each frame under way by depth, by a number unique within this lookup.
  std::vector<long> serials;
  long nextSerial = 0;

  // Results that may not be remembered beyond this lookup, kept while the
  // frames they read are under way: a search that passes the same
  // namespaces again (the imports of a merge group whose targets are being
  // resolved, say) does the work once instead of once per path.
  struct Scoped {
    int depth;    // the frame they are kept in: the one around the outermost frame they read
    long serial;  // that frame's number
  };
  FlatMap<MemberKey, std::pair<MemberMemo, Scoped>, MemberKeyHash, MemberKeyEqual> members;
  FlatMap<const Decl*, std::pair<ImportMemo, Scoped>> imports;

  // Where a result whose decisions read frames down to `cut` may be kept;
  // false when it may not be kept at all (a limit was hit).
  bool scopeFor(int readFrom, Scoped& out) const {
    if (readFrom == kCutAll) return false;
    out.depth = readFrom - 1;
    out.serial = out.depth >= 0 ? serials[static_cast<std::size_t>(out.depth)] : -1;
    return true;
  }
  bool live(const Scoped& sc) const {
    return sc.depth < 0 || (sc.depth < frames && serials[static_cast<std::size_t>(sc.depth)] == sc.serial);
  }

  // Back to the state of a new lookup, keeping the lists' room; a table a
  // long lookup made large is dropped, so that emptying stays cheap.
  void clear() {
    active.clear();
    generalsActive.clear();
    importsActive.clear();
    opaque = opaqueImport = false;
    exclude = nullptr;
    pastNamedByReference = false;
    excludeFrame = 0;
    frames = 0;
    steps = 0;
    cut = kNoCut;
    serials.clear();
    nextSerial = 0;
    constexpr std::size_t kKeptBuckets = 64;
    if (members.bucket_count() > kKeptBuckets) members = {};
    else members.clear();
    if (imports.bucket_count() > kKeptBuckets) imports = {};
    else imports.clear();
  }

  void cutAt(int frame) { cut = std::min(cut, frame); }
  // One step of the innermost frame; false once over the budget, and the
  // lookup ends opaque.
  bool step() {
    if (++steps <= kMaxSteps) return true;
    cutAt(kCutAll);
    opaque = true;
    return false;
  }
  static int findIn(const auto& list, const auto* key) {
    for (const auto& [k, frame] : list)
      if (k == key) return frame;
    return -1;
  }
};

class Index::QueryLease {
 public:
  explicit QueryLease(const Index& index) : index_(index) {
    if (index.spareQueries_.empty()) {
      query_ = std::make_unique<Query>();
    } else {
      query_ = std::move(index.spareQueries_.back());
      index.spareQueries_.pop_back();
    }
  }
  QueryLease(const QueryLease&) = delete;
  QueryLease& operator=(const QueryLease&) = delete;
  ~QueryLease() {
    try {
      query_->clear();
      index_.spareQueries_.push_back(std::move(query_));
    } catch (...) {
      // Without room to keep it, the state is simply freed.
    }
  }
  Query& operator*() { return *query_; }

 private:
  const Index& index_;
  std::unique_ptr<Query> query_;
};

Index::~Index() = default;

namespace {

// A frame: one memoisable computation within a lookup (a namespace searched
// for a name, an import target, a node's general types).
class Frame {
 public:
  template <class Q>
  explicit Frame(Q& q) : frames_(q.frames), steps_(q.steps), cut_(q.cut), depth_(q.frames++) {
    q.steps = 0;
    q.cut = kNoCut;
    q.serials.resize(static_cast<std::size_t>(q.frames));
    q.serials.back() = q.nextSerial++;
  }
  int depth() const { return depth_; }
  // Ends the frame; true when its result may be remembered.
  template <class Q>
  bool finish(Q& q) {
    const bool pure = q.cut > depth_;
    const long own = q.steps;
    readFrom_ = q.cut;
    q.frames = frames_;
    q.steps = steps_ + (pure ? 0 : own);
    q.cut = std::min(cut_, q.cut);
    return pure;
  }
  // After finish: the outermost frame depth its decisions read.
  int readFrom() const { return readFrom_; }

 private:
  int frames_;
  long steps_;
  int cut_;
  int depth_;
  int readFrom_ = kNoCut;
};

bool hasWord(const Tree& tree, const Decl& d, std::string_view w) {
  for (auto t : d.prefixWords)
    if (tree.spelling(t) == w) return true;
  return false;
}

std::string phraseOf(const Decl& d) {
  if (d.kind == DeclKind::Definition) return d.keyword + " def";
  return d.keyword;
}

std::string refText(const Tree& tree, const Ref& r) {
  std::string s;
  for (std::size_t i = 0; i < r.segments.size(); ++i) {
    if (i > 0) s += r.seps[i - 1] == '.' ? "." : "::";
    s += unquoteName(tree.spelling(r.segments[i]));
  }
  return s;
}

bool matches(const Node* m, std::string_view name) {
  return (!m->name.empty() && m->name == name) || (!m->shortName.empty() && m->shortName == name);
}

}  // namespace

std::string segmentForm(const std::string& name) {
  bool quote = !name.empty() && (name.front() == ' ' || name.back() == ' ' || name.front() == '\t' ||
                                 name.back() == '\t');
  for (char c : name)
    if (c == ',' || c == ':' || c == '.' || c == '[' || c == ']') quote = true;
  if (!quote) return name;
  std::string out = "'";
  for (char c : name) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

const std::vector<ImplicitSupertype>& implicitSupertypes() {
  static const std::vector<ImplicitSupertype> table = {
      {"part def", "Parts::Part"},
      {"item def", "Items::Item"},
      {"port def", "Ports::Port"},
      {"connection def", "Connections::Connection"},
      {"interface def", "Interfaces::Interface"},
      {"allocation def", "Allocations::Allocation"},
      {"action def", "Actions::Action"},
      {"state def", "States::StateAction"},
      {"calc def", "Calculations::Calculation"},
      {"constraint def", "Constraints::ConstraintCheck"},
      {"requirement def", "Requirements::RequirementCheck"},
      {"case def", "Cases::Case"},
      {"analysis def", "AnalysisCases::AnalysisCase"},
      {"verification def", "VerificationCases::VerificationCase"},
      {"use case def", "UseCases::UseCase"},
      {"view def", "Views::View"},
      {"viewpoint def", "Views::ViewpointCheck"},
      {"rendering def", "Views::Rendering"},
      {"flow def", "Flows::Flow"},
      {"message def", "Flows::Message"},
      {"metadata def", "Metadata::MetadataItem"},
      {"occurrence def", "Occurrences::Occurrence"},
      {"attribute def", "Base::DataValue"},
      {"enum def", "Base::DataValue"},
      {"part", "Parts::parts"},
      {"port", "Ports::ports"},
      {"connection", "Connections::connections"},
      {"interface", "Interfaces::interfaces"},
      {"allocation", "Allocations::allocations"},
      {"action", "Actions::actions"},
      {"state", "States::stateActions"},
      {"calc", "Calculations::calculations"},
      {"constraint", "Constraints::constraintChecks"},
      {"case", "Cases::cases"},
      {"analysis", "AnalysisCases::analysisCases"},
      {"verification", "VerificationCases::verificationCases"},
      {"use case", "UseCases::useCases"},
      {"message", "Flows::messages"},
      {"flow", "Flows::flows"},
      {"item", "Items::items"},
      {"occurrence", "Occurrences::occurrences"},
      {"attribute", "Base::dataValues"},
      {"enum", "Base::dataValues"},
  };
  return table;
}

Index::Index(std::vector<Unit> units, std::shared_ptr<const Index> library) : library_(std::move(library)) {
  std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
    return std::tie(a.tier, a.uri) < std::tie(b.tier, b.uri);
  });
  for (auto& u : units) units_.push_back(std::make_unique<Unit>(std::move(u)));
  for (auto& u : units_) buildUnit(*u);
  for (const Node* r : roots_)
    for (const Node* m : r->members) {
      if (!m->name.empty()) globalNames_.emplace(m->name, m);
      if (!m->shortName.empty()) globalNames_.emplace(m->shortName, m);
    }
  if (library_) {
    // Every name by which the global namespace reaches a library element.
    libraryMemos_ = true;
    for (const Node* r : roots_)
      for (const Node* m : r->members)
        for (const std::string* n : {&m->name, &m->shortName})
          if (!n->empty() && library_->globalNames_.count(*n)) libraryMemos_ = false;
  }
}

void Index::buildUnit(Unit& unit) {
  Node* root = addNode(nullptr, unit, nullptr);
  roots_.push_back(root);
  addMembers(*root, unit.tree->members, unit);
}

Node* Index::addNode(const Decl* decl, const Unit& unit, const Node* parent) {
  auto node = std::make_unique<Node>();
  node->decl = decl;
  node->unit = &unit;
  node->parent = parent;
  if (decl) {
    node->name = nodeName(*decl, *unit.tree, node->declaredName, node->shortName);
    node->isPrivate = hasWord(*unit.tree, *decl, "private");
    node->isPackage = decl->kind == DeclKind::Package;
    node->namedByReference = !node->declaredName && decl->kind == DeclKind::Usage && !decl->target.empty() &&
                             decl->keyword != "metadata";
    std::string parentQ = parent ? parent->qname : "";
    if (node->name.empty()) node->qname = parentQ;
    else node->qname = parentQ.empty() ? segmentForm(node->name) : parentQ + "::" + segmentForm(node->name);
    byDecl_[decl] = node.get();
    order_.push_back(node.get());
    if (node->isPackage && !node->name.empty()) packages_[node->qname].push_back(node.get());
  }
  Node* raw = node.get();
  nodes_.push_back(std::move(node));
  return raw;
}

std::string Index::nodeName(const Decl& d, const Tree& tree, bool& declared, std::string& shortName) const {
  declared = false;
  if (d.shortName != kNoTok) shortName = unquoteName(tree.spelling(d.shortName));
  if (d.name != kNoTok) {
    declared = true;
    return unquoteName(tree.spelling(d.name));
  }
  auto last = [&](const Ref& r) { return r.segments.empty() ? std::string() : unquoteName(tree.spelling(r.segments.back())); };
  for (const auto& s : d.specs)
    if (s.op == SpecOp::Redefines) return last(s.ref);
  if (d.kind == DeclKind::Usage && !d.target.empty() && d.keyword != "metadata") return last(d.target);
  if (d.keyword.empty())
    for (const auto& s : d.specs)
      if (s.op == SpecOp::Subsets || s.op == SpecOp::References) return last(s.ref);
  return {};
}

void Index::addMembers(Node& owner, const std::vector<Decl*>& members, const Unit& unit) {
  for (const Decl* m : members) {
    if (m->hidden) {  // written, but not an element of its own (`expose`, a bare `then x;` …)
      importOwner_[m] = &owner;
      // A view's expose imports what it names, private members included.
      if (m->keyword == "expose" && !m->target.empty()) owner.imports.push_back(m);
      continue;
    }
    switch (m->kind) {
      case DeclKind::Import:
        owner.imports.push_back(m);
        importOwner_[m] = &owner;
        break;
      case DeclKind::Package:
      case DeclKind::Definition:
      case DeclKind::Usage:
      case DeclKind::Alias: {
        Node* n = addNode(m, unit, &owner);
        owner.members.push_back(n);
        // A named end is a feature of its connector: `w.pin1` in the body
        // reaches `pin1` through what the end references.
        for (const Decl* end : m->namedEnds) n->members.push_back(addNode(end, unit, n));
        addMembers(*n, m->members, unit);
        break;
      }
      default:
        importOwner_[m] = &owner;  // dependencies, annotations …: resolved in their owner
        break;
    }
  }
}

const Node* Index::rootOf(const Unit& unit) const {
  for (const Node* r : roots_)
    if (r->unit == &unit) return r;
  return library_ ? library_->rootOf(unit) : nullptr;
}

const Node* Index::nodeOf(const Decl* decl) const {
  if (auto it = byDecl_.find(decl); it != byDecl_.end()) return it->second;
  return library_ ? library_->nodeOf(decl) : nullptr;
}

const Node* Index::scopeOf(const Decl* decl) const {
  if (auto it = importOwner_.find(decl); it != importOwner_.end()) return it->second;
  const Node* n = nodeOf(decl);
  if (n) return n->parent;
  return library_ ? library_->scopeOf(decl) : nullptr;
}

const std::vector<const Node*>& Index::groupOf(const Node* ns) const {
  auto it = groupMemo_.find(ns);
  if (it == groupMemo_.end()) it = groupMemo_.emplace(ns, mergeGroup(ns)).first;
  return it->second;
}

const std::vector<const Node*>* Index::membersNamed(const Node* ns, std::string_view name) const {
  constexpr std::size_t kScanned = 16;
  if (ns->members.size() < kScanned) return nullptr;
  const Index& owner = inLibrary(ns) && library_ ? *library_ : *this;
  auto it = owner.memberNames_.find(ns);
  if (it == owner.memberNames_.end()) {
    it = owner.memberNames_.emplace(ns, std::unordered_map<std::string_view, std::vector<const Node*>>()).first;
    for (const Node* m : ns->members) {
      if (!m->name.empty()) it->second[m->name].push_back(m);
      if (!m->shortName.empty() && m->shortName != m->name) it->second[m->shortName].push_back(m);
    }
  }
  static const std::vector<const Node*> kNone;
  auto named = it->second.find(name);
  return named == it->second.end() ? &kNone : &named->second;
}

std::vector<const Node*> Index::mergeGroup(const Node* ns) const {
  if (!ns->isPackage || ns->name.empty()) return {ns};
  std::vector<const Node*> out;
  if (auto it = packages_.find(ns->qname); it != packages_.end()) out = it->second;
  if (library_) {
    if (auto it = library_->packages_.find(ns->qname); it != library_->packages_.end())
      out.insert(out.end(), it->second.begin(), it->second.end());
  }
  if (out.empty()) out.push_back(ns);
  return out;
}

const Node* Index::followAlias(const Node* n, Query& q, int depth) const {
  if (!n || !n->decl || n->decl->kind != DeclKind::Alias) return n;
  if (depth > kMaxDepth) {
    q.cutAt(kCutAll);
    q.opaque = true;
    return n;
  }
  Resolution r = resolveFrom(n->parent, *n->unit->tree, n->decl->target, false, q, depth + 1);
  return r.outcome == Outcome::Resolved ? r.node : n;
}

const Node* Index::lookupIn(const Node* ns, std::string_view name, bool inside, Query& q, int depth) const {
  if (!ns) return nullptr;
  if (depth > kMaxDepth || !q.step()) {
    q.cutAt(kCutAll);
    q.opaque = true;
    return nullptr;
  }
  // The packages of one merge group are searched as one, under one key.
  const Node* const single[1] = {ns};
  std::span<const Node* const> group(single);
  if (ns->isPackage && !ns->name.empty()) {
    group = groupOf(ns);
    ns = group.front();
  }
  const MemberKeyView key{ns, name, inside};
  const Index& owner = memoOwner(ns);
  auto use = [&](const MemberMemo& m) {
    if (m.opaque) q.opaque = true;
    if (m.opaqueImport) q.opaqueImport = true;
    return m.found;
  };
  // A result found without exclusion holds under one too, unless it is the
  // excluded element.
  if (auto it = owner.memos_.members.find(key); it != owner.memos_.members.end())
    if (!it->second.found || (it->second.found != q.exclude && !q.skips(it->second.found))) return use(it->second);
  // Most lookups keep nothing beyond themselves: an empty table is not hashed into.
  if (auto it = q.members.empty() ? q.members.end() : q.members.find(key); it != q.members.end() && q.live(it->second.second) &&
                                     (!it->second.first.found ||
                                      (it->second.first.found != q.exclude && !q.skips(it->second.first.found)))) {
    q.cutAt(it->second.second.depth + 1);
    return use(it->second.first);
  }
  for (const auto& a : q.active)
    if (a.ns == ns && a.inside == inside && a.name == name) {
      q.cutAt(a.frame);  // a cycle: cut
      return nullptr;
    }
  Frame frame(q);
  q.active.push_back({ns, name, inside, frame.depth()});
  const bool outerOpaque = q.opaque, outerOpaqueImport = q.opaqueImport;
  q.opaque = q.opaqueImport = false;
  const Node* found = nullptr;
  for (const Node* n : group) {
    const std::vector<const Node*>* named = membersNamed(n, name);
    for (const Node* m : named ? *named : n->members) {
      if (!matches(m, name) || (!inside && m->isPrivate)) continue;
      if (m == q.exclude) {
        q.cutAt(q.excludeFrame);
        continue;
      }
      if (q.skips(m)) {
        q.cutAt(0);
        continue;
      }
      found = followAlias(m, q, depth);
      break;
    }
    if (found) break;
  }
  if (!found) {
    for (const Node* n : group) {
      for (const Node* g : generalsOf(n, q, depth + 1)) {
        found = lookupIn(g, name, false, q, depth + 1);
        if (found) break;
      }
      if (found) break;
    }
  }
  if (!found) {
    for (const Node* n : group) {
      found = lookupImports(n, name, inside, q, depth + 1);
      if (found) break;
    }
  }
  q.active.pop_back();
  const MemberMemo result{found, q.opaque, q.opaqueImport};
  q.opaque = outerOpaque || result.opaque;
  q.opaqueImport = outerOpaqueImport || result.opaqueImport;
  if (frame.finish(q)) {
    // The library's memos outlive this state: they never hold a workspace node.
    if (&owner == this || !found || inLibrary(found))
      owner.memos_.members.insert_or_assign(MemberKey{ns, std::string(name), inside}, result);
  } else if (Query::Scoped sc; q.scopeFor(frame.readFrom(), sc)) {
    q.members.insert_or_assign(MemberKey{ns, std::string(name), inside}, std::pair{result, sc});
  }
  return found;
}

const Node* Index::lookupImports(const Node* ns, std::string_view name, bool inside, Query& q, int depth) const {
  // While one of this namespace's import targets is resolved, only the
  // imports written before it help (which also keeps the search finite).
  // That reads the frame resolving it, and every frame inside that one.
  std::size_t usable = ns->imports.size();
  for (std::size_t i = 0; i < ns->imports.size(); ++i)
    if (int frame = Query::findIn(q.importsActive, ns->imports[i]); frame >= 0) {
      usable = i;
      q.cutAt(frame + 1);
      break;
    }
  // The library is read-only and taken as complete: what of it does not
  // resolve is a gap in our reading, not the modeller's, and hides nothing.
  const bool trusted = ns->unit && ns->unit->tier == Tier::Library;
  for (std::size_t i = 0; i < usable; ++i) {
    const Decl* imp = ns->imports[i];
    const Tree& tree = *ns->unit->tree;
    if (!inside && !hasWord(tree, *imp, "public")) continue;  // no visibility reads as private
    Resolution t = resolveImportTargetQ(*imp, tree, q, depth + 1);
    if (t.outcome != Outcome::Resolved) {
      if (!trusted) q.opaqueImport = true;
      continue;
    }
    std::string_view suffix = imp->target.suffix;
    // `import all` and `expose` see private members and imports too.
    const bool all = imp->keyword == "expose" || hasWord(tree, *imp, "all");
    const Node* found = nullptr;
    if (suffix.empty()) {
      // The membership is imported under its own name, an alias's included.
      const std::string written = unquoteName(tree.spelling(imp->target.segments.back()));
      if (written == name || matches(t.node, name)) found = t.node;
    } else if (suffix == "::*") {
      found = lookupIn(t.node, name, all, q, depth + 1);
    } else {
      std::set<const Node*> seen;
      found = lookupRecursive(t.node, name, q, depth + 1, seen, all);
    }
    if (found) return found;
  }
  return nullptr;
}

const Node* Index::lookupRecursive(const Node* ns, std::string_view name, Query& q, int depth,
                                   std::set<const Node*>& seen, bool all) const {
  if (!seen.insert(ns).second) return nullptr;
  if (depth > kMaxDepth) {
    q.cutAt(kCutAll);
    q.opaque = true;
    return nullptr;
  }
  if (const Node* f = lookupIn(ns, name, all, q, depth + 1)) return f;
  for (const Node* n : groupOf(ns)) {
    for (const Node* m : n->members) {
      if ((m->isPrivate && !all) || m->name.empty()) continue;
      if (const Node* f = lookupRecursive(m, name, q, depth + 1, seen, all)) return f;
    }
  }
  return nullptr;
}

const Node* Index::lookupGlobal(std::string_view name, Query& q) const {
  const std::string key(name);
  if (auto it = globalNames_.find(key); it != globalNames_.end()) return followAlias(it->second, q, 0);
  if (library_)
    if (auto it = library_->globalNames_.find(key); it != library_->globalNames_.end())
      return followAlias(it->second, q, 0);
  return nullptr;
}

const Node* Index::lookupLexical(const Node* scope, std::string_view name, Query& q) const {
  for (const Node* s = scope; s; s = s->parent)
    if (const Node* f = lookupIn(s, name, true, q, 0)) return f;
  return lookupGlobal(name, q);
}

Resolution Index::resolveImportTargetQ(const Decl& import, const Tree& tree, Query& q, int depth) const {
  const Node* scope = scopeOf(&import);
  const Index& owner = memoOwner(scope);
  if (auto it = owner.memos_.imports.find(&import); it != owner.memos_.imports.end())
    return {it->second.outcome, it->second.node, it->second.resolvedSegments};
  if (auto it = q.imports.find(&import); it != q.imports.end() && q.live(it->second.second)) {
    q.cutAt(it->second.second.depth + 1);
    const ImportMemo& m = it->second.first;
    return {m.outcome, m.node, m.resolvedSegments};
  }
  if (int frame = Query::findIn(q.importsActive, &import); frame >= 0) {
    q.cutAt(frame);
    q.opaque = true;
    return {Outcome::Opaque, nullptr, 0};
  }
  Frame frame(q);
  q.importsActive.emplace_back(&import, frame.depth());
  // The import's own namespace is searched without its imports' help for
  // this name: the cycle guard above cuts self-reference.
  Resolution r = resolveFrom(scope, tree, import.target, false, q, depth + 1, true);
  q.importsActive.pop_back();
  const ImportMemo result{r.outcome, r.node, r.resolvedSegments};
  if (frame.finish(q)) {
    if (&owner == this || !r.node || inLibrary(r.node)) owner.memos_.imports[&import] = result;
  } else if (Query::Scoped sc; q.scopeFor(frame.readFrom(), sc)) {
    q.imports[&import] = {result, sc};
  }
  return r;
}

Resolution Index::resolveFrom(const Node* scope, const Tree& tree, const Ref& ref, bool featureTarget, Query& q,
                              int depth, bool importTarget) const {
  // A nested resolution (an import target, an alias, a general type) keeps
  // the enclosing lookup's record of what it passed; its own outcome says
  // whether it was opaque.
  const bool outer = q.opaque, outerImport = q.opaqueImport;
  Resolution r = resolveSegments(scope, tree, ref, featureTarget, importTarget, q, depth);
  q.opaque = outer;
  q.opaqueImport = outerImport;
  return r;
}

Resolution Index::resolveSegments(const Node* scope, const Tree& tree, const Ref& ref, bool featureTarget,
                                  bool importTarget, Query& q, int depth) const {
  if (ref.segments.empty()) return {Outcome::Unresolved, nullptr, 0};
  if (ref.segments.size() > static_cast<std::size_t>(kMaxDepth)) return {Outcome::Opaque, nullptr, 0};
  if (depth > kMaxDepth) {
    q.cutAt(kCutAll);
    return {Outcome::Opaque, nullptr, 0};
  }
  // While an import's target is resolved, a sibling import that does not
  // resolve hides nothing: each unresolved import is reported on its own
  // instead of making the others opaque.
  auto outcome = [&] { return q.opaque || (q.opaqueImport && !importTarget) ? Outcome::Opaque : Outcome::Unresolved; };
  q.opaque = q.opaqueImport = false;
  std::string first = unquoteName(tree.spelling(ref.segments[0]));
  const Node* cur = nullptr;
  if (featureTarget && scope && !ref.global) {
    for (const Node* g : generalsOf(scope, q, depth + 1)) {
      cur = lookupIn(g, first, false, q, depth + 1);
      if (cur) break;
    }
  }
  if (!cur) cur = ref.global ? lookupGlobal(first, q) : lookupLexical(scope, first, q);
  if (!cur) return {outcome(), nullptr, 0};
  for (std::size_t i = 1; i < ref.segments.size(); ++i) {
    q.opaque = q.opaqueImport = false;
    std::string seg = unquoteName(tree.spelling(ref.segments[i]));
    const Node* next = lookupIn(cur, seg, false, q, depth + 1);
    if (!next) return {outcome(), nullptr, i, cur};
    cur = next;
  }
  return {Outcome::Resolved, cur, ref.segments.size()};
}

const Node* Index::semanticBaseType(const Node* metadata, Query& q, int depth) const {
  const Tree& tree = *metadata->unit->tree;
  for (const Decl* m : metadata->decl->members) {
    if (m->kind != DeclKind::Usage || !m->value || m->value->label != "meta" || m->value->kids.empty()) continue;
    const bool redefinesBaseType = std::any_of(m->specs.begin(), m->specs.end(), [&](const syntax::Spec& s) {
      return s.op == SpecOp::Redefines && !s.ref.segments.empty() &&
             unquoteName(tree.spelling(s.ref.segments.back())) == "baseType";
    });
    if (!redefinesBaseType) continue;
    Ref base;
    if (!expressionChain(m->value->kids[0], base)) return nullptr;
    Resolution r = resolveFrom(metadata, tree, base, false, q, depth + 1);
    return r.outcome == Outcome::Resolved ? r.node : nullptr;
  }
  // Or the one a keyword it specialises gives (`metadata def rootCause :> cause;`).
  if (depth > kMaxDepth) return nullptr;
  for (const Node* g : generalsOf(metadata, q, depth + 1))
    if (!inLibrary(g) && g->decl)
      if (const Node* base = semanticBaseType(g, q, depth + 1)) return base;
  return nullptr;
}

std::vector<const Node*> Index::generalsOf(const Node* node, Query& q, int depth) const {
  if (!node || !node->decl) return {};
  const Index& owner = memoOwner(node);
  if (auto it = owner.memos_.generals.find(node); it != owner.memos_.generals.end()) {
    if (it->second.second) q.opaque = true;
    return it->second.first;
  }
  if (int frame = Query::findIn(q.generalsActive, node); frame >= 0) {
    q.cutAt(frame);
    return {};  // a specialisation cycle
  }
  if (depth > kMaxDepth) {
    q.cutAt(kCutAll);
    q.opaque = true;
    return {};
  }
  Frame frame(q);
  q.generalsActive.emplace_back(node, frame.depth());
  const Decl& d = *node->decl;
  const Tree& tree = *node->unit->tree;
  std::vector<const Node*> out;
  bool opaque = false;
  bool explicitType = false;
  const bool savedOpaque = q.opaque;
  const Node* savedExclude = q.exclude;
  const int savedExcludeFrame = q.excludeFrame;
  q.exclude = node;
  q.excludeFrame = frame.depth() + 1;
  for (const auto& s : d.specs) {
    bool feature = false;
    switch (s.op) {
      case SpecOp::Typing:
      case SpecOp::Specializes:
      case SpecOp::Conjugates:
        explicitType = true;
        break;
      case SpecOp::Subsets:
      case SpecOp::Redefines:
      case SpecOp::References:
        feature = true;
        break;
      case SpecOp::Crosses:
      case SpecOp::Disjoint:
      case SpecOp::Unions:
      case SpecOp::Intersects:
      case SpecOp::Differences:
      case SpecOp::Chains:
      case SpecOp::FeaturedBy:
      case SpecOp::Inverse:
        continue;
    }
    Resolution r = resolveFrom(node->parent, tree, s.ref, feature, q, depth + 1);
    if (r.outcome == Outcome::Resolved) {
      if (r.node != node && std::find(out.begin(), out.end(), r.node) == out.end()) out.push_back(r.node);
    } else if (node->unit->tier != Tier::Library) {
      opaque = true;  // the library's own gaps hide nothing (see lookupImports)
    }
  }
  // A declaration made with a semantic metadata keyword (`#cause occurrence
  // x`) specialises the base type that keyword's definition gives
  // (`:>> baseType = causes meta SysML::Usage;`).
  for (const Ref& m : d.prefixMetadata) {
    Resolution keyword = resolveFrom(node->parent, tree, m, false, q, depth + 1);
    if (keyword.outcome != Outcome::Resolved || !keyword.node->decl) continue;
    const Node* base = semanticBaseType(keyword.node, q, depth + 1);
    if (base && base != node && std::find(out.begin(), out.end(), base) == out.end()) out.push_back(base);
  }
  q.exclude = savedExclude;
  q.excludeFrame = savedExcludeFrame;
  if (!explicitType && (d.kind == DeclKind::Definition || d.kind == DeclKind::Usage)) {
    std::string phrase = phraseOf(d);
    for (const auto& entry : implicitSupertypes()) {
      if (entry.phrase != phrase) continue;
      Resolution r = resolveQualified(entry.general);
      if (r.outcome == Outcome::Resolved && r.node != node) out.push_back(r.node);
      break;
    }
  }
  q.generalsActive.pop_back();
  q.opaque = savedOpaque || opaque;
  if (frame.finish(q)) {
    const bool keep =
        &owner == this || std::all_of(out.begin(), out.end(), [&](const Node* g) { return inLibrary(g); });
    if (keep) owner.memos_.generals[node] = {out, opaque};
  }
  return out;
}

void Index::forgetLookups() const { memos_ = {}; }

Lookups Index::takeLookups() const { return std::exchange(memos_, {}); }

void Index::restoreLookups(Lookups lookups) const { memos_ = std::move(lookups); }

std::vector<const Node*> Index::generals(const Node* node, bool& opaque) const {
  QueryLease lease(*this);
  Query& q = *lease;
  auto out = generalsOf(node, q, 0);
  opaque = q.opaque || q.opaqueImport;
  return out;
}

const Node* Index::memberNamed(const Node* ns, std::string_view name, bool& opaque) const {
  QueryLease lease(*this);
  Query& q = *lease;
  const Node* f = lookupIn(ns, name, false, q, 0);
  opaque = q.opaque || q.opaqueImport;
  return f;
}

Resolution Index::resolve(const Node* scope, const Tree& tree, const Ref& ref, const Node* self,
                          bool pastNamedByReference) const {
  QueryLease lease(*this);
  Query& q = *lease;
  q.exclude = self;
  q.pastNamedByReference = pastNamedByReference;
  return resolveFrom(scope, tree, ref, false, q, 0);
}

Resolution Index::resolveFeatureTarget(const Node* scope, const Tree& tree, const Ref& ref, const Node* self,
                                       bool pastNamedByReference) const {
  QueryLease lease(*this);
  Query& q = *lease;
  q.exclude = self;
  q.pastNamedByReference = pastNamedByReference;
  return resolveFrom(scope, tree, ref, true, q, 0);
}

const Node* Index::referencedThrough(const Node* n) const {
  for (int i = 0; n && n->namedByReference && i < kMaxDepth; ++i) {
    Resolution r = resolveFeatureTarget(n->parent, *n->unit->tree, n->decl->target, n, true);
    if (r.outcome != Outcome::Resolved) break;
    n = r.node;
  }
  return n;
}

Resolution Index::resolveImportTarget(const Decl& import, const Tree& tree) const {
  QueryLease lease(*this);
  Query& q = *lease;
  return resolveImportTargetQ(import, tree, q, 0);
}

Resolution Index::resolveQualified(std::string_view qname) const {
  QueryLease lease(*this);
  Query& q = *lease;
  const Node* cur = nullptr;
  std::size_t i = 0, n = 0;
  while (i <= qname.size()) {
    std::size_t j = qname.find("::", i);
    std::string_view seg = qname.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    cur = cur ? lookupIn(cur, seg, false, q, 0) : lookupGlobal(seg, q);
    if (!cur) return {q.opaque || q.opaqueImport ? Outcome::Opaque : Outcome::Unresolved, nullptr, n};
    ++n;
    if (j == std::string_view::npos) break;
    i = j + 2;
  }
  return {Outcome::Resolved, cur, n};
}

std::string declarationSignature(const Tree& tree) {
  std::string out;
  auto refs = [&](const Ref& r) {
    out += refText(tree, r);
    out += r.suffix;
    out += r.conjugated ? "~" : "";
    out += r.global ? "$" : "";
    out += '|';
  };
  auto walk = [&](auto&& self, const std::vector<Decl*>& members) -> void {
    for (const Decl* d : members) {
      out += std::to_string(static_cast<int>(d->kind));
      out += d->keyword;
      out += '|';
      if (d->name != kNoTok) out += tree.spelling(d->name);
      out += '|';
      if (d->shortName != kNoTok) out += tree.spelling(d->shortName);
      out += '|';
      for (auto w : d->prefixWords) {
        std::string_view s = tree.spelling(w);
        // Directions too: whether another document's feature reference is
        // reported depends on which members are parameters.
        if (s == "private" || s == "public" || s == "protected" || s == "in" || s == "out" || s == "inout") out += s;
      }
      // And on which connectors have named ends.
      for (const Ref& e : d->ends)
        if (e.first != kNoTok && e.first >= 1 &&
            (tree.spelling(e.first - 1) == "::>" || tree.spelling(e.first - 1) == "references"))
          out += '=';
      for (const auto& s : d->specs) {
        out += std::to_string(static_cast<int>(s.op));
        refs(s.ref);
      }
      refs(d->target);
      out += '{';
      self(self, d->members);
      out += '}';
    }
  };
  walk(walk, tree.members);
  return out;
}

}  // namespace sysmlls::sema
