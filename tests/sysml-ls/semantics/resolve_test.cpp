// Name resolution over open, retained and library documents: each case
// resolves the first specialisation of the element declared "probe" in the
// first open document, and checks the qualified name it lands on (and the
// document, where tiers decide) or the outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sema/resolve.h"
#include "semantics/library_support.h"
#include "syntax/parser.h"

namespace sysmlls::testing {
namespace {

using sema::Outcome;

// One input document. The ending of uri picks the language it is parsed as, and tier and uri
// together decide which document wins when two declare the same name.
struct Doc {
  std::string uri;
  sema::Tier tier;
  std::string text;
};

// A resolution copied into plain strings, so a test can compare it without touching index nodes.
// When the lookup gives no node, qname and uri stay empty and only outcome says anything.
struct Resolved {
  Outcome outcome = Outcome::Unresolved;
  std::string qname;
  std::string uri;
};

// Owns the parsed trees and the index built over them, so one World stands for one fixed workspace
// state. Nodes, trees and the index reached through it must not be used after it is destroyed.
class World {
 public:
  World(const std::vector<Doc>& docs, bool withLibrary) {
    std::vector<sema::Unit> units;
    for (const Doc& d : docs) {
      // Only a .kerml ending selects KerML; a uri with any other ending is parsed as SysML.
      auto lang = d.uri.ends_with(".kerml") ? syntax::Language::KerML : syntax::Language::SysML;
      trees_.push_back(syntax::parse(d.text, lang));
      // The unit gets a raw pointer while trees_ keeps ownership. Growing trees_ moves the
      // unique_ptrs but not the trees they point to, so pointers taken in earlier rounds stay
      // valid.
      units.push_back({d.uri, d.tier, trees_.back().get()});
    }
    // Without a library the index is given a null one and resolves over docs alone. The same
    // happens when the library is wanted but cannot be loaded, which is why the tests check
    // sharedLibrary() before they build a World.
    auto lib = withLibrary ? sharedLibrary() : nullptr;
    index_ = std::make_unique<sema::Index>(std::move(units), lib ? lib->index : nullptr);
  }

  // Takes the first match in the order of allNodes(), and gives null when no node named "probe"
  // passes the declaredName check.
  const sema::Node* probe() const {
    for (const sema::Node* n : index_->allNodes())
      if (n->name == "probe" && n->declaredName) return n;
    return nullptr;
  }

  // Looks up the probe's first specialisation the way its operator calls for, then flattens the
  // result into strings. Later specialisations on the same element are ignored.
  Resolved resolveProbe() const {
    const sema::Node* p = probe();
    // The marker goes into qname because the table test prints qname when outcomes differ, so a
    // case that expected a resolution shows that its text had no usable probe.
    if (!p || p->decl->specs.empty()) return {Outcome::Unresolved, "<no probe>", ""};
    const auto& spec = p->decl->specs.front();
    // Subsetting, redefinition and reference name a feature, so they take the feature lookup;
    // typings such as "part probe : A" take the ordinary one. In "attribute probe :>> mass" the
    // target is an inherited feature, found through the general types of the owner.
    const bool feature = spec.op == syntax::SpecOp::Subsets || spec.op == syntax::SpecOp::Redefines ||
                         spec.op == syntax::SpecOp::References;
    const syntax::Tree& tree = *p->unit->tree;
    // Both lookups start from the parent, the scope that holds the probe, not from the probe
    // itself. For "package P { part def A; part def B { part probe : A; } }" the search starts in
    // B and ends at P::A.
    sema::Resolution r = feature ? index_->resolveFeatureTarget(p->parent, tree, spec.ref)
                                 : index_->resolve(p->parent, tree, spec.ref);
    Resolved out{r.outcome, "", ""};
    // An unresolved or opaque result may carry no node, so the node is tested before its name and
    // unit are read.
    if (r.node) {
      out.qname = r.node->qname;
      out.uri = r.node->unit->uri;
    }
    return out;
  }

  const sema::Index& index() const { return *index_; }

 private:
  // Declared before index_ on purpose: members are destroyed in reverse order, so the index goes
  // first and its units never point at freed trees.
  std::vector<std::unique_ptr<syntax::Tree>> trees_;
  std::unique_ptr<sema::Index> index_;
};

constexpr auto kOpen = sema::Tier::Open;
constexpr auto kRetained = sema::Tier::Retained;

// One package with a public member, a private one, an alias and a nested package, so the import
// and visibility cases can share it. The tier cases load it under two URIs to create duplicates
// that only tier or URI can tell apart.
const char* kLib = "package Lib { part def A; private part def Hidden; alias AA for A; package Inner { part def Deep; } }";

// One row of the table: the documents to load, and what the probe in them must resolve to.
struct Case {
  const char* name;
  std::vector<Doc> docs;
  Outcome outcome;
  std::string qname;     // for Resolved
  std::string uri = "";  // checked when not empty
  // Loads the standard library as well; where it is unavailable the row is not run.
  bool library = false;
};

// Twenty members first: namespaces this large are searched through a name
// table, which must keep the same first match as a scan.
std::string withFillers(const std::string& head, const std::string& tail) {
  // The head must leave its package body open and the tail must close it, since F1 to F20 are
  // placed between them. With head "package P {" and tail "part def Z; }", Z becomes the
  // twenty-first member.
  std::string out = head;
  for (int i = 1; i <= 20; ++i) out += " part def F" + std::to_string(i) + ";";
  return out + " " + tail;
}

// Builds the table anew on each call. Rows mostly put the probe in m.sysml and the declarations it
// should or should not reach in the same or other documents.
std::vector<Case> cases() {
  const Doc lib{"file:///m/lib.sysml", kOpen, kLib};
  auto m = [](const char* text) { return Doc{"file:///m/m.sysml", kOpen, text}; };
  auto big = [](const std::string& uri, const std::string& head, const std::string& tail) {
    return Doc{uri, kOpen, withFillers(head, tail)};
  };
  // Unresolved and Opaque are separate expectations. A name that is searched for and not found is
  // Unresolved, as in "part probe : Nowhere". When the search depends on something that itself
  // failed to resolve, the answer is Opaque: after "private import Nowhere::*", X might have come
  // from that import, and in "x.y" the type of x is unknown, so nothing can be said about y. The
  // qualified name given is that of the element reached, not the path written, so Lib::AA expects
  // Lib::A.
  return {
      {"large namespace: a short name before a later declared name",
       {big("file:///m/m.sysml", "package P {", "part def <S> Long; part def S; part probe : S; }")},
       Outcome::Resolved, "P::Long"},
      {"large namespace: a private member invisible from outside",
       {m("package M { part probe : Big::H; }"), big("file:///m/big.sysml", "package Big {", "private part def H; }")},
       Outcome::Unresolved, ""},
      {"large namespace: a private member visible inside",
       {big("file:///m/m.sysml", "package Big {", "private part def H; part def B { part probe : H; } }")},
       Outcome::Resolved, "Big::H"},
      {"large namespace split over files",
       {m("package P { part probe : Z; }"), big("file:///m/p2.sysml", "package P {", "part def Z; }")},
       Outcome::Resolved, "P::Z"},
      {"global namespace: a short name before a later declared name",
       {m("package M { part probe : G::A; }"),
        Doc{"file:///m/g.sysml", kOpen, "package <G> First { part def A; } package G { part def B; }"}},
       Outcome::Resolved, "First::A"},
      {"owned member", {m("package P { part def A; part probe : A; }")}, Outcome::Resolved, "P::A"},
      {"outer namespace", {m("package P { part def A; part def B { part probe : A; } }")}, Outcome::Resolved, "P::A"},
      {"inner shadows outer", {m("package P { part def A; package Q { part def A; part probe : A; } }")},
       Outcome::Resolved, "P::Q::A"},
      {"qualified name", {m("package P { package Q { part def A; } part probe : Q::A; }")}, Outcome::Resolved,
       "P::Q::A"},
      {"global across documents", {m("package M { part probe : Lib::A; }"), lib}, Outcome::Resolved, "Lib::A"},
      {"wildcard import", {m("package M { private import Lib::*; part probe : A; }"), lib}, Outcome::Resolved,
       "Lib::A"},
      {"membership import", {m("package M { private import Lib::A; part probe : A; }"), lib}, Outcome::Resolved,
       "Lib::A"},
      {"owned before imported", {m("package M { private import Lib::*; part def A; part probe : A; }"), lib},
       Outcome::Resolved, "M::A"},
      {"private member invisible from outside", {m("package M { part probe : Lib::Hidden; }"), lib},
       Outcome::Unresolved, ""},
      {"private member not imported", {m("package M { private import Lib::*; part probe : Hidden; }"), lib},
       Outcome::Unresolved, ""},
      {"private member visible inside", {m("package P { private part def H; part def B { part probe : H; } }")},
       Outcome::Resolved, "P::H"},
      {"re-export through a public import",
       {m("package M { private import Re::*; part probe : A; }"), lib,
        Doc{"file:///m/re.sysml", kOpen, "package Re { public import Lib::*; }"}},
       Outcome::Resolved, "Lib::A"},
      {"no re-export through a private import",
       {m("package M { private import Re::*; part probe : A; }"), lib,
        Doc{"file:///m/re.sysml", kOpen, "package Re { private import Lib::*; }"}},
       Outcome::Unresolved, ""},
      {"recursive import", {m("package M { private import Lib::**; part probe : Deep; }"), lib}, Outcome::Resolved,
       "Lib::Inner::Deep"},
      {"import all", {m("package M { private import all Lib::*; part probe : A; }"), lib}, Outcome::Resolved,
       "Lib::A"},
      {"alias", {m("package M { part probe : Lib::AA; }"), lib}, Outcome::Resolved, "Lib::A"},
      {"short name", {m("package P { part def <S> Long; part probe : S; }")}, Outcome::Resolved, "P::Long"},
      {"quoted name", {m("package P { part def 'Fuel Tank'; part probe : 'Fuel Tank'; }")}, Outcome::Resolved,
       "P::Fuel Tank"},
      {"split package", {m("package P { part probe : A; }"), Doc{"file:///m/p2.sysml", kOpen, "package P { part def A; }"}},
       Outcome::Resolved, "P::A"},
      {"open wins over retained",
       {m("package M { part probe : Lib::A; }"), Doc{"file:///a/lib.sysml", kRetained, kLib},
        Doc{"file:///z/lib.sysml", kOpen, kLib}},
       Outcome::Resolved, "Lib::A", "file:///z/lib.sysml"},
      {"smaller URI wins within a tier",
       {m("package M { part probe : Lib::A; }"), Doc{"file:///b/lib.sysml", kOpen, kLib},
        Doc{"file:///a/lib.sysml", kOpen, kLib}},
       Outcome::Resolved, "Lib::A", "file:///a/lib.sysml"},
      {"inherited feature through two levels",
       {m("package P { part def A { attribute mass; } part def B :> A; part def C :> B { attribute probe :>> mass; } }")},
       Outcome::Resolved, "P::A::mass"},
      {"redefinition finds the general type's feature",
       {m("package P { part def Car { attribute mass; } part def Sports :> Car { attribute mass; "
          "part def Inner :> Car { attribute probe :>> mass; } } }")},
       Outcome::Resolved, "P::Car::mass"},
      {"feature chain through typings",
       {m("package P { part def H { attribute c; } part def W { part hub : H; } part def V { part w : W; } "
          "part v : V; ref probe :> v.w.hub.c; }")},
       Outcome::Resolved, "P::H::c"},
      {"feature of a conjugated port type",
       {m("package P { port def FP { in item fuel; } part def E { port fp : ~FP; } part e : E; "
          "ref probe :> e.fp.fuel; }")},
       Outcome::Resolved, "P::FP::fuel"},
      {"subsetting an inherited usage through typing",
       {m("package P { part def E { part d; } part def V { part e : E; } part def S :> V { part probe :>> e; } }")},
       Outcome::Resolved, "P::V::e"},
      {"specialisation cycle terminates",
       {m("package P { part def A :> B; part def B :> A; part def C :> A { attribute probe :>> zz; } }")},
       Outcome::Unresolved, ""},
      {"unresolved import makes names opaque", {m("package M { private import Nowhere::*; part probe : X; }")},
       Outcome::Opaque, ""},
      {"unresolved first segment", {m("package M { part probe : Nowhere; }")}, Outcome::Unresolved, ""},
      {"missing later segment", {m("package M { part probe : Lib::Nope; }"), lib}, Outcome::Unresolved, ""},
      {"features of an unresolved type are opaque", {m("package P { part x : Nowhere; ref probe :> x.y; }")},
       Outcome::Opaque, ""},
      {"library through an import", {m("package M { private import ScalarValues::*; attribute probe : Real; }")},
       Outcome::Resolved, "ScalarValues::Real", "", true},
      {"library qualified through re-exports", {m("package M { attribute probe : ISQ::MassValue; }")},
       Outcome::Resolved, "ISQBase::MassValue", "", true},
      {"inherited library feature through an implicit supertype",
       {m("package P { part def V { part probe :>> start; } }")}, Outcome::Resolved, "Parts::Part::start", "", true},
      {"import all sees private imports",
       {m("package P { package P1 { part def A; } package P2 { private import P1::*; } "
          "package P4 { public import all P2::*; part probe : A; } }")},
       Outcome::Resolved, "P::P1::A"},
      {"an expose imports into its view",
       {m("package P { part p1; view def V; view v : V { expose P::*; part probe :> p1; } }")}, Outcome::Resolved,
       "P::p1"},
      {"an import target through an earlier import",
       {m("package M { private import Lib::*; private import Inner::*; part probe : Deep; }"), lib}, Outcome::Resolved,
       "Lib::Inner::Deep"},
      {"a membership import of an alias keeps the alias's name",
       {m("package M { private import Lib::AA; part probe : AA; }"), lib}, Outcome::Resolved, "Lib::A"},
      {"a redefinition never names itself",
       {m("package P { part driver; occurrence def I { ref part probe :>> driver; } }")}, Outcome::Resolved, "P::driver"},
      {"a global name skips the enclosing scopes",
       {m("package P { part def A; package Q { part def A; part probe : $::P::A; } }")}, Outcome::Resolved, "P::A"},
      {"a global name is not found in an enclosing scope", {m("package P { part def A; part probe : $::A; }")},
       Outcome::Unresolved, ""},
      {"a global name across documents", {m("package M { part probe : $::Lib::A; }"), lib}, Outcome::Resolved,
       "Lib::A"},
      {"a global name into the library", {m("package M { part probe : $::Objects::Object; }")}, Outcome::Resolved,
       "Objects::Object", "", true},
      {"workspace declaration wins over the library",
       {m("package M { part probe : ScalarValues::Real; }"),
        Doc{"file:///m/sv.sysml", kOpen, "package ScalarValues { part def Real; }"}},
       Outcome::Resolved, "ScalarValues::Real", "file:///m/sv.sysml", true},
  };
}

// Turns an outcome into a word, both for readable failures and for the answer strings compared in
// the lookup order test.
const char* outcomeName(Outcome o) {
  switch (o) {
    case Outcome::Resolved: return "resolved";
    case Outcome::Unresolved: return "unresolved";
    case Outcome::Opaque: return "opaque";
  }
  // Reached only by a value that is none of the enumerators; the switch returns for each of them.
  return "?";
}

// Runs each row in a World of its own, so no lookup can be helped or disturbed by an earlier row.
TEST(Resolution, Table) {
  auto all = cases();
  // A floor on the number of rows, so the loop below cannot pass by having little or nothing to
  // run.
  EXPECT_GE(all.size(), 30u);
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    // A missing library skips only this row and lets the rest run. Under CI it is reported as a
    // failure, so the library rows cannot drop out unnoticed there.
    if (c.library && !sharedLibrary()) {
      if (std::getenv("CI")) ADD_FAILURE() << "the corpus's sysml.library is missing under CI";
      continue;
    }
    World w(c.docs, c.library);
    Resolved r = w.resolveProbe();
    // STREQ compares the characters rather than the pointers, and a mismatch prints words such as
    // "opaque" instead of numbers.
    EXPECT_STREQ(outcomeName(r.outcome), outcomeName(c.outcome)) << r.qname;
    // The name and document are compared only for rows that expect a resolution; for the others
    // the outcome is the whole answer.
    if (c.outcome == Outcome::Resolved) {
      EXPECT_EQ(r.qname, c.qname);
      if (!c.uri.empty()) {
        EXPECT_EQ(r.uri, c.uri);
      }
    }
  }
}

// Checks the table of implicit supertypes against the real library, so an entry whose general type
// is renamed or missing there fails under its own phrase.
TEST(Resolution, EveryImplicitSupertypeIsInTheLibrary) {
  SYSML_LS_REQUIRE_LIBRARY();
  // With no workspace documents, nothing but the library can answer these lookups.
  World w({}, true);
  for (const auto& entry : sema::implicitSupertypes()) {
    SCOPED_TRACE(std::string(entry.phrase));
    sema::Resolution r = w.index().resolveQualified(entry.general);
    // ASSERT rather than EXPECT, because the next lines dereference r.node. The first entry that
    // fails therefore ends the test.
    ASSERT_EQ(r.outcome, Outcome::Resolved) << entry.general;
    // The entry must be the element's own qualified name, not a path through a re-export.
    // ISQ::MassValue, for instance, resolves to ISQBase::MassValue and would fail here.
    EXPECT_EQ(r.node->qname, entry.general);
    EXPECT_EQ(r.node->unit->tier, sema::Tier::Library);
  }
}

// Within one workspace state, what a reference resolves to never depends on
// what was looked up before it: each set of documents is resolved forwards
// on one index and backwards on another, and each reference of m.sysml must
// land on the same element both times.
TEST(Resolution, AnswersDoNotDependOnWhatWasLookedUpBefore) {
  struct OrderCase {
    const char* name;
    std::vector<Doc> docs;
    bool library = false;
  };
  // Each set has import cycles or several files in one package, where a partial result remembered
  // midway could change a later answer. In the first, A and B import each other and X is declared
  // in both C and D; the test does not say which X wins, only that the order of lookups must not
  // decide it.
  const std::vector<OrderCase> cases = {
      {"two packages importing each other, and one name in two others",
       {{"file:///m/m.sysml", kOpen, "package M { part pa : A::X; part pb : B::X; part pc : A::Y; }"},
        {"file:///m/ab.sysml", kOpen,
         "package A { public import B::*; public import C::*; } package B { public import A::*; public import D::*; }"},
        {"file:///m/cd.sysml", kOpen, "package C { part def X; part def Y; } package D { part def X; }"}}},
      {"a merge group whose files import each other's packages",
       {{"file:///m/m.sysml", kOpen, "package M { private import Q::*; part a : T1; part b : Q::T2; part c : T0; }"},
        {"file:///m/q1.sysml", kOpen, "package Q { public import L1::*; public import Q::*; }"},
        {"file:///m/q2.sysml", kOpen, "package Q { public import L2::*; public import L0::*; }"},
        {"file:///m/l.sysml", kOpen,
         "package L0 { part def T0; } package L1 { public import Q::*; part def T1; } package L2 { part def T2; }"}}},
      {"the library through importers of one merge group",
       {{"file:///m/m.sysml", kOpen,
         "package Q { private import P::*; attribute m : MassValue; attribute r : Real; part x : Nope; }"},
        {"file:///m/a.sysml", kOpen, "package Q { private import ISQ::*; }"},
        {"file:///m/c.sysml", kOpen, "package Q { private import ISQ::*; private import ScalarValues::*; }"}},
       true},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.library && !sharedLibrary()) {
      if (std::getenv("CI")) ADD_FAILURE() << "the corpus's sysml.library is missing under CI";
      continue;
    }
    // Builds a new World on each call, so nothing remembered in one direction can reach the other.
    // It returns strings only, because the nodes die with that World.
    auto answers = [&](bool backwards) {
      World w(c.docs, c.library);
      std::vector<std::pair<const sema::Node*, std::string>> out;
      // Keeps the elements of m.sysml that have a specialisation, which are the references to
      // resolve; their answers are filled in below.
      for (const sema::Node* n : w.index().allNodes())
        if (n->unit->uri == "file:///m/m.sysml" && n->decl && !n->decl->specs.empty()) out.push_back({n, ""});
      // Reversed before any lookup is made, since the order of lookups is the one thing that
      // differs between the two runs.
      if (backwards) std::reverse(out.begin(), out.end());
      for (auto& [n, answer] : out) {
        // The ordinary lookup is enough here, because the references in these documents are all
        // typings.
        sema::Resolution r = w.index().resolve(n->parent, *n->unit->tree, n->decl->specs.front().ref);
        // Gives text such as "pc -> resolved C::Y". The outcome is part of it, so a change from
        // unresolved to opaque also counts as a difference.
        answer = n->name + " -> " + outcomeName(r.outcome) + (r.node ? " " + r.node->qname : "");
      }
      std::vector<std::string> sorted;
      for (auto& [n, answer] : out) sorted.push_back(answer);
      // Sorting removes the order of the run, leaving only differences in the answers themselves.
      std::sort(sorted.begin(), sorted.end());
      return sorted;
    };
    const auto forwards = answers(false);
    // Each set has exactly three references in m.sysml. Without this check two empty lists would
    // compare equal and the test would prove nothing.
    EXPECT_EQ(forwards.size(), 3u);
    EXPECT_EQ(forwards, answers(true));
  }
}

// What the library resolves inside itself is remembered across workspace
// states only while no workspace top-level name or short name is also one
// of the library's: such a name is found first from the library's own
// scopes, or joins a library package's merge group.
TEST(Resolution, LibraryMemosAreSharedOnlyWhileNothingShadowsTheLibrary) {
  SYSML_LS_REQUIRE_LIBRARY();
  struct ShadowCase {
    const char* name;
    std::string text;
    bool shared;
  };
  // Only top-level names count, so ISQ and ScalarValues nested inside Mine leave the memos shared.
  // The last rows pair names and short names both ways, as either kind in the workspace can
  // collide with either kind in the library.
  const std::vector<ShadowCase> cases = {
      {"no workspace document", "", true},
      {"names of its own", "package Mine { package ISQ; part def ScalarValues; } part def Other;", true},
      {"a library package reopened", "package ISQ { attribute def Extra; }", false},
      {"a package the large one re-exports reopened", "package ISQBase;", false},
      {"a top-level definition named like a library package", "part def ScalarValues;", false},
      {"a short name equal to a library package's name", "package <ISQ> Mine;", false},
      {"a name equal to a library package's short name", "package USCU;", false},
      {"a short name equal to a library package's short name", "package <USCU> Mine;", false},
  };
  for (const ShadowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Doc> docs;
    // An empty text means no document at all, not an empty one.
    if (!c.text.empty()) docs.push_back({"file:///m/m.sysml", kOpen, c.text});
    World w(docs, true);
    // Asked before any lookup, so the answer depends on the declared names alone.
    EXPECT_EQ(w.index().sharesLibraryMemos(), c.shared);
  }
}

// Pins the library the other tests rely on: its number of files, that they parse without syntax
// diagnostics, and the scheme of their URIs.
TEST(Resolution, LibraryLoadsEveryFile) {
  SYSML_LS_REQUIRE_LIBRARY();
  auto lib = sharedLibrary();
  // An exact count, so a library with files added or removed needs this number changed with it.
  EXPECT_EQ(lib->docs.size(), 94u);
  EXPECT_EQ(lib->syntaxDiagnostics, 0u);
  // Library units must carry the library's own URI scheme, which keeps them distinct from the file
  // URIs of workspace documents.
  for (const auto& u : lib->index->units()) EXPECT_TRUE(u->uri.starts_with(analysis::kLibraryScheme)) << u->uri;
}

}  // namespace
}  // namespace sysmlls::testing
