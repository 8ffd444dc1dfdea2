#pragma once
// Name resolution over a workspace state: the open and retained documents
// plus the standard library. An Index is built for one state and only read
// afterwards (its memo tables excepted); a change of any document makes a
// new one. The library's part is built once per process and shared.
//
// Lookup order, from a reference's scope outwards: owned members (declared
// or short name), inherited members (specialisation, typing, subsetting and
// redefinition, transitively, with the implicit library supertypes), then
// imported members; then the global namespace. Packages with the same
// qualified name form one merge group and are searched together, tier by
// tier (open, retained, library) and by URI within a tier; the first match
// wins, which is deterministic and never an error.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "syntax/ast.h"

namespace sysmlls::sema {

enum class Tier : std::uint8_t { Open = 0, Retained = 1, Library = 2 };

struct Unit {
  std::string uri;
  Tier tier = Tier::Open;
  const syntax::Tree* tree = nullptr;
};

// A named or unnamed namespace member: package, definition, usage or alias.
// The root of each unit is a node without a declaration.
struct Node {
  const syntax::Decl* decl = nullptr;
  const Unit* unit = nullptr;
  const Node* parent = nullptr;
  std::string name;       // declared or effective name, unquoted
  std::string shortName;  // unquoted
  std::string qname;      // named ancestors' names joined "::"
  std::vector<const Node*> members;
  std::vector<const syntax::Decl*> imports;
  bool isPrivate = false;
  bool isPackage = false;
  bool declaredName = false;  // the name is a declared one (not effective)
  // A usage without a name of its own, named by what it references
  // (`perform a;`, `entry Reset;`, `satisfy r;`).
  bool namedByReference = false;
};

enum class Outcome : std::uint8_t { Resolved, Unresolved, Opaque };

struct Resolution {
  Outcome outcome = Outcome::Unresolved;
  const Node* node = nullptr;
  // For an unresolved reference: the number of leading segments that did resolve.
  std::size_t resolvedSegments = 0;
  // For an unresolved reference past its first segment: what the last
  // segment that resolved named, in which the next one was looked for.
  const Node* stoppedIn = nullptr;
};

// What one index's lookups remember (see Index::memos_). Kept apart from the
// index so that an answer can continue from the tables another answer about
// the same document left (Index::takeLookups, Index::restoreLookups).
struct MemberKey {
  const Node* ns;
  std::string name;
  bool inside;
  bool operator==(const MemberKey&) const = default;
};
// A key as a lookup holds it, found without copying the name.
struct MemberKeyView {
  const Node* ns;
  std::string_view name;
  bool inside;
};
struct MemberKeyHash {
  using is_transparent = void;
  static std::size_t of(const Node* ns, std::string_view name, bool inside) {
    return std::hash<const void*>()(ns) * 31 + std::hash<std::string_view>()(name) * 2 + (inside ? 1 : 0);
  }
  std::size_t operator()(const MemberKey& k) const { return of(k.ns, k.name, k.inside); }
  std::size_t operator()(const MemberKeyView& k) const { return of(k.ns, k.name, k.inside); }
};
struct MemberKeyEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return a.ns == b.ns && a.inside == b.inside && std::string_view(a.name) == std::string_view(b.name);
  }
};
struct MemberMemo {
  const Node* found = nullptr;  // null: not found
  bool opaque = false;          // passed something that did not resolve
  bool opaqueImport = false;    // passed an import whose target did not resolve
};
struct ImportMemo {
  Outcome outcome = Outcome::Unresolved;
  const Node* node = nullptr;
  std::size_t resolvedSegments = 0;
};
// Open-addressing tables: a lookup is mostly probes of these, and a table of
// nodes, one allocation per entry scattered over the heap, made each probe a
// few cache misses and each entry an allocation and a free, costs that grew
// faster than the model once its tables outgrew the processor's caches.
template <class K, class V, class H = boost::hash<K>, class E = std::equal_to<K>>
using FlatMap = boost::unordered_flat_map<K, V, H, E>;
struct Lookups {
  FlatMap<MemberKey, MemberMemo, MemberKeyHash, MemberKeyEqual> members;
  FlatMap<const Node*, std::pair<std::vector<const Node*>, bool>> generals;
  FlatMap<const syntax::Decl*, ImportMemo> imports;  // import targets
  std::size_t size() const { return members.size() + generals.size() + imports.size(); }
};

// Per-kind default general types, as qualified names in the library.
struct ImplicitSupertype {
  std::string_view phrase;  // the element's kind phrase ("part def", "part" …)
  std::string_view general;
};
const std::vector<ImplicitSupertype>& implicitSupertypes();

inline constexpr int kMaxDepth = 64;

class Index {
 public:
  // `units` are the open and retained documents; `library` may be null.
  Index(std::vector<Unit> units, std::shared_ptr<const Index> library);
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  ~Index();

  const std::vector<std::unique_ptr<Unit>>& units() const { return units_; }
  const Node* rootOf(const Unit& unit) const;
  const Node* nodeOf(const syntax::Decl* decl) const;
  // The node whose scope a member declaration is resolved in: its owner.
  const Node* scopeOf(const syntax::Decl* decl) const;

  // Resolves a reference written in `scope`.
  // `self`, when given, is the element whose reference this is: it never
  // resolves to itself (`:>> driver` names another `driver`).
  // `pastNamedByReference` looks past the elements named by what they
  // reference, as the reference that names such an element is resolved:
  // `do Reset; exit Reset;` both name the `Reset` beyond them.
  Resolution resolve(const Node* scope, const syntax::Tree& tree, const syntax::Ref& ref,
                     const Node* self = nullptr, bool pastNamedByReference = false) const;
  // Resolves a reference as a redefinition or subsetting target of an
  // element owned by `scope`: first among the scope's inherited features.
  Resolution resolveFeatureTarget(const Node* scope, const syntax::Tree& tree, const syntax::Ref& ref,
                                  const Node* self = nullptr, bool pastNamedByReference = false) const;
  // What an element named by what it references stands for (followed
  // through such elements); any other element itself.
  const Node* referencedThrough(const Node* n) const;
  // Resolves an import's target namespace (without its wildcard).
  Resolution resolveImportTarget(const syntax::Decl& import, const syntax::Tree& tree) const;
  // A qualified name from the global namespace ("ScalarValues::Real").
  Resolution resolveQualified(std::string_view qname) const;

  // Named members of a node's namespace visible from outside, direct and inherited.
  const Node* memberNamed(const Node* ns, std::string_view name, bool& opaque) const;

  // The general types of a node: resolved typings and specialisations, or
  // its implicit library supertype. Targets that do not resolve are left
  // out and make `opaque` true.
  std::vector<const Node*> generals(const Node* node, bool& opaque) const;

  // Every node of this index (not of the library), in unit and source order.
  const std::vector<const Node*>& allNodes() const { return order_; }
  // The members of a merge group (packages of one qualified name), by tier and URI.
  std::vector<const Node*> mergeGroup(const Node* ns) const;
  const Index* library() const { return library_.get(); }
  bool inLibrary(const Node* n) const { return n && n->unit && n->unit->tier == Tier::Library; }
  // Whether this state shares the library's memo tables (no workspace name shadows the library's).
  bool sharesLibraryMemos() const { return libraryMemos_; }
  // Forgets what lookups in this state remembered: the library's own memos,
  // the merge groups and the member name tables stay. A remembered result
  // that a lookup cycle or a limit shaped can differ from the one a fresh
  // lookup gives, so each answer about one document (its warnings, its
  // model, a rename) starts from here, and what it says never depends on
  // which answers were computed before it in the same state.
  void forgetLookups() const;
  // What lookups in this state remember, taken out (the state is then as
  // after forgetLookups), and put back. An answer that must start where
  // another one left the tables (a model answer continues from its
  // document's warnings) restores what that one took.
  Lookups takeLookups() const;
  void restoreLookups(Lookups lookups) const;

 private:
  struct Query;
  class QueryLease;
  // Spare lookup states: each public lookup takes one, whose lists keep the
  // room earlier lookups gave them, and hands it back emptied. Lookups nest
  // (a general type's library default is resolved inside a lookup), so
  // several may be out at once.
  mutable std::vector<std::unique_ptr<Query>> spareQueries_;
  void buildUnit(Unit& unit);
  Node* addNode(const syntax::Decl* decl, const Unit& unit, const Node* parent);
  void addMembers(Node& owner, const std::vector<syntax::Decl*>& members, const Unit& unit);
  std::string nodeName(const syntax::Decl& d, const syntax::Tree& tree, bool& declared, std::string& shortName) const;

  const Node* lookupLexical(const Node* scope, std::string_view name, Query& q) const;
  const Node* lookupIn(const Node* ns, std::string_view name, bool inside, Query& q, int depth) const;
  const Node* lookupGlobal(std::string_view name, Query& q) const;
  const Node* lookupImports(const Node* ns, std::string_view name, bool inside, Query& q, int depth) const;
  const Node* lookupRecursive(const Node* ns, std::string_view name, Query& q, int depth,
                              std::set<const Node*>& seen, bool all) const;
  const Node* followAlias(const Node* n, Query& q, int depth) const;
  std::vector<const Node*> generalsOf(const Node* node, Query& q, int depth) const;
  // The base type a semantic metadata definition gives the declarations
  // made with its keyword, or null.
  const Node* semanticBaseType(const Node* metadata, Query& q, int depth) const;
  Resolution resolveFrom(const Node* scope, const syntax::Tree& tree, const syntax::Ref& ref, bool featureTarget,
                         Query& q, int depth, bool importTarget = false) const;
  Resolution resolveSegments(const Node* scope, const syntax::Tree& tree, const syntax::Ref& ref, bool featureTarget,
                             bool importTarget, Query& q, int depth) const;
  Resolution resolveImportTargetQ(const syntax::Decl& import, const syntax::Tree& tree, Query& q, int depth) const;

  std::vector<std::unique_ptr<Unit>> units_;
  std::shared_ptr<const Index> library_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<const Node*> order_;
  std::vector<const Node*> roots_;  // by tier, then URI
  FlatMap<const syntax::Decl*, const Node*> byDecl_;
  FlatMap<const syntax::Decl*, const Node*> importOwner_;  // owners of declarations without a node
  std::map<std::string, std::vector<const Node*>, std::less<>> packages_;  // merge groups of this index
  // The first top-level member of each name (declared or short), in roots_ order.
  std::unordered_map<std::string, const Node*> globalNames_;
  // Merge groups as lookups read them, made on first use.
  mutable std::unordered_map<const Node*, std::vector<const Node*>> groupMemo_;
  const std::vector<const Node*>& groupOf(const Node* ns) const;
  // The members of a large namespace by name (declared or short), in member
  // order; null for a small one, which is scanned. A library node's table
  // lives in the library's index, since its members never change.
  mutable std::unordered_map<const Node*, std::unordered_map<std::string_view, std::vector<const Node*>>>
      memberNames_;
  const std::vector<const Node*>* membersNamed(const Node* ns, std::string_view name) const;
  // Memo tables. A result is remembered only when it is a function of its
  // inputs alone: its lookup cut no cycle, truncated no import list and
  // hit no limit because of a lookup under way outside it (see Index::Query in
  // resolve.cpp). It is what a lookup of it alone gives; but a lookup that
  // meets it inside a cycle through it would have cut the cycle instead (a
  // search that reaches its own start finds nothing there, where the
  // remembered result may say "opaque" or name an element). So each answer
  // about one document starts from fixed tables: empty (forgetLookups), or
  // what a fixed first step of the same answer left (a model answer starts
  // from its document's warnings, whether they were computed just now or
  // kept from the publication). No answer depends on the ones computed
  // before it; the library's tables, which hold answers of the library
  // alone, stay.
  mutable Lookups memos_;
  // Whether what the library resolves inside itself is independent of this
  // workspace: no top-level name or short name of the workspace is also one
  // of the library's, so no workspace element is found from the library's
  // scopes and no workspace package joins a library package's merge group.
  // Then the library's own memos are used and filled, and they outlive this
  // state: they hold only results that are functions of the library alone.
  bool libraryMemos_ = false;
  // The memo tables for a node: the library's when it is a library node and
  // its memos may be shared, else this index's.
  const Index& memoOwner(const Node* n) const {
    return libraryMemos_ && library_ && n && n->unit && n->unit->tier == Tier::Library ? *library_ : *this;
  }
};

// A name segment as the engine reads it: unquoted, or quoted when the
// unquoted text holds `,` `:` `.` `[` `]` or leading or trailing blanks.
std::string segmentForm(const std::string& name);

// Declared qualified names and kinds of a document, for deciding whether a
// change can alter other documents' lookups.
std::string declarationSignature(const syntax::Tree& tree);

}  // namespace sysmlls::sema
