// Every text form the engine writes into a model, placed into the body of a
// package, a part def, an action def, a state def and a use case def, with
// its names written as a simple name, a qualified name, a feature chain and
// a quoted name. None may draw an error; a form the body's grammar has no
// place for draws at most a misplacement warning.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace sysmlls::analysis {
namespace {

// Places short member texts in five kinds of body and checks that the analysis accepts them. The
// first test pairs each form with each placement and name pair: instantiate writes the names in,
// the result goes after the shared declarations inside a `Host` body, and parseDocument reads the
// whole. Syntax diagnostics must be empty, while semantic ones are held against a short list of
// tolerated codes. The tables are tied together by one-letter keys, which decide whether a
// misplacement warning is tolerated. A second test looks at the model built for one form.
struct Form {
  const char* text;   // S and T stand for the two names
  // A letter left out permits a misplacement warning but does not demand one. The empty string on
  // the expose form therefore permits it in all five bodies.
  const char* homes;  // the placements whose grammar allows it: p(ackage) d(ef) a(ction) s(tate) u(se case)
};

const Form kForms[] = {
    {"comment /* D */", "pdasu"},
    {"doc /* D */", "pdasu"},
    {"rep language \"text\" /* D */", "pdasu"},
    {"import N;", "pdasu"},
    {"import 'P::*';", "pdasu"},
    {"in attribute mass : Real [1] = 1500;", "pdasu"},
    {"part p : T [4];", "pdasu"},
    {"ref part r : T;", "pdasu"},
    {"attribute a [1];", "pdasu"},
    {"part p [4];", "pdasu"},
    {"item i : T;", "pdasu"},
    {"occurrence o;", "pdasu"},
    {"interface i : I;", "pdasu"},
    {"attribute a;", "pdasu"},
    {"port p : P;", "pdasu"},
    {"in item x : T;", "pdasu"},
    {"out item y : T;", "pdasu"},
    {"action a;", "pdasu"},
    {"fork f;", "au"},
    {"join j;", "au"},
    {"state s;", "pdasu"},
    {"view v : V;", "pdasu"},
    {"state s parallel {\n}", "pdasu"},
    {"package P { part def Q; }", "p"},
    {"part def N : T :> A, B { part q; }", "pdasu"},
    {"requirement def R;", "pdasu"},
    {"constraint def C;", "pdasu"},
    {"calc def F;", "pdasu"},
    {"case def K;", "pdasu"},
    {"analysis def K;", "pdasu"},
    {"verification def K;", "pdasu"},
    {"use case def U;", "pdasu"},
    {"viewpoint def VP;", "pdasu"},
    {"metadata def M;", "pdasu"},
    {"flow def F;", "pdasu"},
    {"enum def E;", "pdasu"},
    {"port def P;", "pdasu"},
    {"interface def I;", "pdasu"},
    {"item def I;", "pdasu"},
    {"occurrence def O;", "pdasu"},
    {"attribute def A;", "pdasu"},
    {"bind S = T;", "pdasu"},
    {"satisfy T by S;", "pdasu"},
    {"allocate S to T;", "pdasu"},
    {"dependency N from S to T;", "pdasu"},
    {"dependency from S to T;", "pdasu"},
    {"connection N connect S to T;", "pdasu"},
    {"connect S to T;", "pdasu"},
    {"flow N of T from S to T;", "pdasu"},
    {"flow from S to T;", "pdasu"},
    {"succession flow N of T from S to T;", "pdasu"},
    {"entry; then T;", "s"},
    {"transition N first S then T;", "s"},
    {"transition first S then done;", "s"},
    {"first T;", "au"},
    {"then terminate;", "au"},
    {"succession first S then T;", "pdasu"},
    {"message N of P from S to T;", "pdasu"},
    {"ref N : T;", "pdasu"},
    {"connection def N {\n  end a : S;\n  end b : T;\n}", "pdasu"},
    {"part M : T [m];", "pdasu"},
    {"ref M : T;", "pdasu"},
    {"include use case T;", "pdasu"},
    {"objective {\n  verify T;\n}", "u"},
    {"expose Pkg::Element;", ""},
    {"verify requirement Pkg::R;", "pdasu"},
    {"satisfy Pkg::R by Pkg::x;", "pdasu"},
    {"allocate Pkg::a to Pkg::b;", "pdasu"},
    {"dependency from Pkg::a to Pkg::b;", "pdasu"},
    {"part def N;", "pdasu"},
    {"requirement def N;", "pdasu"},
};

struct Placement {
  // Matched against the letters in Form::homes, so the two alphabets must stay the same.
  char key;
  // Leaves its brace open; the test appends the closing one after the form.
  const char* open;
};

const Placement kPlacements[] = {
    {'p', "package Host {\n"},
    {'d', "part def Host {\n"},
    {'a', "action def Host {\n"},
    {'s', "state def Host {\n"},
    {'u', "use case def Host {\n"},
};

struct Names {
  const char* s;
  const char* t;
};

// Each row fills both placeholders in the same style, so a form with S and T never mixes styles
// within one text.
const Names kNames[] = {
    {"src", "dst"},
    {"Sys::src", "Sys::dst"},
    {"body.mass", "body.volume"},
    {"'fuel tank'", "'fuel line'"},
};

// Every name the forms use, declared.
const char* const kDeclarations =
    "part def T; part def P; part def I; part def V; part def A; part def B; part def N;\n"
    "part src; part dst; part m; part 'fuel tank'; part 'fuel line';\n"
    "part body { attribute mass; attribute volume; }\n"
    "package Sys { part src; part dst; }\n"
    "package Pkg { part def Element; requirement def R; part x; part a; part b; }\n";

// Copies the form and swaps each free-standing S or T for a name. With the second row of kNames,
// `satisfy T by S;` becomes `satisfy Sys::dst by Sys::src;`. Output goes to a separate string, so
// inserted names are not scanned again.
std::string instantiate(std::string form, const Names& n) {
  std::string out;
  for (std::size_t i = 0; i < form.size(); ++i) {
    char c = form[i];
    auto word = [](char x) { return std::isalnum(static_cast<unsigned char>(x)) != 0 || x == '\'' || x == '_'; };
    // A letter counts only when no word character touches it and no ':' stands before it, so a
    // segment after `::` stays as written. The tests on i come first, so that form[i - 1] is not
    // read at the start.
    bool alone = (i == 0 || (!word(form[i - 1]) && form[i - 1] != ':')) && (i + 1 == form.size() || !word(form[i + 1]));
    if (c == 'S' && alone) out += n.s;
    else if (c == 'T' && alone) out += n.t;
    else out += c;
  }
  return out;
}

TEST(EngineWrittenForms, ParseInEveryPlacement) {
  for (const Form& f : kForms) {
    for (const Placement& p : kPlacements) {
      for (const Names& n : kNames) {
        std::string form = instantiate(f.text, n);
        // The declarations lie outside Host, ahead of it, so the forms refer to them from an inner
        // scope.
        std::string text = std::string(kDeclarations) + p.open + "  " + form + "\n}\n";
        SCOPED_TRACE(text);
        auto doc = parseDocument("file:///forms.sysml", Language::SysML, text);
        // Holds in foreign bodies too: placement may affect the semantic diagnostics, not the
        // syntax ones.
        EXPECT_EQ(syntaxDiagnostics(*doc), Json::array());
        bool home = std::string(f.homes).find(p.key) != std::string::npos;
        for (const Json& d : semanticDiagnostics(*doc)) {
          std::string code = d["code"];
          // The colon in the prefix matters: the plain `part def N;` form gets no such allowance.
          bool typed = code == "semantic.typed-definition" && form.starts_with("part def N : ");
          // The quotes make `P::*` one single name, which the declarations do not contain. `import
          // N;` has to resolve.
          bool unresolvedImport = code == "semantic.unresolved-import" && form == "import 'P::*';";
          bool misplaced = code == "semantic.misplaced" && !home;
          // Any other code fails. The three allowances are permissions, so a text with no
          // diagnostic passes as well.
          EXPECT_TRUE(typed || unresolvedImport || misplaced) << d.dump();
        }
      }
    }
  }
}

// Expects two children: the action `a` and the terminate action. The succession made by `then`
// adds no third one.
TEST(EngineWrittenForms, ThenTerminateIsASuccessionAndATerminateAction) {
  auto doc = parseDocument("file:///t.sysml", Language::SysML, "action def A {\n  action a;\n  then terminate;\n}\n");
  Json model = modelAnswer(*doc);
  const Json& kids = model["elements"][0]["children"];
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[1]["type"], "terminate");
  // In `  then terminate;` the word `then` is at column 2 and `terminate` at 7, so 2 shows that
  // the range takes in the prefix.
  EXPECT_EQ(kids[1]["range"]["start"]["character"], 2);  // starts at `then`
}

}  // namespace
}  // namespace sysmlls::analysis
