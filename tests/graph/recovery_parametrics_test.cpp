#include <gtest/gtest.h>

#include <algorithm>

#include "graph/recovery.h"
#include "model_builder.h"
#include "recovery_harness.h"

namespace kavor::graph::testing {
namespace {

const std::vector<std::string> kParametrics = {"normalizeParametricsFromSource"};

lsp::ModelResult parts(std::vector<std::string> names) {
  std::vector<lsp::ModelElement> elements;
  for (std::string& n : names) elements.push_back(el("part", std::move(n)));
  return model(std::move(elements));
}

std::size_t countEdges(const Graph& g, std::string_view kind) {
  return static_cast<std::size_t>(
      std::count_if(g.Edges.begin(), g.Edges.end(), [&](const Edge& e) { return e.Kind == kind; }));
}

TEST(ParametricsPass, ConstraintExpression) {
  struct Row {
    std::string name;
    std::vector<std::string> block;
    std::string equation;
  };
  const std::vector<Row> rows = {
      {"parameters and documentation are left out",
       {"constraint def Total {", "  in a : Real;", "  in b : Real;", "  doc /* sum */", "  a + b == limit;", "}"},
       "a + b == limit"},
      {"only parameters: no equation", {"constraint def T {", "in a : Real;", "out b : Real;", "}"}, ""},
      // Comments are stripped before the block is read, so only the word
      // itself is left of a documentation line.
      {"words that begin with doc stay; documentation goes",
       {"constraint def T {", "docking == 1;", "doc", "doc<s>", "doc /", "document;", "}"},
       "docking == 1 document"},
      {"several lines are joined with one blank", {"{", "  a ==", "  b + c;", "}"}, "a == b + c"},
      // A comment statement's body is stripped likewise; its keyword, name
      // and targets are no part of the equation.
      {"comment statements go; words that begin with comment stay",
       {"constraint def Total3 {", "  comment", "  in a : ScalarValues::Integer;", "  comment c1 about a",
        "  comment<c2>", "  commentary == a;", "  a == 3", "}"},
       "commentary == a a == 3"},
      {"a block of two lines has no inner line", {"constraint def T {", "}"}, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(constraintExpression(r.block), r.equation);
  }
}

TEST(ParametricsPass, JoinStatement) {
  struct Row {
    std::string name;
    std::vector<std::string> lines;
    std::size_t index;
    std::size_t count;
    std::string joined;
  };
  const std::vector<Row> rows = {
      {"stops at the line holding \";\"", {" bind a.x", " = b.y;", "next;"}, 0, 4, "bind a.x = b.y;"},
      {"a line holding a terminator joins nothing", {"bind a = b;", "x"}, 0, 4, "bind a = b;"},
      {"stops at \"{\"", {"allocation a", "{", "end x;"}, 0, 4, "allocation a {"},
      {"stops at \"}\"", {"bind a", "}", "= b;"}, 0, 4, "bind a }"},
      {"stops at the end of the lines", {"bind a", "= b"}, 0, 4, "bind a = b"},
      {"at most count following lines", {"a", "b", "c", "d", "e", "f;"}, 0, 4, "a b c d e"},
      {"blank lines join as nothing", {"a", "", "b;"}, 0, 4, "a b;"},
      {"an index past the end", {"a"}, 3, 4, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(joinStatement(r.lines, r.index, r.count), r.joined);
  }
}

TEST(ParametricsPass, Equations) {
  runRecoveryCases({
      {.name = "the equation documents the first blank constraint node of the name",
       .source = "package A {\n    constraint def Total {\n        in a : Real;\n        a + 1 == b;\n    }\n}\n"
                 "package B {\n    constraint def Total {\n        x == y;\n    }\n}\n",
       .model = model({el("package", "A", {}, {el("constraint def", "Total", {}, {}, 1)}),
                       el("package", "B", {}, {el("constraint def", "Total", {}, {}, 7)})}),
       .passes = kParametrics,
       .expected = json(R"({"nodes": [{"id": "A::Total", "doc": "a + 1 == b"}, {"id": "B::Total", "doc": "x == y"}]})")},
      {.name = "documentation the model gave is kept",
       .source = "constraint def Total {\n    in a : Real;\n    a == 3;\n}\n",
       .model = model({el("constraint def", "Total", json(R"({"documentation": "The total of a"})"))}),
       .passes = kParametrics,
       .expected = json(R"({"nodes": [{"id": "Total", "doc": "The total of a"}]})")},
      {.name = "documentation of a nested constraint definition is kept",
       .source = "package P {\n    doc /* The package */\n    constraint def Total {\n        a == 3;\n    }\n}\n",
       .model = model({el("package", "P", json(R"({"documentation": "The package"})"),
                          {el("constraint def", "Total", json(R"({"documentation": "The total"})"), {}, 2)})}),
       .passes = kParametrics,
       .expected = json(R"({"nodes": [{"id": "P", "doc": "The package"}, {"id": "P::Total", "doc": "The total"}]})")},
      {.name = "a comment statement is no part of the equation",
       .source = "constraint def Total3 {\n    comment /* not documentation */\n    in a : ScalarValues::Integer;\n"
                 "    a == 3\n}\n",
       .model = model({el("constraint def", "Total3")}),
       .passes = kParametrics,
       .expected = json(R"({"nodes": [{"id": "Total3", "doc": "a == 3"}]})")},
      {.name = "statements inside a constraint definition are not read",
       .source = "part e; part w;\nconstraint def C {\n    bind e.t = w.t;\n}\n",
       .model = parts({"e", "w"}),
       .passes = kParametrics,
       .forbidden = json(R"({"edges": [{"kind": "binding"}]})")},
  });
}

TEST(ParametricsPass, Bindings) {
  const RecoveryRun run = runRecoveryCase(
      {.name = "roots are bound once, in either direction",
       .source = "bind engine.torque = shaft.torque;\nbind shaft.torque = engine.torque;\nbind engine.a = engine.b;\n"
                 "// bind engine.a = other.b;\n",
       .model = parts({"engine", "shaft", "other"}),
       .passes = kParametrics,
       .expected = json(R"({"edges": [{"id": "engine:binding:shaft:", "source": "engine", "target": "shaft"}]})"),
       .warnings = json("[]")});
  EXPECT_EQ(countEdges(run.graph, edgekind::Binding), 1u);

  runRecoveryCases({
      {.name = "a statement over two lines is joined",
       .source = "bind engine.torque\n    = shaft.torque;\n",
       .model = parts({"engine", "shaft"}),
       .passes = kParametrics,
       .expected = json(R"({"edges": [{"id": "engine:binding:shaft:"}]})")},
      {.name = "a statement over six lines is not",
       .source = "bind\nengine.torque\n\n\n\n= shaft.torque;\n",
       .model = parts({"engine", "shaft"}),
       .passes = kParametrics,
       .forbidden = json(R"({"edges": [{"kind": "binding"}]})")},
      {.name = "a named binding usage",
       .source = "binding b bind 'engine'.torque = shaft.torque;\n",
       .model = parts({"engine", "shaft"}),
       .passes = kParametrics,
       .expected = json(R"({"edges": [{"id": "engine:binding:shaft:"}]})")},
  });
}

TEST(ParametricsPass, Allocations) {
  runRecoveryCases({
      {.name = "an allocated action takes the other end's name as its lane",
       .source = "action act;\npart cpu;\nallocate act to cpu;\n",
       .model = model({el("action", "act"), el("part", "cpu")}),
       .passes = kParametrics,
       .expected = json(R"({"nodes": [{"id": "act", "lane": "cpu"}], "edges": [{"id": "act:allocation:cpu:"}]})"),
       .forbidden = json(R"({"nodes": [{"id": "cpu", "lane": "act"}]})"),
       .warnings = json("[]")},
      {.name = "the part after ::> is the end",
       .source = "allocate a ::> x to b ::> y;\n",
       .model = parts({"a", "x", "b", "y"}),
       .passes = kParametrics,
       .expected = json(R"({"edges": [{"id": "x:allocation:y:"}]})"),
       .forbidden = json(R"({"edges": [{"source": "a"}]})")},
      {.name = "an allocation usage header",
       .source = "allocation a : A allocate x to y;\n",
       .model = parts({"x", "y"}),
       .passes = kParametrics,
       .expected = json(R"({"edges": [{"id": "x:allocation:y:"}]})")},
      {.name = "a statement over three lines",
       .source = "allocate\n    x\n    to y;\n",
       .model = parts({"x", "y"}),
       .passes = kParametrics,
       .expected = json(R"({"edges": [{"id": "x:allocation:y:"}]})")},
      {.name = "roots first: the unresolved end is named as written",
       .source = "allocate logical.engine to physical.motor;\n",
       .model = parts({"physical"}),
       .passes = kParametrics,
       .forbidden = json(R"({"edges": [{"kind": "allocation"}]})"),
       .warnings = json(R"([{"code": "relationship.endpoint_unresolved", "construct": "allocate",
                             "name": "logical.engine", "line": 1,
                             "message": "allocation endpoint \"logical.engine\" does not resolve to an element in this model; the allocation is not drawn"}])")},
      {.name = "the second end, when only it fails",
       .source = "\nallocate x to nowhere;\n",
       .model = parts({"x"}),
       .passes = kParametrics,
       .warnings = json(R"([{"code": "relationship.endpoint_unresolved", "name": "nowhere", "line": 2}])")},
      {.name = "blocks with end features are warned about; no block's statements are read",
       .source = "allocation a {\n    end x : X;\n    end y : Y;\n    allocate x to y;\n}\n"
                 "allocation {\n    end x : X;\n}\nallocation c : C {\n    allocate x to y;\n}\n",
       .model = parts({"x", "y"}),
       .passes = kParametrics,
       .forbidden = json(R"({"edges": [{"kind": "allocation"}]})"),
       .warnings = json(R"x([{"code": "allocation.ends_not_read", "construct": "allocation", "name": "a", "line": 1,
                             "message": "The allocation `a` declares its ends as `end` features. Kavor draws the `allocate <behaviour> to <structure>` form; this one is detected but not drawn."},
                            {"code": "allocation.ends_not_read", "name": "(unnamed)", "line": 6}])x")},
      {.name = "a commented-out statement is not read",
       .source = "/* allocate x to y;\n*/ // allocate x to nowhere;\n",
       .model = parts({"x", "y"}),
       .passes = kParametrics,
       .forbidden = json(R"({"edges": [{"kind": "allocation"}]})"),
       .warnings = json("[]")},
  });
}

}  // namespace
}  // namespace kavor::graph::testing
