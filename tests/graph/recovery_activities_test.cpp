#include <gtest/gtest.h>

#include "model_builder.h"
#include "recovery_harness.h"

namespace kavor::graph::testing {
namespace {

const std::vector<std::string> kActivities = {"normalizeActivitiesFromSource"};

// An action definition A in package P whose body is `body`.
std::string activity(std::string_view body) {
  return "package P {\n    action def A {\n" + std::string(body) + "    }\n}\n";
}

// The model walk's node of A, for the ports of the definition itself.
lsp::ModelResult definitionA(std::vector<lsp::ModelElement> children = {}) {
  return model({el("package", "P", {}, {el("action def", "A", {}, std::move(children), 1)})});
}

// How activities are found, and the nodes, modes and ports they make.
TEST(ActivityPass, Activities) {
  runRecoveryCases({
      {.name = "a definition without a body is passed over; the next one is read under its own path",
       .source = "package P {\n    action def Empty;\n    abstract action def A {\n        first a;\n"
                 "        then b;\n    }\n}\n",
       .passes = kActivities,
       .expected = json(R"j({"edges": [{"id": "P::A::a:action_succession:P::A::b:"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::Empty::a"}]})j")},
      {.name = "control nodes share one counter per activity",
       .source = "package P {\n    action def A {\n        fork;\n        decide;\n        merge;\n    }\n"
                 "    action def B {\n        fork;\n    }\n}\n",
       .passes = kActivities,
       .expected = json(R"j({"nodes": [{"id": "P::A::fork__1", "kind": "fork", "name": "fork"},
                                      {"id": "P::A::decide__2", "kind": "decision", "name": "decide"},
                                      {"id": "P::A::merge__3", "kind": "decision", "usageKeyword": "merge"},
                                      {"id": "P::B::fork__1"}]})j")},
      {.name = "named joins and forks are forks, whatever the walk made of them",
       .source = activity("        join j1;\n        fork f1;\n"),
       .model = definitionA({el("action", "f1", {}, {}, 3)}),
       .passes = kActivities,
       .expected = json(R"j({"nodes": [{"id": "P::A::j1", "kind": "fork", "usageKeyword": "join"},
                                      {"id": "P::A::f1", "kind": "fork", "name": "f1"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::A::f1", "usageKeyword": "join"}]})j")},
      {.name = "send and accept modes, with and without payload ports",
       .source = activity("        action a accept sig : Signal via port1;\n        action w accept after 5 [s];\n"
                          "        action s send x via p;\n        action r accept 'my sig' : Sig;\n"),
       .passes = kActivities,
       .expected = json(R"j({"nodes": [
           {"id": "P::A::a", "actionKind": "accept", "actionDetail": "accept sig : Signal",
            "ports": [{"name": "sig", "direction": "out", "type": "Signal"}]},
           {"id": "P::A::w", "actionKind": "accept", "actionDetail": "accept after 5 [s]", "ports": []},
           {"id": "P::A::s", "actionKind": "send", "actionDetail": "send x", "ports": [{"name": "x", "direction": "in"}]},
           {"id": "P::A::r", "actionDetail": "accept 'my sig' : Sig",
            "ports": [{"name": "my sig", "direction": "out", "type": "Sig"}]}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::A::w", "ports": [{"name": "after"}]}]})j")},
      {.name = "parameters of the definition: one port per name, completed, lower case only",
       .source = activity("        in x;\n        in x : X;\n        in item fuel : Fuel;\n        IN item y : Y;\n"),
       .model = definitionA(),
       .passes = kActivities,
       .expected = json(R"j({"nodes": [{"id": "P::A", "ports": [{"name": "x", "direction": "in", "type": "X"},
                                                                  {"name": "fuel", "direction": "in", "type": "Fuel"}]}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::A", "ports": [{"name": "y"}]}]})j")},
      {.name = "action usages with a body: at package level and inside a part; one-line bodies read nothing",
       .source = "package P {\n    action a { in x : X; }\n    action b : B {\n        action c;\n        then d;\n    }\n"
                 "    part def V {\n        action e {\n            first f then g;\n        }\n    }\n"
                 "    perform action h {\n        action i;\n        then j;\n    }\n}\n",
       .passes = kActivities,
       .expected = json(R"j({"edges": [{"id": "P::b::c:action_succession:P::b::d:"},
                                      {"id": "P::e::f:action_succession:P::e::g:"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::a::x"}, {"id": "P::V::e::f"}, {"id": "P::h::i"}]})j")},
  });
}

// The body of a state or action usage hangs under the usage the model
// names: its owner's path, then its name. Two owners with a usage of one
// name keep their bodies apart; definitions stay under their packages.
TEST(BehaviourUsageBodies, HangUnderTheirOwnUsage) {
  const std::vector<std::string> both = {"normalizeStateMachinesFromSource", "normalizeActivitiesFromSource"};
  const std::string twoOwners =
      "package P {\n"
      "    part def V {\n"
      "        action run {\n"
      "            first start;\n"
      "            then action fuel;\n"
      "            then action drive;\n"
      "        }\n"
      "        state modes {\n"
      "            state off;\n"
      "            state on;\n"
      "            transition first off then on;\n"
      "        }\n"
      "    }\n"
      "    part def W {\n"
      "        action run {\n"
      "            first start;\n"
      "            then action charge;\n"
      "            then action drive;\n"
      "        }\n"
      "        state modes {\n"
      "            state idle;\n"
      "            state busy;\n"
      "            transition first idle then busy;\n"
      "        }\n"
      "    }\n"
      "}\n";
  // What the language server's model holds: each usage under its part
  // definition, from its header line to its closing line (0-based).
  auto usage = [](std::string type, std::string name, std::int64_t first, std::int64_t last) {
    lsp::ModelElement e = el(std::move(type), std::move(name), Json::object(), {}, first);
    e.Range.End.Line = last;
    return e;
  };
  lsp::ModelElement v =
      el("part def", "V", Json::object(), {usage("action", "run", 2, 6), usage("state", "modes", 7, 11)}, 1);
  lsp::ModelElement w =
      el("part def", "W", Json::object(), {usage("action", "run", 14, 18), usage("state", "modes", 19, 23)}, 13);
  runRecoveryCases({
      {.name = "two owners, one usage name each",
       .source = twoOwners,
       .model = model({el("package", "P", Json::object(), {v, w})}),
       .passes = both,
       .expected = json(R"j({"nodes": [{"id": "P::V::run::fuel"}, {"id": "P::W::run::charge"},
                                      {"id": "P::V::modes::off"}, {"id": "P::W::modes::idle"}],
                            "edges": [{"id": "P::V::run::fuel:action_succession:P::V::run::drive:"},
                                      {"id": "P::W::run::charge:action_succession:P::W::run::drive:"},
                                      {"id": "P::V::modes::off:transition:P::V::modes::on:"},
                                      {"id": "P::W::modes::idle:transition:P::W::modes::busy:"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::run::fuel"}, {"id": "P::run::charge"},
                                       {"id": "P::modes::off"}, {"id": "P::modes::idle"},
                                       {"id": "P::V::run::charge"}, {"id": "P::W::run::fuel"},
                                       {"id": "P::V::modes::idle"}, {"id": "P::W::modes::off"}]})j")},
      {.name = "definitions stay under their packages",
       .source = "package P {\n    part def V {\n        action def Run {\n            first a; then b;\n        }\n"
                 "        state def Modes {\n            state x;\n        }\n    }\n}\n",
       .model = model({el("package", "P", Json::object(),
                          {el("part def", "V", Json::object(),
                              {usage("action def", "Run", 2, 4), usage("state def", "Modes", 5, 7)}, 1)})}),
       .passes = both,
       .expected = json(R"j({"nodes": [{"id": "P::Run::a"}, {"id": "P::Modes::x"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::V::Run::a"}, {"id": "P::V::Modes::x"}]})j")},
  });
}

// How statements draw the control flow.
TEST(ActivityParser, Statements) {
  runRecoveryCases({
      {.name = "first start is the initial node",
       .source = activity("        first start;\n        then a;\n"),
       .passes = kActivities,
       .expected = json(R"j({"nodes": [{"id": "P::A::start", "kind": "pseudo_state"}],
                            "edges": [{"id": "P::A::start:action_succession:P::A::a:"}]})j")},
      {.name = "first a makes the initial node; then continues the chain",
       .source = activity("        first a;\n        then b;\n        then c;\n"),
       .passes = kActivities,
       .expected = json(R"j({"edges": [{"id": "P::A::start:action_succession:P::A::a:"},
                                      {"id": "P::A::a:action_succession:P::A::b:"},
                                      {"id": "P::A::b:action_succession:P::A::c:"}]})j")},
      {.name = "first A then B is a succession from A to B",
       .source = activity("        first focus then shoot;\n"),
       .passes = kActivities,
       .expected = json(R"j({"edges": [{"id": "P::A::focus:action_succession:P::A::shoot:"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::A::start"}]})j")},
      {.name = "then action with a body keeps its parameters",
       .source = activity("        first a;\n        then action m : M {\n            out charge : Real;\n        }\n"
                          "        then b;\n"),
       .model = definitionA(),
       .passes = kActivities,
       .expected = json(R"j({"nodes": [{"id": "P::A::m", "ports": [{"name": "charge", "direction": "out", "type": "Real"}]}],
                            "edges": [{"id": "P::A::a:action_succession:P::A::m:"},
                                      {"id": "P::A::m:action_succession:P::A::b:"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::A", "ports": [{"name": "charge"}]}]})j")},
      {.name = "fork and join",
       .source = activity("        first s;\n        fork;\n        then a;\n        then b;\n        then a;\n        join;\n"),
       .passes = kActivities,
       .expected = json(R"j({"edges": [{"id": "P::A::s:action_succession:P::A::fork__1:"},
                                      {"id": "P::A::fork__1:action_succession:P::A::a:"},
                                      {"id": "P::A::fork__1:action_succession:P::A::b:"},
                                      {"id": "P::A::a:action_succession:P::A::join__2:"},
                                      {"id": "P::A::b:action_succession:P::A::join__2:"}]})j"),
       .forbidden = json(R"j({"edges": [{"id": "P::A::a:action_succession:P::A::b:"},
                                       {"id": "P::A::b:action_succession:P::A::a:"}]})j")},
      {.name = "a second fork forgets the branches of the first",
       .source = activity("        fork;\n        then a;\n        then fork;\n        then b;\n        join;\n"),
       .passes = kActivities,
       .expected = json(R"j({"edges": [{"id": "P::A::a:action_succession:P::A::fork__2:"},
                                      {"id": "P::A::b:action_succession:P::A::join__3:"}]})j"),
       .forbidden = json(R"j({"edges": [{"id": "P::A::a:action_succession:P::A::join__3:"}]})j")},
      {.name = "a named join reached by two then lines",
       .source = activity("        join j1;\n        first a;\n        then j1;\n        first b;\n        then j1;\n"
                          "        then c;\n"),
       .passes = kActivities,
       .expected = json(R"j({"nodes": [{"id": "P::A::j1", "kind": "fork", "usageKeyword": "join"}],
                            "edges": [{"id": "P::A::a:action_succession:P::A::j1:"},
                                      {"id": "P::A::b:action_succession:P::A::j1:"},
                                      {"id": "P::A::j1:action_succession:P::A::c:"}]})j")},
      {.name = "single-line ifs share one decision; then closes it with a merge",
       .source = activity("        first a;\n        if (x > 0) then b;\n        if (x <= 0) then action c;\n"
                          "        then d;\n"),
       .passes = kActivities,
       .expected = json(R"j({"edges": [{"id": "P::A::a:action_succession:P::A::decide__1:"},
                                      {"id": "P::A::decide__1:action_succession:P::A::b:x > 0"},
                                      {"id": "P::A::decide__1:action_succession:P::A::c:x <= 0"},
                                      {"id": "P::A::b:action_succession:P::A::merge__2:"},
                                      {"id": "P::A::c:action_succession:P::A::merge__2:"},
                                      {"id": "P::A::merge__2:action_succession:P::A::d:"}]})j")},
      {.name = "a block if: else after a blank line; only the first action of a branch",
       .source = activity("        first a;\n        if (ok) {\n            action b;\n            action b2;\n        }\n\n"
                          "        else {\n            action c;\n        }\n        then d;\n"),
       .passes = kActivities,
       .expected = json(R"j({"edges": [{"id": "P::A::decide__1:action_succession:P::A::b:ok"},
                                      {"id": "P::A::decide__1:action_succession:P::A::c:else"},
                                      {"id": "P::A::c:action_succession:P::A::merge__2:"},
                                      {"id": "P::A::merge__2:action_succession:P::A::d:"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::A::b2"}]})j")},
      {.name = "then decide opens a decision; then fork with a name is an action",
       .source = activity("        first a;\n        then decide;\n        then fork f1;\n"),
       .passes = kActivities,
       .expected = json(R"j({"nodes": [{"id": "P::A::decide__1", "kind": "decision"}, {"id": "P::A::fork", "kind": "action"}],
                            "edges": [{"id": "P::A::a:action_succession:P::A::decide__1:"}]})j")},
      {.name = "for and until loops",
       .source = activity("        first a;\n        for i in 1..3 {\n            action b;\n        }\n"
                          "        loop {\n            action c;\n            action d;\n        } until (done);\n"),
       .passes = kActivities,
       .expected = json(R"j({"nodes": [{"id": "P::A::loop until (done)__2", "actionDetail": "loop until (done)"}],
                            "edges": [{"id": "P::A::a:action_succession:P::A::for (i in 1..3)__1:"},
                                      {"id": "P::A::for (i in 1..3)__1:action_succession:P::A::b:each i in 1..3"},
                                      {"id": "P::A::b:action_succession:P::A::for (i in 1..3)__1:repeat"},
                                      {"id": "P::A::for (i in 1..3)__1:action_succession:P::A::c:"},
                                      {"id": "P::A::c:action_succession:P::A::d:"},
                                      {"id": "P::A::d:action_succession:P::A::loop until (done)__2:check"},
                                      {"id": "P::A::loop until (done)__2:action_succession:P::A::c:else"}]})j")},
      {.name = "a loop with an empty body links only its entry",
       .source = activity("        first a;\n        while (x) {\n        }\n"),
       .passes = kActivities,
       .expected = json(R"j({"edges": [{"id": "P::A::a:action_succession:P::A::while (x)__1:"}]})j"),
       .forbidden = json(R"j({"edges": [{"source": "P::A::while (x)__1"}]})j")},
      {.name = "flows and bindings between parameters; none within one action",
       .source = activity("        flow of Fuel from tank.out to engine.in;\n        succession flow from a.x to b.y;\n"
                          "        flow from c.p to c.q;\n        bind a.x = b.y;\n        bind a.x = a.y;\n"),
       .passes = kActivities,
       .expected = json(R"j({"edges": [{"id": "P::A::tank.out:flow:P::A::engine.in:Fuel", "sourcePort": "out",
                                       "targetPort": "in", "label": "Fuel"},
                                      {"id": "P::A::a.x:succession_flow:P::A::b.y:"},
                                      {"id": "P::A::a.x:binding:P::A::b.y:"}]})j"),
       .forbidden = json(R"j({"edges": [{"source": "P::A::c"}, {"id": "P::A::a.x:binding:P::A::a.y:"}]})j")},
  });
}

}  // namespace
}  // namespace kavor::graph::testing

namespace kavor::graph::testing {
namespace {

constexpr std::string_view kSuccession = "action_succession";

// Control flow and object flow, in every written form, whatever the line
// breaks.
TEST(ActivityPass, EveryFlowFormWhateverTheLineBreaks) {
  const std::vector<Form> forms = {
      {"first start, then a chain", {"first start;", "then a;", "then b;"},
       {{kSuccession, "start", "a"}, {kSuccession, "a", "b"}}},
      {"then with declared actions", {"first start;", "then action fuel;", "then action drive;"},
       {{kSuccession, "start", "fuel"}, {kSuccession, "fuel", "drive"}}},
      {"first a then b", {"action a;", "action b;", "first a then b;"}, {{kSuccession, "a", "b"}}},
      {"succession, named and not", {"action a;", "action b;", "action c;", "succession s first a then b;",
                                     "succession first b then c;"},
       {{kSuccession, "a", "b"}, {kSuccession, "b", "c"}}},
      {"then after an accept", {"first start;", "action wait accept sig : Signal;", "then go;"},
       {{kSuccession, "wait", "go"}}},
      {"an action with a body in a chain", {"first start;", "then action check { in item x : X; }", "then pack;"},
       {{kSuccession, "start", "check"}, {kSuccession, "check", "pack"}}},
      {"fork and join", {"first start;", "then fork;", "then a;", "then b;", "then join;", "then c;"},
       {{kSuccession, "start", "fork__1"}, {kSuccession, "fork__1", "a"}, {kSuccession, "fork__1", "b"},
        {kSuccession, "a", "join__2"}, {kSuccession, "b", "join__2"}, {kSuccession, "join__2", "c"}}},
      {"named fork and join", {"fork f;", "join j;", "first start then f;", "first f then a;", "first f then b;",
                               "first a then j;", "first b then j;"},
       {{kSuccession, "start", "f"}, {kSuccession, "f", "a"}, {kSuccession, "a", "j"}, {kSuccession, "b", "j"}}},
      {"decision with guards and merge", {"first start;", "then check;", "decide;", "if (check.ok) then pack;",
                                          "if (not check.ok) then scrap;", "merge;", "then ship;"},
       {{kSuccession, "check", "decide__1"}, {kSuccession, "decide__1", "pack", "check.ok"},
        {kSuccession, "decide__1", "scrap", "not check.ok"}, {kSuccession, "pack", "merge__2"},
        {kSuccession, "scrap", "merge__2"}, {kSuccession, "merge__2", "ship"}}},
      {"then decide, if without brackets, else", {"first start;", "then decide;", "if ready then go;", "else wait;"},
       {{kSuccession, "start", "decide__1"}, {kSuccession, "decide__1", "go", "ready"},
        {kSuccession, "decide__1", "wait", "else"}}},
      {"item flow between pins, without from", {"action measure { out item reading : Reading; }",
                                                "action evaluate { in item reading : Reading; }",
                                                "flow measure.reading to evaluate.reading;"},
       {{"flow", "measure", "evaluate"}}},
      {"typed flow from to", {"action a;", "action b;", "flow of Blank from a.out to b.in;"},
       {{"flow", "a", "b", "Blank"}}},
      {"succession flow", {"action a;", "action b;", "succession flow from a.x to b.y;"},
       {{"succession_flow", "a", "b"}}},
  };
  // Each form as the body of an activity wherever one stands: a definition
  // of its own, an action inside an action definition or usage, one or two
  // levels down, and an action of a part definition or usage. Without an
  // analysed model, an action of a part is named under its package.
  const std::vector<Nesting> positions = {
      {{"action def A"}, "P::A"},
      {{"action def D", "action A"}, "P::D::A"},
      {{"action def D", "action m", "action A"}, "P::D::m::A"},
      {{"action u", "then action A"}, "P::u::A"},
      {{"part def C", "action A"}, "P::A"},
      {{"part def C", "part p", "action A"}, "P::A"},
  };
  runRecoveryCases(everyLineBreak(forms, positions, kActivities));
  // A statement-a-line body with one line of several statements keeps the
  // rest as written: the documentation stays apart from the parameter
  // after it, the pins' flow and the succession are drawn.
  runRecoveryCases({
      {.name = "documentation, a parameter and pins with their flow",
       .source = activity("        doc /* One round of regulation. */\n        in item measured : Reading;\n"
                          "        action measure { out item reading : Reading; }\n"
                          "        action evaluate { in item reading : Reading; }\n"
                          "        flow measure.reading to evaluate.reading;\n        first measure then evaluate;\n"),
       .model = definitionA(),
       .passes = kActivities,
       .expected = json(R"j({"nodes": [{"id": "P::A", "ports": [{"name": "measured", "direction": "in"}]},
                                      {"id": "P::A::measure", "ports": [{"name": "reading", "direction": "out"}]}],
                            "edges": [{"kind": "flow", "source": "P::A::measure", "target": "P::A::evaluate"},
                                      {"kind": "action_succession", "source": "P::A::measure",
                                       "target": "P::A::evaluate"}]})j")},
  });
  runRecoveryCases(everyLineBreak({{"an action usage", {"first start;", "then action fuel;", "then action drive;"},
                                    {{kSuccession, "start", "fuel"}, {kSuccession, "fuel", "drive"}}}},
                                  "action run", "P::run", kActivities));
}

}  // namespace
}  // namespace kavor::graph::testing
