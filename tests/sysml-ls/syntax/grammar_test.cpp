// The grammar families beyond the namespace level, definitions and usages:
// connections, actions, states, requirements and views, and KerML. Valid
// inputs are compared as S-expression dumps; each family also has broken
// inputs whose error lands on the construct's line while the following
// member is still read.
#include "syntax/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "support/parse_cases.h"
#include "syntax/line_map.h"
#include "syntax/sexpr.h"

namespace sysmlls::syntax {
namespace {

// The connected features land in one (ends ...) group in source order, whether to, =, then or
// commas in parentheses join them. Names and multiplicities written on an end are read but not
// dumped: `connect [0..1] x ::> a.p to [1] b;` gives (ends a.p b), with the referenced feature and
// not x. A multiplicity on the binding itself does show, as the [1] of `binding [1] bind ...`. The
// type follows the ends in the dump, although the text has it first.
TEST(Grammar, ConnectionsInterfacesAllocationsFlowsMessages) {
  const ParseCase cases[] = {
      {"connection def with ends", "connection def C { end part b : T; end port p : P; end q : Q; }",
       "(connection-def C (part end b (: T)) (port end p (: P)) (_ end q (: Q)))"},
      {"typed connection", "connection c : C connect a.p to b.q;", "(connection c (ends a.p b.q) (: C))"},
      {"unnamed typed connection", "connection : C connect a to b;", "(connection (ends a b) (: C))"},
      {"bare connect", "connect a to b;", "(connection (ends a b))"},
      {"n-ary connect", "connect (a, b, c);", "(connection (ends a b c))"},
      {"ends with references and multiplicities", "connect [0..1] x ::> a.p to [1] b;",
       "(connection (ends a.p b))"},
      {"unnamed interface with multiplicities and named ends", "interface connect [1] w ::> a.p to [1] h ::> b.q;",
       "(interface (ends a.p b.q))"},
      {"unnamed allocation with a multiplicity", "allocation allocate [1] a to b;", "(allocation (ends a b))"},
      {"connect on the next line", "connection c : C\n  connect a to b;", "(connection c (ends a b) (: C))"},
      {"bind", "bind a = b;", "(binding (ends a b))"},
      {"named binding", "binding n bind a.x = b;", "(binding n (ends a.x b))"},
      {"binding with multiplicities", "binding [1] bind [0..*] base.edges = [0..*] be;",
       "(binding (ends base.edges be) [1])"},
      {"succession", "first a then b;", "(succession (ends a b))"},
      {"named succession", "succession s first a then b;", "(succession s (ends a b))"},
      {"succession with end multiplicities", "succession s first [1] a then [*] b;",
       "(succession s (ends a b))"},
      {"interface def with default ends", "interface def I { end p : P; end q : Q; }",
       "(interface-def I (_ end p (: P)) (_ end q (: Q)))"},
      {"typed interface", "interface i : I connect a.p to b.q;", "(interface i (ends a.p b.q) (: I))"},
      {"interface by its ends", "interface a.p to b.q;", "(interface (ends a.p b.q))"},
      {"allocate", "allocate a to b;", "(allocation (ends a b))"},
      {"typed allocation", "allocation x : A allocate a to b;", "(allocation x (ends a b) (: A))"},
      {"allocation def", "allocation def A { end l : L; end p : P; }",
       "(allocation-def A (_ end l (: L)) (_ end p (: P)))"},
      {"flow of from to", "flow of T from a.x to b.y;", "(flow (of T) (ends a.x b.y))"},
      {"typed flow", "flow f : F from a to b;", "(flow f (ends a b) (: F))"},
      {"flow by its ends", "flow a.x to b.y;", "(flow (ends a.x b.y))"},
      {"flow of a declared payload", "flow of p : T [1] from a to b;", "(flow (of T) (ends a b))"},
      {"succession flow", "succession flow s of T from a to b;", "(succession-flow s (of T) (ends a b))"},
      {"flow def", "flow def F;", "(flow-def F)"},
      {"message", "message m of P from a to b;", "(message m (of P) (ends a b))"},
      {"message without ends", "message m of P;", "(message m (of P))"},
      {"message payload with multiplicity", "message m of Publish[1];", "(message m (of Publish))"},
      {"message by its ends", "message a.e to b.f;", "(message (ends a.e b.f))"},
  };
  // Without a language argument the texts are read as SysML. The whole dump is compared as a
  // string, so the order of its parts and the blanks between them count too.
  expectCleanParses(cases);
}

// Expressions are dumped in braces as prefix trees, members in parentheses. A chain therefore
// looks different by place: as an expression a.b.ok becomes (. (. a b) ok), while an end keeps it
// as a.p. A part that is left out gets no placeholder: `send x via p to q;` gives three groups,
// `send new S(1) to q;` only two.
TEST(Grammar, Actions) {
  // What follows the condition decides what an if is: `if c {` is an if node, `if g then x;` a
  // transition, and `if x > 0 ? 1 else 2` the result expression of a calc. An else-if chain is
  // flat, with all conditions before all bodies: {c} {d} and then the actions a, b and e. The
  // until condition also comes before the body it follows in the text. Likewise `then b;` is a
  // node of its own with an end, but `then action b { }` is an action that carries the then mark.
  const ParseCase cases[] = {
      {"parameters", "action def A { in x : X; out y : Y; }", "(action-def A (_ in x (: X)) (_ out y (: Y)))"},
      {"control nodes", "fork; join j; merge m; decide;", "(fork) (join j) (merge m) (decide)"},
      {"send", "send x via p to q;", "(send {x} {p} {q})"},
      {"send an instance", "send new S(1) to q;", "(send {(new S 1)} {q})"},
      {"accept a typed payload", "accept s : Sig via p;", "(accept (of Sig) {p})"},
      {"accept a signal", "accept Sig;", "(accept (of Sig))"},
      {"accept at", "accept at t;", "(accept {t})"},
      {"accept after", "accept after 5 [s];", "(accept {([] 5 s)})"},
      {"accept when", "accept when c;", "(accept {c})"},
      {"named accept", "action trigger accept s : S via p;", "(accept trigger (of S) {p})"},
      {"assign", "assign x := 1;", "(assign {x} {1})"},
      {"assign a chain", "assign a.b := a.b + 1;", "(assign {(. a b)} {(+ (. a b) 1)})"},
      {"terminate", "terminate;", "(terminate)"},
      {"terminate an occurrence", "terminate p.w;", "(terminate {(. p w)})"},
      {"then terminate", "action a; then terminate;", "(action a) (terminate then)"},
      {"if else if else", "if c { action a; } else if d { action b; } else { action e; }",
       "(if {c} {d} (action a) (action b) (action e))"},
      {"while", "while c { action a; }", "(while {c} (action a))"},
      {"loop until", "loop { action a; } until c;", "(loop {c} (action a))"},
      {"loop with a named body", "loop action charging { action a; }", "(loop (action a))"},
      {"for", "for i in 1..3 { action a; }", "(for {(.. 1 3)} (action a))"},
      {"typed for variable", "for i : Integer in xs { }", "(for {xs})"},
      {"initial node", "first x;", "(first (ends x))"},
      {"then target", "action a; then b;", "(action a) (then (ends b))"},
      {"then a member", "then action b { }", "(action then b)"},
      {"then an event", "then event occurrence e;", "(event-occurrence then e)"},
      {"guarded succession", "if g then x;", "(transition (ends x) {g})"},
      {"guarded succession on a chain", "if a.b.ok then shoot;", "(transition (ends shoot) {(. (. a b) ok)})"},
      {"default succession", "else x;", "(transition (ends x))"},
      {"conditional result expression", "calc def F { in x : Real; if x > 0 ? 1 else 2 }",
       "(calc-def F (_ in x (: Real)) (expr (if (> x 0) 1 2)))"},
  };
  // Several rows hold more than one top-level member; their dumps follow each other with one blank
  // between, as in "(action a) (terminate then)".
  expectCleanParses(cases);
}

// A transition gathers its source and target into the ends, wherever they stand in the text.
// `transition first s accept e via p if g do a then t;` gives the payload (of e), the ends s and
// t, the port {p}, the guard {g} and last the effect. Without a source only the target is left, as
// in `accept e then t;`. That closing then is what makes a transition of it: `accept when c;`
// among the actions stays an accept node.
TEST(Grammar, StatesCalculationsConstraints) {
  // A bare `entry;` gives (entry), and an entry with a declared action gives (entry-action a ...).
  // `do send` shows just the send node, without a trace of do. An expression that ends a body
  // without a semicolon is the result: `x * 2 }` gives (expr (* x 2)). The parallel mark is dumped
  // before the name, although the text has it after.
  const ParseCase cases[] = {
      {"parallel state def", "state def S parallel { state a; state b; }",
       "(state-def parallel S (state a) (state b))"},
      {"entry then", "state def S { entry; then off; state off; }",
       "(state-def S (entry) (then (ends off)) (state off))"},
      {"entry action with a body", "entry action a { action b; }", "(entry-action a (action b))"},
      {"do send", "do send s via p;", "(send {s} {p})"},
      {"exit by reference", "exit a;", "(exit-action a)"},
      {"typed do action", "do action d : D;", "(do-action d (: D))"},
      {"named transition", "transition t first a then b;", "(transition t (ends a b))"},
      {"transition to done", "transition first a then done;", "(transition (ends a done))"},
      {"transition with trigger, guard and effect", "transition first s accept e via p if g do a then t;",
       "(transition (of e) (ends s t) {p} {g} (effect a))"},
      {"transition with a send effect", "transition t first s do send x to y then u;",
       "(transition t (ends s u) (send {x} {y}))"},
      {"target transition", "state s; accept e then t;", "(state s) (transition (of e) (ends t))"},
      {"target transition with when", "accept when x > 1 then t;", "(transition (ends t) {(> x 1)})"},
      {"calc with return and result", "calc def F { in x : Real; return r : Real; x * 2 }",
       "(calc-def F (_ in x (: Real)) (_ return r (: Real)) (expr (* x 2)))"},
      {"constraint def", "constraint def C { in x : Real; x > 0 }",
       "(constraint-def C (_ in x (: Real)) (expr (> x 0)))"},
      {"assert not constraint", "assert not constraint c { x > 0 }", "(assert-constraint not c (expr (> x 0)))"},
      {"assume with metadata", "assume #goal constraint c;", "(assumption assume #goal c)"},
  };
  // `entry; then off; state off;` also shows that a then may name a state declared only later: the
  // dump keeps the name as written.
  expectCleanParses(cases);
}

// Words that give a member its role become marks on the kind of member they imply: `require
// constraint` gives (constraint require ...), and `frame c;` gives (concern frame c) although the
// text never says concern. In contrast, `verify R;` has a head of its own, verify-requirement.
TEST(Grammar, RequirementsCasesViewsMetadata) {
  // An expose keeps its wildcard as part of the name, P::* or Q::**, while a filter in brackets
  // becomes an expression: R[@S] gives R {(@ S)}. `render asTreeDiagram;` refers to a rendering
  // and gives a render node; `render rendering r : R;` declares one and gives a rendering node.
  // The locale row needs no semicolon, and neither the locale nor the comment text reaches the
  // dump.
  const ParseCase cases[] = {
      {"subject and require", "requirement def R { subject v : V; require constraint { x > 0 } }",
       "(requirement-def R (subject v (: V)) (constraint require (expr (> x 0))))"},
      {"unnamed subject", "requirement r { subject; }", "(requirement r (subject))"},
      {"actor and stakeholder", "use case def U { actor a : A; stakeholder s : S; }",
       "(use-case-def U (actor a (: A)) (stakeholder s (: S)))"},
      {"objective with verify", "verification def V { objective { verify R; } }",
       "(verification-def V (objective (verify-requirement R)))"},
      {"frame", "viewpoint def VP { frame c; }", "(viewpoint-def VP (concern frame c))"},
      {"not satisfy", "not satisfy r by p;", "(satisfy-requirement not r (by p))"},
      {"views", "view def V { expose P::*; expose Q::**; expose R[@S]; filter @T; render asTreeDiagram; }",
       "(view-def V (expose P::*) (expose Q::**) (expose R {(@ S)}) (filter (@ T)) (render asTreeDiagram))"},
      {"render a rendering", "view v { render rendering r : R; }", "(view v (rendering r (: R)))"},
      {"metadata def with body", "metadata def M { attribute a : String; }",
       "(metadata-def M (attribute a (: String)))"},
      {"feature is a name", "attribute feature : Real;", "(attribute feature (: Real))"},
      {"bare locale comment", "locale \"en_US\" /* c */", "(comment)"},
  };
  // The row that uses feature as a name depends on the SysML default, since KerML reserves that
  // word.
  expectCleanParses(cases);
}

// A relationship declaration takes its head from the inner word and its name from the outer one:
// `specialization S subclassifier A specializes B;` gives (subclassifier S (ends A B)). The two
// sides become the ends in source order. Symbol and word forms dump alike, so `:>` and
// `specializes` both lead to plain ends. Written on a type or feature instead, the same kind of
// relationship becomes a child of it, as in (class C (disjoint D) ...).
TEST(Grammar, KerML) {
  // Long rows are adjacent literals that the compiler joins, so the blank that opens a continued
  // dump line is the separator between two members. In the cross feature row everything between
  // end and feature is read without a trace in the dump. The body of x.{...} is dumped as an
  // ellipsis, so that row proves that it parses cleanly but not what is in it.
  const ParseCase cases[] = {
      {"assoc struct", "assoc struct A { end feature a : T; }", "(assoc-struct A (feature end a (: T)))"},
      {"type relationships", "class C disjoint from D unions E intersects F differences G;",
       "(class C (disjoint D) (unions E) (intersects F) (differences G))"},
      {"chains", "feature f chains a.b;", "(feature f (chains a.b))"},
      {"featured by", "member feature x featured by C;", "(feature member x (featured-by C))"},
      {"inverse of", "feature y inverse of z;", "(feature y (inverse z))"},
      {"sufficient class", "class all C;", "(class all C)"},
      {"relationship declarations",
       "specialization S subclassifier A specializes B; subtype A :> B; featuring F of y by C; disjoining d disjoint A from B;",
       "(subclassifier S (ends A B)) (subtype (ends A B)) (featuring F (ends y C)) (disjoint d (ends A B))"},
      {"more relationship declarations",
       "specialization subset a.b subsets c; redefinition x :>> y; typing f typed by T; typing g : U;"
       " conjugation c conjugate P ~ Q; conjugate R conjugates S; inverting inverse a of b; inverse c.d of e;"
       " featuring x by Y; specialization <s> sub subtype A specializes B { doc /* d */ }",
       "(subset (ends a.b c)) (redefinition (ends x y)) (typing (ends f T)) (typing (ends g U))"
       " (conjugate c (ends P Q)) (conjugate (ends R S)) (inverse (ends a b)) (inverse (ends c.d e))"
       " (featuring (ends x Y)) (subtype <s> sub (ends A B) (doc))"},
      {"connector", "connector c : C from a to b;", "(connector c (ends a b) (: C))"},
      {"connector by its ends", "connector a.x to b;", "(connector (ends a.x b))"},
      {"n-ary connector", "connector (a, b, c);", "(connector (ends a b c))"},
      {"binding of", "binding b of x = y;", "(binding b (ends x y))"},
      {"binding by its ends", "binding r.p = that;", "(binding (ends r.p that))"},
      {"succession first", "succession s first a then b;", "(succession s (ends a b))"},
      {"succession by its ends", "succession a then b;", "(succession (ends a b))"},
      {"flow", "flow f of T from a to b; flow a.y to b.x;", "(flow f (of T) (ends a b)) (flow (ends a.y b.x))"},
      {"steps and expressions", "step s : S; expr e { 1 } bool b { true } inv { true }",
       "(step s (: S)) (expr e (expr 1)) (bool b (expr true)) (inv (expr true))"},
      {"multiplicity", "multiplicity m [1..2];", "(multiplicity m [(.. 1 2)])"},
      {"end with a cross feature",
       "end happensWhile [1..*] subsets t feature that : Occurrence redefines longer;",
       "(feature end that (: Occurrence) (:>> longer))"},
      {"expression body step", "feature c1 = x.{in xx; xx + 1};", "(feature c1 (= (. x {…})))"},
  };
  // The language has to be given here: under the SysML default, feature would be read as a name.
  expectCleanParses(cases, Language::KerML);
}

// Unlike a ParseCase, this does not fix the whole tree: the shape that the broken member itself
// leaves behind is not compared.
struct BrokenCase {
  const char* name;
  const char* text;
  unsigned line;          // the line of the first diagnostic
  // Looked up as a substring of the dump, so it must be spelled as dumpTree writes it, parentheses
  // included.
  const char* following;  // a member that must still be in the tree
  Language lang = Language::SysML;
};

// Each text breaks one construct and puts a sound member on the next line. The first diagnostic
// must point at the broken line, and the sound member must still appear in the dump, which shows
// that the parser resumed in time and did not swallow it.
TEST(Grammar, BrokenMembersKeepTheirSiblings) {
  const BrokenCase cases[] = {
      {"connect without a target", "part def A {\n  connect a to ;\n  part b;\n}", 1, "(part b)"},
      {"connect without to", "part def A {\n  connect a b;\n  part b;\n}", 1, "(part b)"},
      {"bind without =", "part def A {\n  bind a b;\n  part b;\n}", 1, "(part b)"},
      {"flow without a target", "part def A {\n  flow of T from a to;\n  part b;\n}", 1, "(part b)"},
      {"message without to", "part def A {\n  message m from a;\n  part b;\n}", 1, "(part b)"},
      {"succession without then", "action def A {\n  first a b;\n  action b;\n}", 1, "(action b)"},
      {"accept without payload", "action def A {\n  accept via p;\n  action b;\n}", 1, "(action b)"},
      {"assign without :=", "action def A {\n  assign x 1;\n  action b;\n}", 1, "(action b)"},
      {"if without body", "action def A {\n  if x action;\n  action b;\n}", 1, "(action b)"},
      {"for without in", "action def A {\n  for i 1..3 { }\n  action b;\n}", 1, "(action b)"},
      {"transition without target", "state def S {\n  transition first a then ;\n  state b;\n}", 1, "(state b)"},
      {"transition without then", "state def S {\n  transition first a accept e;\n  state b;\n}", 1,
       "(state b)"},
      {"expose without target", "view def V {\n  expose ;\n  part b;\n}", 1, "(part b)"},
      {"subject without type", "requirement def R {\n  subject v : ;\n  part b;\n}", 1, "(part b)"},
      {"connector without to", "class A {\n  connector c from a;\n  feature b;\n}", 1, "(feature b)",
       Language::KerML},
      {"unions without a type", "class A unions ;\nclass B;", 0, "(class B)", Language::KerML},
      {"subtype without its general", "subtype A :> ;\nclass B;", 0, "(class B)", Language::KerML},
      {"disjoint without from", "disjoining d disjoint A B;\nclass B;", 0, "(class B)", Language::KerML},
      {"a relationship word that does not fit", "conjugation c subtype A :> B;\nclass B;", 0, "(class B)",
       Language::KerML},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = parse(c.text, c.lang);
    // Has to come before front(), which is undefined on an empty list. A row without a diagnostic
    // ends the whole test here, so the rows after it do not run.
    ASSERT_FALSE(t->diagnostics.empty());
    // Diagnostics hold offsets, so the map is built from the tree's own text to turn them into
    // lines.
    LineMap lm(t->text);
    // Only the first diagnostic is tied to a line; further ones are allowed. This check does not
    // stop the row, so the sibling is still looked for when the line is wrong.
    EXPECT_EQ(lm.position(t->diagnostics.front().begin).line, c.line) << diagnosticsOf(*t);
    EXPECT_NE(dumpTree(*t).find(c.following), std::string::npos) << dumpTree(*t);
  }
}

}  // namespace
}  // namespace sysmlls::syntax
