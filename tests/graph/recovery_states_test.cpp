/*
 * Runs the state machine pass on source text and checks the states and transitions it draws into
 * the graph. Text goes in as a package holding a machine, the pass finds the machine and reads its
 * body, and the result is compared by node and edge id with expected and forbidden JSON fragments.
 * The early tests cover how a body reads and how machines are found and named; the later ones
 * repeat transition forms across line breaks and nesting positions, then check parallel regions.
 * Order inside a body matters, because a short transition starts from a state declared before it.
 */
#include <gtest/gtest.h>

#include "model_builder.h"
#include "recovery_harness.h"
#include "support/files.h"

namespace kavor::graph::testing {
namespace {

// Shared by the cases below, so what they expect is the work of this one pass on the source, not
// of other recovery steps.
const std::vector<std::string> kStates = {"normalizeStateMachinesFromSource"};

// A state definition S in package P whose body is `body`.
std::string machine(std::string_view body) {
  // The body is pasted in as it is, so it must bring its own newlines, and eight spaces of
  // indentation to sit one level inside S. Indentation is not just for looks: a transition
  // statement without a semicolon after its first line ends at the next item that is not more
  // indented. States in the body get ids under P::S, so "state a;" becomes P::S::a. The view is
  // copied into a string first because a string literal and a string_view cannot be joined with +.
  return "package P {\n    state def S {\n" + std::string(body) + "    }\n}\n";
}

// How one body reads: states, actions, flags and transition labels.
TEST(StateBlockParser, Bodies) {
  // A label is built from the parts that are present: the name on its own line, then the trigger,
  // the guard in brackets and the effect after a slash. Name t, trigger e, guard g and effect x
  // give "t\ne [g] / x", while a guard alone gives "[g]" with no stray separators. The raw strings
  // hold a backslash and an n, which the JSON parser turns into the line break. A short transition
  // starts from the state declared before it, so "accept early" ahead of any state is dropped, and
  // "accept start" after off runs from off to on.
  runRecoveryCases({
      {.name = "entry without then adds no transition; the next lines still read",
       .source = machine("        entry;\n        state a;\n        accept go then b;\n"),
       .passes = kStates,
       .expected = json(R"j({"edges": [{"id": "P::S::a:transition:P::S::b:go"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::S::initial"}]})j")},
      {.name = "entry then on the following line",
       .source = machine("        entry;\n        then off;\n        state off;\n"),
       .passes = kStates,
       .expected = json(R"j({"edges": [{"id": "P::S::initial:transition:P::S::off:"}]})j")},
      {.name = "parallel only as the word after the name",
       .source = machine("        state parallelMode { state x; }\n        state 'a parallel b' {\n            state y;\n"
                         "        }\n        state busy parallel {\n            state c;\n        }\n"
                         "        state tight  parallel{\n            state d;\n        }\n"
                         "        state idle parallel;\n"),
       .passes = kStates,
       .expected = json(R"j({"nodes": [
           {"id": "P::S::busy", "state": {"isParallel": true, "isComposite": true}},
           {"id": "P::S::tight", "state": {"isParallel": true}},
           {"id": "P::S::a parallel b", "state": {"isComposite": true}},
           {"id": "P::S::idle", "state": {"isComposite": false}}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::S::parallelMode", "state": {"isParallel": true}},
                                       {"id": "P::S::a parallel b", "state": {"isParallel": true}},
                                       {"id": "P::S::idle", "state": {"isParallel": true}}]})j")},
      {.name = "a typed state declaration adds nothing",
       .source = machine("        state s : T;\n"),
       .passes = kStates,
       .forbidden = json(R"j({"nodes": [{"id": "P::S::s"}]})j")},
      {.name = "a short transition needs a state declared before it",
       .source = machine("        accept early then on;\n        state off;\n        accept start then on;\n"),
       .passes = kStates,
       .expected = json(R"j({"edges": [{"id": "P::S::off:transition:P::S::on:start"}]})j"),
       .forbidden = json(R"j({"edges": [{"label": "early"}]})j")},
      {.name = "a short transition over several lines stops after then",
       .source = machine("        state off;\n        accept start\n            if ready\n            do action warmUp\n"
                         "            then on;\n        accept never\n"),
       .passes = kStates,
       .expected = json(R"j({"edges": [{"id": "P::S::off:transition:P::S::on:start [ready] / action warmUp"}]})j")},
      {.name = "a one-line transition reads every clause",
       .source = machine("        state a;\n        state b;\n        transition t first a accept e if g do x then b;\n"),
       .passes = kStates,
       .expected = json(R"j({"edges": [{"id": "P::S::a:transition:P::S::b:t\ne [g] / x"}]})j")},
      {.name = "labels: guard alone, effect alone, name and everything",
       .source = machine("        state a;\n        state b;\n        transition\n            first a\n"
                         "            if g\n            then b;\n        transition\n            first b\n"
                         "            do x\n            then a;\n        transition t\n            first a\n"
                         "            accept e\n            if g\n            do x\n            then a;\n"),
       .passes = kStates,
       .expected = json(R"j({"edges": [{"id": "P::S::a:transition:P::S::b:[g]"},
                                      {"id": "P::S::b:transition:P::S::a:/ x"},
                                      {"id": "P::S::a:transition:P::S::a:t\ne [g] / x"}]})j")},
      {.name = "effect lines join; a second do replaces the first",
       .source = machine("        state a;\n        transition\n            first a\n            do first effect\n"
                         "            do x := 1\n            y := 2\n            then a;\n"),
       .passes = kStates,
       .expected = json(R"j({"edges": [{"id": "P::S::a:transition:P::S::a:/ x := 1\ny := 2"}]})j")},
      {.name = "a transition statement ends at the next item not more indented",
       .source = machine("        state a;\n        transition\n            first a\n            then b;\n"
                         "        state b;\n        accept go then a;\n"),
       .passes = kStates,
       .expected = json(R"j({"edges": [{"id": "P::S::a:transition:P::S::b:"},
                                      {"id": "P::S::b:transition:P::S::a:go"}]})j")},
      {.name = "a transition without a source or target adds nothing",
       .source = machine("        state a;\n        transition t1\n            then a;\n        transition t2\n"
                         "            first a;\n"),
       .passes = kStates,
       .forbidden = json(R"j({"edges": [{"kind": "transition"}]})j")},
      {.name = "entry, do and exit actions keep the keyword action and the name",
       .source = "package P {\n    state def S {\n        state on {\n            entry action initialize;\n"
                 "            do action;\n            exit send off;\n            state inner;\n        }\n    }\n}\n",
       .passes = kStates,
       .expected = json(R"j({"nodes": [{"id": "P::S::on", "state": {"entryActions": ["action initialize"],
                            "doActions": [""], "exitActions": ["send off"]}}]})j")},
      {.name = "an action statement ends at its own end: the transition after it stays one",
       .source = "package P {\n    state def S {\n        state on {\n            state a;\n"
                 "            entry action a;\n            accept x then y;\n        }\n    }\n}\n",
       .passes = kStates,
       .expected = json(R"j({"nodes": [{"id": "P::S::on", "state": {"entryActions": ["action a"]}}],
                            "edges": [{"id": "P::S::on::a:transition:P::S::on::y:x"}]})j")},
      {.name = "a do action block ends at its closing brace",
       .source = "package P {\n    state def S {\n        state on {\n            state a;\n"
                 "            do action {\n                step one;\n                step two;\n            }\n"
                 "            accept x then a;\n        }\n    }\n}\n",
       .passes = kStates,
       .expected = json(R"j({"nodes": [{"id": "P::S::on", "state": {"doActions": ["step one\nstep two"]}}],
                            "edges": [{"id": "P::S::on::a:transition:P::S::on::a:x"}]})j")},
  });
}

// An entry assignment followed by transitions that name no declared state:
// the entry text is the assignment alone.
TEST(StateBlockParser, AssignmentBody) {
  // The case carries no expectations of its own; the graph is moved out of the temporary run so
  // that it can be checked separately below.
  Graph g = runRecoveryCase({.name = "assignment body",
                             .source = test::readFixture("recovery/assignment.sysml"),
                             .passes = kStates})
                .graph;
  // Action texts are compared whole, so a following transition swallowed into the assignment would
  // make the string longer and fail. The keywords entry and do are left out of the text, but
  // "assign" stays. The state increment lies inside counting, hence the longer id, and its do
  // action must not end up on its parent.
  checkGraph(g, json(R"j({"nodes": [{"id": "AssignmentTest::Machine::counting",
                         "state": {"entryActions": ["assign counter.count := 0"]}},
                        {"id": "AssignmentTest::Machine::counting::increment",
                         "state": {"doActions": ["assign counter.count := counter.count + 1"]}}]})j"));
}

// How machines are found and drawn into the graph.
TEST(StateMachinePass, Machines) {
  // A machine is named under its package even when a part holds it: vs inside V gives P::vs::on,
  // not P::V::vs::on. References are resolved before a state is made up for them, so ON reaches
  // on, S2.S3 reaches S2::S3 and S::on loses the machine's own name. A target that matches
  // nothing, such as missing, becomes a plain state with empty action lists, and done shares the
  // node final. When a state is declared twice the later details win, so a ends up composite with
  // its entry action.
  runRecoveryCases({
      {.name = "a definition or exhibited state ended by ; reads nothing",
       .source = "package P {\n    state def S;\n    exhibit state e;\n    state u;\n    state def T { }\n}\n",
       .passes = kStates,
       .forbidden = json(R"j({"nodes": [{"kind": "state"}]})j")},
      {.name = "states of a definition lie under the package path",
       .source = machine("        state a;\n        state b;\n"),
       .passes = kStates,
       .expected = json(R"j({"nodes": [{"id": "P::S::a", "name": "a", "kind": "state", "usageKeyword": "state"},
                                      {"id": "P::S::b"}]})j")},
      {.name = "an exhibited state inside a part definition takes the package path",
       .source = "package P {\n    part def V {\n        exhibit state vs {\n            state on;\n        }\n    }\n}\n",
       .passes = kStates,
       .expected = json(R"j({"nodes": [{"id": "P::vs::on"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::V::vs::on"}]})j")},
      {.name = "state usages with a body: package level, typed, parallel and inside a part",
       .source = "package P {\n    state s1 {\n        state a;\n    }\n    state s2 : S {\n        state b;\n    }\n"
                 "    state 'vehicle states': 'Vehicle States' parallel {\n        state c;\n    }\n"
                 "    part def V {\n        state s4 {\n            state d;\n            state e;\n"
                 "            transition first d then e;\n        }\n    }\n    state s5 : S;\n}\n",
       .passes = kStates,
       .expected = json(R"j({"nodes": [{"id": "P::s1::a"}, {"id": "P::s2::b"}, {"id": "P::vehicle states::c"},
                                      {"id": "P::s4::d"}],
                            "edges": [{"id": "P::s4::d:transition:P::s4::e:"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::s5"}, {"id": "P::V::s4::d"}]})j")},
      {.name = "a machine whose block never closes runs to the end of the file",
       .source = "package P {\n    state def S {\n        state a;\n        accept go then b;\n",
       .passes = kStates,
       .expected = json(R"j({"edges": [{"id": "P::S::a:transition:P::S::b:go"}]})j")},
      {.name = "letter case, dotted and qualified references reach existing states",
       .source = machine("        state S2 {\n            state S3;\n        }\n        state on;\n"
                         "        transition first ON then S2.S3;\n        transition first S2.S3 then S::on;\n"),
       .passes = kStates,
       .expected = json(R"j({"edges": [{"id": "P::S::on:transition:P::S::S2::S3:"},
                                      {"id": "P::S::S2::S3:transition:P::S::on:"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::S::ON"}, {"id": "P::S::S2.S3"}]})j")},
      {.name = "an undeclared target becomes a state; done and final are one node",
       .source = machine("        state a;\n        accept x then missing;\n        transition first a then done;\n"
                         "        transition first missing then final;\n"),
       .passes = kStates,
       .expected = json(R"j({"nodes": [{"id": "P::S::missing", "kind": "state", "usageKeyword": "state",
                                       "state": {"entryActions": [], "doActions": [], "exitActions": [],
                                                 "isComposite": false}},
                                      {"id": "P::S::final", "kind": "pseudo_state"}],
                            "edges": [{"id": "P::S::a:transition:P::S::final:"},
                                      {"id": "P::S::missing:transition:P::S::final:"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::S::done"}]})j")},
      {.name = "composite children name their parent; outer states none",
       .source = machine("        state outer {\n            state inner;\n        }\n"),
       .passes = kStates,
       .expected = json(R"j({"nodes": [{"id": "P::S::outer::inner", "parentId": "P::S::outer"},
                                      {"id": "P::S::outer", "state": {"isComposite": true}}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::S::outer", "parentId": "P::S"}]})j")},
      {.name = "a transition inside a state without children is not drawn",
       .source = machine("        state a {\n            transition first x then y;\n        }\n"),
       .passes = kStates,
       .forbidden = json(R"j({"edges": [{"kind": "transition"}]})j")},
      {.name = "a state declared twice: one node, the second declaration's details",
       .source = machine("        state a;\n        state a {\n            entry action go;\n"
                         "            state inner;\n        }\n"),
       .passes = kStates,
       .expected = json(R"j({"nodes": [{"id": "P::S::a", "state": {"entryActions": ["action go"], "isComposite": true}}]})j")},
      {.name = "comments are not read",
       .source = machine("        state a; // state b;\n        /* state c;\n        accept x then a; */\n"),
       .passes = kStates,
       .forbidden = json(R"j({"nodes": [{"id": "P::S::b"}, {"id": "P::S::c"}], "edges": [{"kind": "transition"}]})j")},
  });
}

}  // namespace
}  // namespace kavor::graph::testing

namespace kavor::graph::testing {
namespace {

// Sole edge kind in the table below; the view refers to a literal, so it stays valid for the whole
// run.
constexpr std::string_view kTransition = "transition";

// Every written form of a state machine's transitions, whatever the line
// breaks: a body on one line draws what the same body a statement a line
// draws.
TEST(StateMachinePass, EveryTransitionFormWhateverTheLineBreaks) {
  // A form is a name, the statements of the body and the edges they must draw, written as kind,
  // source, target and an optional label. State names are relative to the machine, so
  // "on::initial" is the start marker inside the nested state on. The bars set clauses apart and
  // are not source text, as the expected label "t\nsw [ready] / action warm" shows. Several forms
  // name a state before its declaration: "then off" comes ahead of "state off", so a target must
  // not depend on having been read already.
  const std::vector<Form> forms = {
      {"entry then", {"entry; then off;", "state off;", "state on;"}, {{kTransition, "initial", "off"}}},
      {"transition first then", {"entry; then off;", "state off;", "state on;", "transition go first off then on;"},
       {{kTransition, "initial", "off"}, {kTransition, "off", "on", "go"}}},
      {"transition with trigger, guard and effect",
       {"state off;", "state on;", "transition t | first off | accept sw | if ready | do action warm | then on;"},
       {{kTransition, "off", "on", "t\nsw [ready] / action warm"}}},
      {"accept after a state", {"state off;", "accept sw | then on;", "state on;"}, {{kTransition, "off", "on", "sw"}}},
      {"transitions both ways", {"state a;", "state b;", "transition ab first a then b;",
                                 "transition ba first b then a;"},
       {{kTransition, "a", "b", "ab"}, {kTransition, "b", "a", "ba"}}},
      {"nested states", {"state on { entry; then dim; state dim; state bright; transition first dim then bright; }"},
       {{kTransition, "on::initial", "on::dim"}, {kTransition, "on::dim", "on::bright"}}},
      {"to done", {"state a;", "transition first a then done;"}, {{kTransition, "a", "final"}}},
  };
  // Each form as the body of a state machine wherever one stands: a
  // definition of its own, a state inside a state definition or a state
  // usage, one or two levels down, a parallel state's region, and a state of
  // a part definition or usage. Without an analysed model, a state of a part
  // is named under its package.
  const std::vector<Nesting> positions = {
      {{"state def Modes"}, "P::Modes"},
      {{"state def S", "state Modes"}, "P::S::Modes"},
      {{"state def S", "state r", "state Modes"}, "P::S::r::Modes"},
      {{"state def S", "state both parallel", "state Modes"}, "P::S::both::Modes"},
      {{"state u", "state Modes"}, "P::u::Modes"},
      {{"part def C", "state Modes"}, "P::Modes"},
      {{"part def C", "part p", "state Modes"}, "P::Modes"},
  };
  // Seven forms in seven positions make 49 pairings even before line breaks are varied, so one new
  // form adds many cases. The second half of a position is the prefix for the relative names:
  // under P::u::Modes, the accept form must give the edge
  // P::u::Modes::off:transition:P::u::Modes::on:sw. The two part positions share the prefix
  // P::Modes, since neither C nor p enters the name.
  runRecoveryCases(everyLineBreak(forms, positions, kStates));
}

// Entry, do and exit actions and parallel regions read the same on one
// line.
TEST(StateMachinePass, StateDetailsOnOneLine) {
  // With no line breaks to go by, semicolons and braces alone must end things. Each action stops
  // at its semicolon, so lampOn does not run on into the do action, and the brace after lampOff
  // closes on. That makes both a sibling with the id P::S::both rather than a child of on, and x
  // and y become its regions. The action texts keep the word action but lose entry, do and exit.
  runRecoveryCases({
      {.name = "entry, do and exit on one line",
       .source = "package P {\n    state def S { state on { entry action lampOn; do action glow; exit action lampOff; } "
                 "state both parallel { state x; state y; } }\n}\n",
       .passes = kStates,
       .expected = json(R"j({"nodes": [
           {"id": "P::S::on", "state": {"entryActions": ["action lampOn"], "doActions": ["action glow"],
                                        "exitActions": ["action lampOff"]}},
           {"id": "P::S::both", "state": {"isParallel": true, "isComposite": true}},
           {"id": "P::S::both::x"}, {"id": "P::S::both::y"}]})j")},
  });
}

}  // namespace
}  // namespace kavor::graph::testing

namespace kavor::graph::testing {
namespace {

// A parallel state holds its regions, whether it is a machine of its own
// (a state usage with a body) or a state inside one.
TEST(StateMachinePass, ParallelStatesHoldTheirRegions) {
  // Begins with a space and the word parallel because it is appended straight after a state's
  // name, where that word has to stand to count. Its braces balance, so the surrounding text
  // closes just what it opened itself. The indentation is the same in both cases although the
  // second nests one level deeper, which leaves the braces to decide what belongs to what.
  const std::string regions =
      " parallel {\n        state operational {\n            state off;\n            state on;\n"
      "            transition first off then on;\n        }\n        state health {\n            state normal;\n"
      "        }\n    }\n";
  // In the first case the usage is itself the machine, yet it needs a node of its own so that its
  // regions have a parent to name; the model supplies the matching element. In the second the same
  // state sits in a definition, and its id gains the prefix P::Vehicle without a model. Parents
  // follow the nesting one step at a time: off names operational, and operational names
  // vehicleStates. The region operational is composite because it holds states, not because it is
  // parallel.
  runRecoveryCases({
      {.name = "a parallel state usage",
       .source = "package P {\n    state vehicleStates" + regions + "}\n",
       .model = model({el("package", "P", {}, {el("state", "vehicleStates", {}, {}, 1)})}),
       .passes = kStates,
       .expected = json(R"j({"nodes": [
           {"id": "P::vehicleStates", "state": {"isParallel": true, "isComposite": true}},
           {"id": "P::vehicleStates::operational", "parentId": "P::vehicleStates", "state": {"isComposite": true}},
           {"id": "P::vehicleStates::health", "parentId": "P::vehicleStates"},
           {"id": "P::vehicleStates::operational::off", "parentId": "P::vehicleStates::operational"}]})j")},
      {.name = "a parallel state inside a machine",
       .source = "package P {\n    state def Vehicle {\n    state vehicleStates" + regions + "    }\n}\n",
       .passes = kStates,
       .expected = json(R"j({"nodes": [
           {"id": "P::Vehicle::vehicleStates", "state": {"isParallel": true, "isComposite": true}},
           {"id": "P::Vehicle::vehicleStates::operational", "parentId": "P::Vehicle::vehicleStates"},
           {"id": "P::Vehicle::vehicleStates::health", "parentId": "P::Vehicle::vehicleStates"}]})j")},
  });
}

}  // namespace
}  // namespace kavor::graph::testing
