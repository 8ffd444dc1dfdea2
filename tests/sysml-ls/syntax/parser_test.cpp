/*
 * Feeds SysML and KerML text to the parser and checks the tree and the syntax errors it returns.
 * The first tests are tables that put source text next to a bracketed tree dump, so a change in
 * the grammar or in the dump format shows up as a string difference. The error tests compare
 * diagnostics as exact text with zero-based line and column, and check how much of the tree
 * survives recovery. Stress tests then hold the parser to its depth limit and its cap on
 * diagnostics. The tests over the corpus skip themselves when its files are absent.
 */
#include "syntax/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "support/corpus.h"
#include "support/engine_rules.h"
#include "support/parse_cases.h"
#include "syntax/line_map.h"
#include "syntax/sexpr.h"

namespace sysmlls::syntax {
namespace {

// The dump gives the kind of member first, then its modifiers, then name and parts, so 'private
// import ISQ::*;' becomes '(import private ISQ::*)'. The text of comments, docs and
// representations is left out, as are locale and language, so these rows cannot notice a change in
// them. A dependency without 'from' still gets a from list: 'dependency A to B;' yields '(from
// A)'.
TEST(Parser, NamespaceLevel) {
  const ParseCase cases[] = {
      {"empty package", "package P;", "(package P)"},
      {"package body", "package P { package Q { } }", "(package P (package Q))"},
      {"quoted package name", "package 'My Pkg' {}", "(package 'My Pkg')"},
      {"library package", "library package L {}", "(package library L)"},
      {"standard library package", "standard library package S {}", "(package standard library S)"},
      {"short name", "package <P1> Pkg;", "(package <P1> Pkg)"},
      {"import without visibility", "import X;", "(import X)"},
      {"import members", "private import ISQ::*;", "(import private ISQ::*)"},
      {"recursive import", "public import A::B::**;", "(import public A::B::**)"},
      {"import all", "import all A::*;", "(import all A::*)"},
      {"quoted import", "import 'P::*';", "(import 'P::*')"},
      {"import with filter", "import P::*[@Safety];", "(import P::* {(@ Safety)})"},
      {"alias", "alias Car for Vehicles::Car;", "(alias Car Vehicles::Car)"},
      {"private alias", "private alias <C> Car for V::Car;", "(alias private <C> Car V::Car)"},
      {"bare comment", "/* c */", "(comment)"},
      {"named comment about", "comment C about A, B::C /* c */", "(comment C (about A) (about B::C))"},
      {"comment with locale", "comment locale \"en_US\" /* c */", "(comment)"},
      {"doc", "part def A { doc /* d */ }", "(part-def A (doc))"},
      {"rep", "rep language \"text\" /* d */", "(rep)"},
      {"named rep", "rep R language \"ocl\" /* d */", "(rep R)"},
      {"bare language", "action def A { language \"alf\" /* x = 1; */ }", "(action-def A (rep))"},
      {"dependency", "dependency from S to T;", "(dependency (from S) (to T))"},
      {"named dependency", "dependency N from A, B to C;", "(dependency N (from A B) (to C))"},
      {"dependency without from", "dependency A to B;", "(dependency (from A) (to B))"},
      {"package filter", "package V { filter @Safety; }", "(package V (filter (@ Safety)))"},
      {"prefix metadata on package", "#Lib package P;", "(package #Lib P)"},
      {"body metadata", "part def A { @Safety; }", "(part-def A (@ Safety))"},
      {"metadata with about", "metadata M about A, B;", "(metadata M (about A) (about B))"},
      {"named metadata usage", "metadata m : M about A;", "(metadata m M (about A))"},
      {"metadata body", "@Issue { priority = 1; }", "(@ Issue (_ priority (= 1)))"},
      {"public member", "public part def A;", "(part-def public A)"},
  };
  expectCleanParses(cases);
}

// Word and symbol forms of a relation must end in the same node: 'specializes B' and ':> B' both
// give '(:> B)' on a definition. On a usage the same symbol is a subsetting, dumped as '(subsets
// wheels)'. A usage written without a kind keyword gets '_' as its kind, so 'x : T;' gives '(_ x
// (: T))'.
TEST(Parser, DefinitionsAndUsages) {
  // The order in the dump need not follow the source: 'part p [1..n] : P;' shows the type before
  // the multiplicity. Some input leaves no trace at all. In 'end touches [0..*] item x : X [1];'
  // only x and its own '[1]' appear, and the argument names of 'new A(...)' are dropped.
  const ParseCase cases[] = {
      {"part def", "part def Vehicle;", "(part-def Vehicle)"},
      {"specializes symbol", "part def A :> B, C;", "(part-def A (:> B) (:> C))"},
      {"specializes word", "part def A specializes B;", "(part-def A (:> B))"},
      {"abstract variation", "abstract part def A; variation part def V;",
       "(part-def abstract A) (part-def variation V)"},
      {"individual def", "individual def Earth;", "(occurrence-def individual Earth)"},
      {"extended definition", "#Hazard def H;", "(#Hazard-def #Hazard H)"},
      {"attribute with value", "attribute mass : Real = 1500;", "(attribute mass (: Real) (= 1500))"},
      {"value with unit", "attribute m : Real = 1500 [kg];", "(attribute m (: Real) (= ([] 1500 kg)))"},
      {"default value", "attribute a default = 3;", "(attribute a (default 3))"},
      {"initial value", "attribute a := 3;", "(attribute a (:= 3))"},
      {"multiplicity", "part wheels : Wheel [4];", "(part wheels (: Wheel) [4])"},
      {"multiplicity range", "part w : W [0..*] ordered nonunique;", "(part ordered nonunique w (: W) [(.. 0 *)])"},
      {"multiplicity before type", "part p [1..n] : P;", "(part p (: P) [(.. 1 n)])"},
      {"defined by", "part p defined by P;", "(part p (: P))"},
      {"subsets", "part w :> wheels; part x subsets y;", "(part w (subsets wheels)) (part x (subsets y))"},
      {"redefines", "part :>> engine : V8; part e redefines engine;",
       "(part (:>> engine) (: V8)) (part e (:>> engine))"},
      {"references", "ref part r ::> a.b; ref x references y;", "(part ref r (::> a.b)) (_ ref x (::> y))"},
      {"crosses", "part p => q; part r crosses s;", "(part p (=> q)) (part r (=> s))"},
      {"conjugated port", "port p : ~P;", "(port p (: ~P))"},
      {"directions", "in item fuel : Fuel; out x; inout attribute y;",
       "(item in fuel (: Fuel)) (_ out x) (attribute inout y)"},
      {"ref usage", "ref part r : T;", "(part ref r (: T))"},
      {"keyword-less usage", "x : T;", "(_ x (: T))"},
      {"keyword-less redefinition", ":>> mass = 1200;", "(_ (:>> mass) (= 1200))"},
      {"enum def", "enum def Color { enum red; green; blue = 3; }",
       "(enum-def Color (enum red) (_ green) (_ blue (= 3)))"},
      {"occurrence usages", "occurrence o; individual x : X; snapshot s; timeslice t;",
       "(occurrence o) (_ individual x (: X)) (_ snapshot s) (_ timeslice t)"},
      {"event occurrence", "event occurrence e; event a.b;", "(event-occurrence e) (event-occurrence a.b)"},
      {"item def and port def", "item def Fuel; port def FuelPort { in item fuel : Fuel; }",
       "(item-def Fuel) (port-def FuelPort (item in fuel (: Fuel)))"},
      {"derived constant", "derived constant attribute a;", "(attribute derived constant a)"},
      {"end feature", "interface def I { end p : P; end port q : Q; }",
       "(interface-def I (_ end p (: P)) (port end q (: Q)))"},
      {"variant", "variation part def V { variant part a; variant b; }",
       "(part-def variation V (part variant a) (_ variant b))"},
      {"prefix metadata usage", "#Safety part engine { @Security; }", "(part #Safety engine (@ Security))"},
      {"extended usage", "#Hazard h;", "(_ #Hazard h)"},
      {"typed definition", "part def N : T :> A, B { }", "(part-def N (: T) (:> A) (:> B))"},
      {"short name", "part def <V> Vehicle;", "(part-def <V> Vehicle)"},
      {"unrestricted names", "part def 'a b' :> 'c d';", "(part-def 'a b' (:> 'c d'))"},
      {"generic heads", "action def A :> B { } state s : S { } requirement r { } use case def U;",
       "(action-def A (:> B)) (state s (: S)) (requirement r) (use-case-def U)"},
      {"more heads", "calc def F; constraint def C; case def K; analysis def K; verification def K;",
       "(calc-def F) (constraint-def C) (case-def K) (analysis-def K) (verification-def K)"},
      {"view heads", "view def V; viewpoint def VP; rendering def R; metadata def M; concern def C;",
       "(view-def V) (viewpoint-def VP) (rendering-def R) (metadata-def M) (concern-def C)"},
      {"connection heads", "connection def C; allocation def A; flow def F; interface def I;",
       "(connection-def C) (allocation-def A) (flow-def F) (interface-def I)"},
      {"perform", "perform action drive : Drive; perform engine.drive;",
       "(perform-action drive (: Drive)) (perform-action engine.drive)"},
      {"exhibit and include", "exhibit state s; exhibit x; include use case u; include y;",
       "(exhibit-state s) (exhibit-state x) (include-use-case u) (include-use-case y)"},
      {"satisfy", "satisfy R by v; assert not satisfy requirement r : R;",
       "(satisfy-requirement R (by v)) (satisfy-requirement not r (: R))"},
      {"constraints", "require constraint c; assume constraint a; assert constraint x; require r;",
       "(constraint require c) (assumption assume a) (assert-constraint x) (constraint require r)"},
      {"state parallel", "state s parallel { }", "(state parallel s)"},
      {"fork and join", "fork f; join j;", "(fork f) (join j)"},
      {"not satisfy", "not satisfy r1 by p;", "(satisfy-requirement not r1 (by p))"},
      {"end with a cross feature", "end touches [0..*] item x : X [1];", "(item end x (: X) [1])"},
      {"end with a cross multiplicity", "end [0..*] nonunique item p : P[1];", "(item end nonunique p (: P) [1])"},
      {"instantiation", "part v2 = new W(); attribute b = new A(y = a, x = \"\");",
       "(part v2 (= (new W))) (attribute b (= (new A a \"\")))"},
      {"return parameter", "return attribute r : Real;", "(attribute return r (: Real))"},
      {"result expression", "constraint def C { in x : Real; x > 0 }",
       "(constraint-def C (_ in x (: Real)) (expr (> x 0)))"},
  };
  expectCleanParses(cases);
}

// The language decides which words are reserved. In KerML 'part' is an ordinary name, so 'feature
// part : Real;' declares a feature called part, while 'package part {}' read as SysML gives a
// reserved-name error.
TEST(Parser, KerMLNamespaceAndTypes) {
  const ParseCase cases[] = {
      {"namespace", "namespace N { }", "(namespace N)"},
      {"class", "class C specializes B { feature x : T; }", "(class C (:> B) (feature x (: T)))"},
      {"datatype and typed by", "datatype D :> Base::DataValue; feature f typed by D;",
       "(datatype D (:> Base::DataValue)) (feature f (: D))"},
      {"part is a name", "feature part : Real;", "(feature part (: Real))"},
      {"abstract classifier", "abstract classifier K;", "(classifier abstract K)"},
  };
  expectCleanParses(cases, Language::KerML);
}

// The nesting of the dump shows how operators bind and to which side they group. '2 ** 3 ** 2'
// gives '(** 2 (** 3 2))', so power groups to the right; 'a or b xor c' gives '(or a (xor b c))',
// so xor binds tighter than or; in 'mass.num > 0 [kg]' the unit belongs to the 0 and not to the
// comparison. One expression in parentheses stays a paren node, several become a seq, and '()' is
// an empty seq.
TEST(Parser, Expressions) {
  struct ExprCase {
    const char* text;
    const char* want;
  };
  // At least one expression of every form in the corpus: feature values,
  // constraint bodies, guards, multiplicity bounds.
  const ExprCase cases[] = {
      {"1", "1"},
      {"1.5", "1.5"},
      {".5", ".5"},
      {"1.5E-3", "1.5E-3"},
      {"1e3", "1e3"},
      {"\"text\"", "\"text\""},
      {"true", "true"},
      {"null", "null"},
      {"*", "*"},
      {"0..*", "(.. 0 *)"},
      {"1..n", "(.. 1 n)"},
      {"1500 [kg]", "([] 1500 kg)"},
      {"9.81 [m/s^2]", "([] 9.81 (/ m (^ s 2)))"},
      {"a + b * c", "(+ a (* b c))"},
      {"(a + b) * c", "(* (paren (+ a b)) c)"},
      {"-x", "(- x)"},
      {"not a and b", "(and (not a) b)"},
      {"a or b xor c", "(or a (xor b c))"},
      {"a implies b", "(implies a b)"},
      {"a == b", "(== a b)"},
      {"a != b", "(!= a b)"},
      {"a === b", "(=== a b)"},
      {"a <= b", "(<= a b)"},
      {"a >= b and a < c", "(and (>= a b) (< a c))"},
      {"x ?? 0", "(?? x 0)"},
      {"2 ** 3 ** 2", "(** 2 (** 3 2))"},
      {"a % b", "(% a b)"},
      {"if c ? 1 else 2", "(if c 1 2)"},
      {"x istype T", "(istype x T)"},
      {"x hastype T", "(hastype x T)"},
      {"x as T", "(as x T)"},
      {"x @ T", "(@ x T)"},
      {"@Safety", "(@ Safety)"},
      {"@Safety and (as Safety).isMandatory", "(and (@ Safety) (. (paren (as Safety)) isMandatory))"},
      {"a.b.c", "(. (. a b) c)"},
      {"ISQ::mass", "ISQ::mass"},
      {"f(x, y)", "(call f x y)"},
      {"f(a = 1)", "(call f 1)"},
      {"v#(2)", "(# v 2)"},
      {"v[2]", "([] v 2)"},
      {"(1, 2, 3)", "(seq 1 2 3)"},
      {"()", "(seq)"},
      {"xs->collect { in x; x * 2 }", "(-> xs collect {…})"},
      {"xs->sum()", "(-> xs sum)"},
      {"a.?{ in x; x > 0 }", "(.? a {…})"},
      {"all T", "(all T)"},
      {"~x", "(~ x)"},
      {"sqrt(x) * 2", "(* (call sqrt x) 2)"},
      {"'quoted name' + 1", "(+ 'quoted name' 1)"},
      {"mass.num > 0 [kg]", "(> (. mass num) ([] 0 kg))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The parser hands back the root through this pointer. It starts as null and is asserted
    // before dumpExpr dereferences it, so a row without a result ends the test there and the later
    // rows do not run.
    Expr* e = nullptr;
    auto t = parseExpressionText(c.text, Language::SysML, &e);
    ASSERT_NE(e, nullptr);
    // An expression marks its extent by token indices into its tree, so the dump takes the tree
    // along with the node.
    EXPECT_EQ(dumpExpr(*t, *e), c.want);
    EXPECT_EQ(diagnosticsOf(*t), "");
  }
}

// One broken or borderline input with the errors and the tree it must give. An empty
// wantDiagnostics is a real expectation that nothing is reported, unlike an empty wantTree.
struct ErrorCase {
  const char* name;
  const char* text;
  const char* wantDiagnostics;  // "line:col code message\n" each
  const char* wantTree;         // "" to skip the comparison
};

// One mistake should cost as little of the tree as possible. A reserved word is reported but still
// used as the name, 'package A::B' becomes two nested packages, and a bad type or value is dropped
// while its member stays, so 'attribute x = 1 + ;' leaves '(attribute x)'. A statement the parser
// does not know is skipped together with its body, and the members after it are kept.
TEST(Parser, SyntaxErrorsAndRecovery) {
  const ErrorCase cases[] = {
      {"reserved word as package name", "package part {}",
       "0:8 syntax.reserved-name 'part' is a reserved word; write it as a quoted name 'part'\n", "(package part)"},
      {"qualified package name", "package A::B { part def C; }",
       "0:9 syntax.unexpected a package has a single name; nest 'package B' inside 'package A'\n",
       "(package A (package B (part-def C)))"},
      {"state machine def", "state machine def X { }",
       "0:14 syntax.unexpected 'state machine def' is not SysML; write 'state def X'\n", "(state-def X)"},
      {"missing closing brace", "package P {\n  part def A;\n",
       "0:10 syntax.unclosed '{' is never closed\n", "(package P (part-def A))"},
      {"stray closing brace", "package P { }\n}\npart def A;", "1:0 syntax.unmatched unmatched '}'\n",
       "(package P) (part-def A)"},
      {"missing semicolon", "part def A {\n  part a : T\n  part b : U;\n}",
       "1:12 syntax.missing missing ';' after 'T'\n", "(part-def A (part a (: T)) (part b (: U)))"},
      {"error inside one member", "part def A {\n  part a;\n  part b : ;\n  part c;\n}",
       "2:11 syntax.unexpected unexpected ';'; expected a name\n", "(part-def A (part a) (part b) (part c))"},
      {"error inside an expression", "part def A {\n  attribute x = 1 + ;\n  attribute y = 2;\n}",
       "1:20 syntax.unexpected unexpected ';'; expected an expression\n",
       "(part-def A (attribute x) (attribute y (= 2)))"},
      {"unterminated string", "attribute a = \"abc;\nattribute b;", "0:14 syntax.unterminated-string string is not closed\n",
       ""},
      {"unterminated quoted name", "part 'abc;\npart b;", "0:5 syntax.unterminated-name quoted name is not closed\n", ""},
      {"unterminated comment", "part a; /* abc", "0:8 syntax.unterminated-comment comment is not closed; '*/' is missing\n",
       "(part a)"},
      {"invalid character", "part a; \xC2\xA7\npart b;", "0:8 syntax.invalid-character unexpected character '\xC2\xA7'\n",
       "(part a) (part b)"},
      {"unknown member word", "part def A {\n  garbage garbage;\n  part c;\n}",
       "1:10 syntax.unexpected unexpected 'garbage'; expected ';' or '{'\n", "(part-def A (_ garbage) (part c))"},
      {"usage named then def", "part x def Y;", "0:7 syntax.unexpected unexpected 'def'; expected ';', '{' or ':'\n",
       ""},
      {"typed definition parses", "part def N : T;", "", "(part-def N (: T))"},
      {"reserved names the engine may write", "part def state;\nattribute end : Real;\nalias message for M;\ndependency part from a to b;",
       "0:9 syntax.reserved-name 'state' is a reserved word; write it as a quoted name 'state'\n"
       "1:10 syntax.reserved-name 'end' is a reserved word; write it as a quoted name 'end'\n"
       "2:6 syntax.reserved-name 'message' is a reserved word; write it as a quoted name 'message'\n"
       "3:11 syntax.reserved-name 'part' is a reserved word; write it as a quoted name 'part'\n",
       "(part-def state) (attribute end (: Real)) (alias message M) (dependency part (from a) (to b))"},
      {"unknown statement is skipped whole", "action def A {\n  via start;\n  until done;\n  action b;\n}",
       "1:2 syntax.unexpected unexpected 'via'; expected a member or '}'\n"
       "2:2 syntax.unexpected unexpected 'until'; expected a member or '}'\n",
       "(action-def A (action b))"},
      {"unknown statement with a body", "part def A {\n  when a to b { part x; }\n  part c;\n}",
       "1:2 syntax.unexpected unexpected 'when'; expected a member or '}'\n", "(part-def A (part c))"},
      {"unclosed parenthesis", "attribute a = (1 + 2;\npart b;", "0:14 syntax.unclosed '(' is never closed\n",
       "(attribute a) (part b)"},
      {"unclosed call", "attribute a = f(1, 2\npart b;", "0:15 syntax.unclosed '(' is never closed\n", ""},
      {"unclosed multiplicity", "part p : P [1..2;\npart b;", "0:11 syntax.unclosed '[' is never closed\n",
       "(part p (: P) [(.. 1 2)]) (part b)"},
      {"stray parenthesis", "part a;\n)\npart b;", "1:0 syntax.unmatched unmatched ')'\n", "(part a) (part b)"},
      {"stray bracket after a member", "part a ];", "0:7 syntax.unmatched unmatched ']'\n", "(part a)"},
      {"association def", "association def Link { }",
       "0:12 syntax.unexpected 'association def' is not SysML; use 'connection def Link'\n", "(connection-def Link)"},
      {"verify by", "requirement def R { }\nverify r by x;",
       "1:9 syntax.unexpected 'verify' has no 'by' clause; satisfy is written 'satisfy R by x'\n",
       "(requirement-def R) (verify-requirement r)"},
      {"conjugated port is clean", "port p : ~P;", "", "(port p (: ~P))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = parse(c.text, Language::SysML);
    EXPECT_EQ(diagnosticsOf(*t), c.wantDiagnostics);
    // Looks at the first character only, so a row must give an empty string and not a null pointer
    // to leave the tree unchecked.
    if (*c.wantTree) {
      EXPECT_EQ(dumpTree(*t), c.wantTree);
    }
  }
}

// A NUL must be reported at its own position in each kind of token, even inside comments and notes
// whose text otherwise does not matter. Two NULs in a row give two errors, at columns 10 and 11 in
// the last row, so they are not merged.
TEST(Parser, ANulByteIsAnErrorWhereverItStands) {
  using namespace std::string_literals;
  struct NulCase {
    const char* name;
    // This has to be a std::string built from an 's' literal, which carries its length. Through a
    // const char* the text would end at the first NUL and the case would test nothing. In a new
    // row, the character after '\0' must not be an octal digit, or it would become part of the
    // escape.
    std::string text;
    const char* wantDiagnostics;
  };
  const NulCase cases[] = {
      {"between tokens", "part a;\0\npart b;"s, "0:7 syntax.invalid-character a NUL byte cannot stand in a model file\n"},
      {"in a comment", "part a {\n  doc /* x\0y */\n}\n"s,
       "1:10 syntax.invalid-character a NUL byte cannot stand in a model file\n"},
      {"in a line note", "part a; // x\0\n"s, "0:12 syntax.invalid-character a NUL byte cannot stand in a model file\n"},
      {"in a block note", "//* \0 */ part a;"s, "0:4 syntax.invalid-character a NUL byte cannot stand in a model file\n"},
      {"in a string", "attribute a = \"x\0\";"s,
       "0:16 syntax.invalid-character a NUL byte cannot stand in a model file\n"},
      {"in a quoted name", "part 'a\0b';"s, "0:7 syntax.invalid-character a NUL byte cannot stand in a model file\n"},
      {"two", "part a; /*\0\0*/"s,
       "0:10 syntax.invalid-character a NUL byte cannot stand in a model file\n"
       "0:11 syntax.invalid-character a NUL byte cannot stand in a model file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = parse(c.text, Language::SysML);
    EXPECT_EQ(diagnosticsOf(*t), c.wantDiagnostics);
  }
}

// Ties the position of a diagnostic to rejectedConstructPattern, which works on a single line of
// text. The error must therefore begin on the line that holds the rejected construct; if it moved
// to a neighbouring line, the lookup would get the wrong text.
TEST(Parser, DiagnosticsOfConstructsCarryTheEngineHintLine) {
  struct HintCase {
    const char* text;
    // The number rejectedConstructPattern must return for the line the diagnostic points at.
    int pattern;
  };
  const HintCase cases[] = {
      {"package P {\n  state machine def Controller {\n  }\n}", 1},
      {"package A::B { part def C; }", 3},
      {"part def P {\n  association def X;\n}", 2},
      {"part def P {\n  verify r by x;\n}", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parse(c.text, Language::SysML);
    // Exactly one error is wanted, and the assertion also protects the access to element 0 below.
    ASSERT_EQ(t->diagnostics.size(), 1u);
    LineMap lm(t->text);
    auto line = lm.lineText(lm.line(t->diagnostics[0].begin));
    EXPECT_EQ(testing::rejectedConstructPattern(line), c.pattern);
  }
  // The counterpart to the rows above: a conjugated port is valid and must not be reported.
  auto t = parse("port p : ~P;", Language::SysML);
  EXPECT_TRUE(t->diagnostics.empty());
}

// Nesting far beyond the limit must end in one error and not in a stack overflow or in one error
// for each further level.
TEST(Parser, DeepNestingGivesOneDiagnostic) {
  std::string text;
  const int n = 10000;
  for (int i = 0; i < n; ++i) text += "package p" + std::to_string(i) + " {\n";
  for (int i = 0; i < n; ++i) text += "}\n";
  auto t = parse(text, Language::SysML);
  ASSERT_EQ(t->diagnostics.size(), 1u);
  EXPECT_EQ(t->diagnostics[0].code, "syntax.too-deep");
  LineMap lm(t->text);
  EXPECT_EQ(lm.position(t->diagnostics[0].begin).line, kMaxDepth);  // the opener at depth 257
}

// Covers nesting that needs no closing bracket as well as parentheses. '2 ** 2 ** 2' nests to the
// right, so a long chain is as deep as it is long, and the arrow chain must run into the limit
// too.
TEST(Parser, DeepExpressionsGiveOneDiagnostic) {
  std::string chain, arrows;
  for (int i = 0; i < 20000; ++i) chain += "2 ** ";
  for (int i = 0; i < 20000; ++i) arrows += "x->f ";
  const std::string cases[] = {
      std::string(5000, '(') + "1" + std::string(5000, ')'),
      chain + "2",
      arrows + "y",
      std::string(5000, '-') + "1",
  };
  for (const auto& expr : cases) {
    // The texts are thousands of characters long, so only the start goes into the trace.
    SCOPED_TRACE(expr.substr(0, 20));
    auto t = parse("attribute a = " + expr + ";\npart b;", Language::SysML);
    int tooDeep = 0;
    // Adds 1 for each matching code. Other errors that follow from giving up on the expression are
    // not counted, so they do not fail the test.
    for (const auto& d : t->diagnostics) tooDeep += d.code == "syntax.too-deep";
    EXPECT_LE(tooDeep, 1);
    // A run of minus signs may pass with or without the error; the other three inputs must give it
    // exactly once.
    if (expr[0] != '-') {
      EXPECT_EQ(tooDeep, 1);
    }
  }
  // Moderate nesting is fine.
  auto t = parse("attribute a = " + std::string(100, '(') + "1" + std::string(100, ')') + ";", Language::SysML);
  EXPECT_TRUE(t->diagnostics.empty());
}

// After 100 errors the parser adds a single closing diagnostic and reports no more, which makes
// 101 for the 150 bad lines here.
TEST(Parser, DiagnosticsAreCapped) {
  std::string text;
  // Each line holds one error, the missing type name before ';', so error number i lies on line i.
  for (int i = 0; i < 150; ++i) text += "part p" + std::to_string(i) + " : ;\n";
  auto t = parse(text, Language::SysML);
  ASSERT_EQ(t->diagnostics.size(), 101u);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(t->diagnostics[i].code, "syntax.unexpected");
  EXPECT_EQ(t->diagnostics[100].code, "syntax.too-many");
  EXPECT_EQ(t->diagnostics[100].message, "too many syntax errors; the rest of this file was not checked");
  LineMap lm(t->text);
  EXPECT_EQ(lm.position(t->diagnostics[100].begin).line, 100);
}

// The text has faults on three lines: a missing type, a missing value and a stray brace. The
// positions must never go backwards; two diagnostics at the same offset are allowed.
TEST(Parser, DiagnosticsAreOrderedAndSingleLine) {
  auto t = parse("part a : ;\npart def B {\n  x = ;\n}\n}\n", Language::SysML);
  // With fewer than two entries the loop below would compare nothing and pass.
  ASSERT_GE(t->diagnostics.size(), 2u);
  for (std::size_t i = 1; i < t->diagnostics.size(); ++i)
    EXPECT_LE(t->diagnostics[i - 1].begin, t->diagnostics[i].begin);
  for (const auto& d : t->diagnostics) {
    // Messages are held to 160 bytes and end without a full stop.
    EXPECT_LE(d.message.size(), 160u);
    EXPECT_NE(d.message.back(), '.');
  }
}

// The corpus must never crash the parser, whatever it does not know yet.
TEST(Parser, CorpusParsesWithoutCrashing) {
  auto files = testing::corpusFiles();
  if (files.empty()) GTEST_SKIP() << "corpus folder shared/corpus/sysml-v2-release not found";
  for (const auto& f : files) {
    // The file extension selects the language, since the two reserve different words and a KerML
    // file read as SysML would be judged by the wrong rules.
    auto t = parse(testing::readWhole(f), f.extension() == ".kerml" ? Language::KerML : Language::SysML);
    // Errors are allowed here up to the cap; the extra one is the closing 'too many' diagnostic.
    EXPECT_LE(t->diagnostics.size(), kMaxSyntaxDiagnostics + 1) << f;
  }
}

}  // namespace
}  // namespace sysmlls::syntax

namespace sysmlls::syntax {
namespace {

// The declaration forms the engine itself writes parse without errors
// (the rest of those forms come with the behaviour and connection members).
TEST(Parser, EngineWrittenFormsParseClean) {
  std::string text = testing::readWhole(testing::fixturePath("engine-written.sysml"));
  // Empty text has no syntax errors, so without this check an empty fixture would let the test
  // pass.
  ASSERT_FALSE(text.empty());
  auto t = parse(text, Language::SysML);
  EXPECT_EQ(diagnosticsOf(*t), "");
}

// Every feature value and multiplicity bound the parser finds in the corpus
// parses again on its own through the expression entry point.
TEST(Parser, CorpusExpressionsParseOnTheirOwn) {
  auto files = testing::corpusFiles();
  if (files.empty()) GTEST_SKIP() << "corpus folder shared/corpus/sysml-v2-release not found";
  // Counts the expressions across all files so that the check at the end can tell a real run from
  // one that found nothing.
  std::size_t checked = 0;
  for (const auto& f : files) {
    auto t = parse(testing::readWhole(f), f.extension() == ".kerml" ? Language::KerML : Language::SysML);
    // A lambda cannot name itself, so it receives itself as the first argument and passes it on at
    // each level. The return type is spelled out because the recursive call needs it before it
    // could be deduced.
    auto visit = [&](auto&& self, const Decl& d) -> void {
      // Either pointer is null when the declaration has no value or no multiplicity.
      for (const Expr* e : {d.value, d.multiplicity}) {
        if (!e) continue;
        // Cuts the source from the start of the first token to the end of the last one; both
        // indices are inclusive. For 'attribute a = 1 + 2;' this gives '1 + 2'. The view points
        // into the text of t, so t has to stay alive while src is in use.
        std::string_view src = std::string_view(t->text).substr(
            t->tokens[e->first].begin, t->tokens[e->last].end - t->tokens[e->first].begin);
        Expr* again = nullptr;
        // Uses the language of the enclosing file, as the same word may be reserved in one
        // language and a name in the other.
        auto t2 = parseExpressionText(std::string(src), t->language, &again);
        EXPECT_NE(again, nullptr) << f << ": " << src;
        EXPECT_TRUE(t2->diagnostics.empty()) << f << ": " << src;
        ++checked;
      }
      // Goes down into nested members, so values deep inside packages and definitions are checked
      // too.
      for (const Decl* m : d.members) self(self, *m);
    };
    for (const Decl* d : t->members) visit(visit, *d);
  }
  // A walk that stopped reaching expressions would otherwise pass without a single comparison.
  EXPECT_GT(checked, 1000u);
}

}  // namespace
}  // namespace sysmlls::syntax
